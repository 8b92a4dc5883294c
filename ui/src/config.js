// Outside addresses of the page, fixed when the page is built (Vite's import.meta.env, filled by the
// CMake build from cmake/settings.cmake). An unset value reads as an empty text.
const env = import.meta.env

export const apiBaseUrl = env.VITE_API_BASE_URL ?? ''
export const websiteUrl = env.VITE_WEBSITE_URL ?? ''
export const vkUrl = env.VITE_VK_URL ?? ''
export const discordUrl = env.VITE_DISCORD_URL ?? ''
export const telegramUrl = env.VITE_TELEGRAM_URL ?? ''
export const placeholderImageUrl = env.VITE_PLACEHOLDER_IMAGE_URL ?? ''
export const cabinetUrl = env.VITE_CABINET_URL ?? ''
export const avatarImageUrl = env.VITE_AVATAR_IMAGE_URL ?? ''
export const loginBackgroundUrl = env.VITE_LOGIN_BACKGROUND_URL ?? ''
export const webFontUrl = env.VITE_WEB_FONT_URL ?? ''
