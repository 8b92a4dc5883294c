import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import en from '../src/locales/en.js'
import ru from '../src/locales/ru.js'

function flatten(table, prefix = '') {
  const out = []
  for (const [name, value] of Object.entries(table)) {
    const key = prefix + name
    if (value !== null && typeof value === 'object') out.push(...flatten(value, `${key}.`))
    else out.push([key, value])
  }
  return out
}

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

const tables = { en: flatten(en), ru: flatten(ru) }

describe('message tables', () => {
  it('hold the same 101 keys in the same order', () => {
    const keys = tables.en.map(([key]) => key)
    expect(keys).toHaveLength(101)
    expect(new Set(keys).size).toBe(101)
    expect(tables.ru.map(([key]) => key)).toEqual(keys)
  })

  it('hold only non-empty texts', () => {
    for (const [lang, entries] of Object.entries(tables)) {
      for (const [key, text] of entries) {
        expect(typeof text === 'string' && text.length > 0, `${lang} ${key}`).toBe(true)
      }
    }
  })

  it('give every placeholder of the English text to the Russian text of the same key', () => {
    const ruText = Object.fromEntries(tables.ru)
    for (const [key, text] of tables.en) {
      expect(placeholders(ruText[key]), key).toEqual(placeholders(text))
    }
  })

  it.each([
    ['errors.api.unknown', ['code']],
    ['errors.launcher.uninstall', ['details']],
    ['errors.launcher.update', ['details']],
    ['errors.launcher.launch', ['details']],
    ['login.loginError', ['email', 'message']],
    ['app.status.downloading', ['speed']],
    ['updateModal.description', ['version']],
  ])('%s has the placeholders %j', (key, names) => {
    expect(placeholders(Object.fromEntries(tables.en)[key])).toEqual(names)
  })

  it('have placeholders on no other key', () => {
    const withPlaceholders = tables.en.filter(([, text]) => placeholders(text).length > 0).map(([key]) => key)
    expect(withPlaceholders).toHaveLength(7)
  })

  it.each(['en', 'ru'])('render every %s text unchanged once its placeholders are filled', (lang) => {
    const i18n = createI18n({ legacy: false, locale: lang, messages: { en, ru }, missingWarn: false })
    for (const [key, text] of tables[lang]) {
      const values = Object.fromEntries(placeholders(text).map((name) => [name, `<${name} value>`]))
      const expected = text.replace(/\{(\w+)\}/g, (_, name) => values[name])
      expect(i18n.global.t(key, values), key).toBe(expected)
    }
  })
})
