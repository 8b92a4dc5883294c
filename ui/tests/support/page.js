import { createI18n } from 'vue-i18n'
import en from '../../src/locales/en.js'
import ru from '../../src/locales/ru.js'
import { FontAwesomeIcon, registerIcons } from '../../src/icons.js'

registerIcons()

export function makeI18n(locale = 'en') {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: locale,
    messages: { en, ru },
    missingWarn: false,
    fallbackWarn: false,
  })
}

// Mounting options for the page's components: the localisation, the icon component under its global
// name, and a place in the document so that document listeners see the component's events.
export function pageOptions(i18n = makeI18n(), extra = {}) {
  return {
    attachTo: document.body,
    global: { plugins: [i18n], components: { 'font-awesome-icon': FontAwesomeIcon } },
    ...extra,
  }
}
