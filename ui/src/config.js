// Outside addresses of the page, fixed when the page is built (Vite's import.meta.env, filled by the
// CMake build from cmake/settings.cmake). An unset value reads as an empty text.
export const apiBaseUrl = import.meta.env.VITE_API_BASE_URL ?? ''
export const websiteUrl = import.meta.env.VITE_WEBSITE_URL ?? ''
export const vkUrl = import.meta.env.VITE_VK_URL ?? ''
export const discordUrl = import.meta.env.VITE_DISCORD_URL ?? ''
export const telegramUrl = import.meta.env.VITE_TELEGRAM_URL ?? ''
export const placeholderImageUrl = import.meta.env.VITE_PLACEHOLDER_IMAGE_URL ?? ''
export const cabinetUrl = import.meta.env.VITE_CABINET_URL ?? ''
export const avatarImageUrl = import.meta.env.VITE_AVATAR_IMAGE_URL ?? ''
export const loginBackgroundUrl = import.meta.env.VITE_LOGIN_BACKGROUND_URL ?? ''
export const webFontUrl = import.meta.env.VITE_WEB_FONT_URL ?? ''
