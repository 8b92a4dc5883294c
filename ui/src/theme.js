import { loginBackgroundUrl, webFontUrl } from './config.js'
import { cssUrl } from './css-url.js'

// Puts the theme's outside resources into the document: the login page's background image as the
// custom property --login-background, and the web font's stylesheet. The stylesheet is added for print
// first, which never holds rendering back, and switched to every medium once it has arrived; until then
// text shows in the fallback family.
export function applyTheme(doc = document) {
  if (loginBackgroundUrl) {
    doc.documentElement.style.setProperty('--login-background', cssUrl(loginBackgroundUrl))
  }
  if (webFontUrl && !doc.querySelector('link[data-web-font]')) {
    const link = doc.createElement('link')
    link.rel = 'stylesheet'
    link.media = 'print'
    link.dataset.webFont = ''
    link.addEventListener('load', () => (link.media = 'all'), { once: true })
    link.href = webFontUrl
    doc.head.append(link)
  }
}
