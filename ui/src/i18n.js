import { createI18n } from 'vue-i18n'
import { locale as osLocale } from './platform/os.js'
import { getSettingsStore, saveSettings } from './settings-store.js'

const languages = ['en', 'ru']

let i18n = null

// The stored interface language when it is exactly "en" or "ru"; else the language of the system's
// locale when it is one of them, else English, and that choice is stored. A store or locale failure
// keeps the language taken so far and stores nothing.
async function chooseLanguage() {
  let language = 'en'
  try {
    const store = await getSettingsStore()
    const stored = await store.get('launcherLanguage')
    if (languages.includes(stored)) return stored
    const tag = await osLocale()
    if (typeof tag === 'string' && tag !== '') {
      const code = tag.split('-')[0]
      if (languages.includes(code)) language = code
    }
    await saveSettings({ launcherLanguage: language })
  } catch (error) {
    console.error("Could not get OS/stored locale, defaulting to 'en'.", error)
  }
  return language
}

export async function setupI18n() {
  const language = await chooseLanguage()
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

// Switches every shown text at once, then stores the choice; a failed store is only logged.
export async function setLauncherLanguage(language) {
  const current = i18n.global.locale
  if (current.value === language) return
  current.value = language
  try {
    await saveSettings({ launcherLanguage: language })
  } catch (error) {
    console.error('Failed to save launcher language.', error)
  }
}
