import { invoke } from './invoke.js'

// The user's home folder: an absolute path without a trailing separator.
export function homeDir() {
  return invoke('path|resolve_directory', { directory: 'home' })
}

// The native path separator, which the native side announces before the page's scripts run.
export function separator() {
  return globalThis.window?.__LAUNCHER_OS__?.pathSep ?? '/'
}
