import { createI18n } from 'vue-i18n'

// The interface language: the part of the browser's language before the first "-" when it is exactly
// "en" or "ru", else English.
export function chooseLanguage(preferred) {
  const code = typeof preferred === 'string' ? preferred.split('-')[0] : ''
  return code === 'en' || code === 'ru' ? code : 'en'
}

let i18n = null

export async function setupI18n() {
  const language = chooseLanguage(globalThis.navigator?.language)
  const en = (await import('./locales/en.js')).default
  const ru = (await import('./locales/ru.js')).default
  i18n = createI18n({
    legacy: false,
    locale: language,
    fallbackLocale: language,
    messages: { en, ru },
    missingWarn: false,
    fallbackWarn: false,
  })
  return i18n
}
