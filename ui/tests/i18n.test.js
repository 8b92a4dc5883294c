import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fake, resetFakePlatform } from './support/fake-platform.js'

vi.mock('../src/platform/store.js', () => ({ load: (...args) => globalThis.__fakePlatform.loadStore(...args) }))
vi.mock('../src/platform/os.js', () => ({ locale: (...args) => globalThis.__fakePlatform.locale(...args) }))

// Every test is a fresh page start: no store opened yet, no localisation.
async function startPage() {
  vi.resetModules()
  return import('../src/i18n.js')
}

const storeWrites = () => fake().store.calls.filter(([op]) => op !== 'get')

beforeEach(() => {
  resetFakePlatform()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('setupI18n chooses the interface language', () => {
  it.each([
    ['stored "ru" on an English system', { launcherLanguage: 'ru' }, 'en-US', 'ru', false],
    ['stored "en" on a Russian system', { launcherLanguage: 'en' }, 'ru-RU', 'en', false],
    ['first start on a Russian system', {}, 'ru-RU', 'ru', true],
    ['first start on a German system', {}, 'de-DE', 'en', true],
    ['a bare language code', {}, 'ru', 'ru', true],
    ['a locale in other letter case', {}, 'RU-ru', 'en', true],
    ['no locale', {}, null, 'en', true],
    ['an empty locale', {}, '', 'en', true],
    ['stored upper-case "RU"', { launcherLanguage: 'RU' }, 'ru-RU', 'ru', true],
    ['stored another language', { launcherLanguage: 'de' }, 'en-GB', 'en', true],
    ['stored a number', { launcherLanguage: 7 }, 'ru-RU', 'ru', true],
    ['stored null', { launcherLanguage: null }, 'ru-RU', 'ru', true],
  ])('%s', async (_name, settings, locale, language, stored) => {
    fake().store.data = { ...settings }
    fake().locale.mockResolvedValue(locale)
    const { setupI18n } = await startPage()
    const i18n = await setupI18n()
    expect(i18n.global.locale.value).toBe(language)
    expect(i18n.global.fallbackLocale.value).toBe(language)
    expect(storeWrites()).toEqual(stored ? [['set', 'launcherLanguage', language], ['save']] : [])
    expect(fake().locale).toHaveBeenCalledTimes(stored ? 1 : 0)
    expect(console.error).not.toHaveBeenCalled()
  })

  it.each([
    ['the store cannot be opened', () => fake().loadStore.mockRejectedValue('not a JSON object'), 'not a JSON object', 'en'],
    ['the stored value cannot be read', () => (fake().store.fail.get = 'read failed'), 'read failed', 'en'],
    ['the locale query fails', () => fake().locale.mockRejectedValue('no locale service'), 'no locale service', 'en'],
    ['the write fails after the locale gave Russian', () => (fake().store.fail.set = 'read-only'), 'read-only', 'ru'],
    ['the save fails after the locale gave Russian', () => (fake().store.fail.save = 'disk full'), 'disk full', 'ru'],
  ])('when %s it goes on and stores nothing', async (_name, breakIt, failure, language) => {
    fake().locale.mockResolvedValue('ru-RU')
    breakIt()
    const { setupI18n } = await startPage()
    const i18n = await setupI18n()
    expect(i18n.global.locale.value).toBe(language)
    expect(fake().store.file).toEqual({})
    expect(console.error).toHaveBeenCalledWith("Could not get OS/stored locale, defaulting to 'en'.", failure)
  })

  it('loads both tables whatever the language, and shows an unknown key as itself', async () => {
    fake().store.data = { launcherLanguage: 'ru' }
    const { setupI18n } = await startPage()
    const { global } = await setupI18n()
    expect([...global.availableLocales].sort()).toEqual(['en', 'ru'])
    expect(global.t('app.initializing')).toBe('Инициализация...')
    expect(global.t('errors.launcher.unknown')).toBe('errors.launcher.unknown')
    global.locale.value = 'en'
    expect(global.t('app.initializing')).toBe('Initializing...')
    expect(console.error).not.toHaveBeenCalled()
  })
})

describe('setLauncherLanguage', () => {
  async function started(language) {
    fake().store.data = { launcherLanguage: language }
    fake().store.file = { launcherLanguage: language }
    const module = await startPage()
    const i18n = await module.setupI18n()
    fake().store.calls = []
    return { ...module, global: i18n.global }
  }

  it('switches the texts at once, then stores the language; the fallback stays', async () => {
    const { setLauncherLanguage, global } = await started('ru')
    const switching = setLauncherLanguage('en')
    expect(global.t('app.initializing')).toBe('Initializing...')
    await switching
    expect(fake().store.calls).toEqual([['set', 'launcherLanguage', 'en'], ['save']])
    expect(global.fallbackLocale.value).toBe('ru')
  })

  it('writes nothing when the language is already current', async () => {
    const { setLauncherLanguage, global } = await started('en')
    await setLauncherLanguage('en')
    expect(global.locale.value).toBe('en')
    expect(fake().store.calls).toEqual([])
  })

  it('keeps the switch when the language cannot be stored, and never rejects', async () => {
    const { setLauncherLanguage, global } = await started('en')
    fake().store.fail.save = 'disk full'
    await expect(setLauncherLanguage('ru')).resolves.toBeUndefined()
    expect(global.locale.value).toBe('ru')
    expect(fake().store.file).toEqual({ launcherLanguage: 'en' })
    expect(console.error).toHaveBeenCalledWith('Failed to save launcher language.', 'disk full')
  })
})
