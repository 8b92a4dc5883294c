// Names of the events that the native side emits to the page.
export const UPDATE_STATUS = 'update_status'
export const HASHING_PROGRESS = 'hashing_progress'
export const DOWNLOAD_PROGRESS = 'download_progress'
export const UNZIP_PROGRESS = 'unzip_progress'
export const UPDATE_COMPLETE = 'update_complete'
export const WINDOW_RESIZED = 'window_resized'
