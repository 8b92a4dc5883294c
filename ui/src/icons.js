import { config, library } from '@fortawesome/fontawesome-svg-core'
import '@fortawesome/fontawesome-svg-core/styles.css'
import { faCog, faGlobe, faSignOutAlt, faUser } from '@fortawesome/free-solid-svg-icons'
import { faDiscord, faTelegram, faVk } from '@fortawesome/free-brands-svg-icons'

export { FontAwesomeIcon } from '@fortawesome/vue-fontawesome'

// The icons' own rules come with the page's stylesheet: the SVG core would otherwise write them into a
// <style> element, which the page's Content-Security-Policy refuses.
config.autoAddCss = false

// The icons the templates ask for by name ("fa-solid fa-cog", "fa-brands fa-vk", ...). Only these are
// bundled; "cog" and "sign-out-alt" are the aliases of "gear" and "right-from-bracket".
export function registerIcons() {
  library.add(faUser, faCog, faSignOutAlt, faGlobe, faVk, faDiscord, faTelegram)
}
