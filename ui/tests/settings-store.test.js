import { beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, fake, resetFakePlatform } from './support/fake-platform.js'

vi.mock('../src/platform/store.js', () => ({ load: (...args) => globalThis.__fakePlatform.loadStore(...args) }))

// Each test starts with no open store.
async function freshAccessor() {
  vi.resetModules()
  return import('../src/settings-store.js')
}

beforeEach(() => {
  resetFakePlatform()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('getSettingsStore', () => {
  it('loads ".settings.dat" once for every caller, also those that ask while it loads', async () => {
    const { getSettingsStore } = await freshAccessor()
    const load = deferred()
    fake().loadStore.mockImplementationOnce(() => load.promise)
    const early = [getSettingsStore(), getSettingsStore(), getSettingsStore()]
    load.resolve(fake().store)
    const stores = await Promise.all(early)
    const later = await getSettingsStore()
    expect(fake().loadStore).toHaveBeenCalledTimes(1)
    expect(fake().loadStore).toHaveBeenCalledWith('.settings.dat')
    expect(new Set([...stores, later])).toEqual(new Set([fake().store]))
    expect(console.log.mock.calls).toEqual([['Loading store using official load() method...'], ['Store loaded successfully.']])
  })

  it('rejects every waiting caller with the failure of the load and loads again at the next call', async () => {
    const { getSettingsStore } = await freshAccessor()
    fake().loadStore.mockImplementationOnce(async () => {
      throw 'the settings file is not a JSON object'
    })
    const failures = await Promise.all([getSettingsStore(), getSettingsStore()].map((p) => p.catch((e) => e)))
    expect(failures).toEqual(['the settings file is not a JSON object', 'the settings file is not a JSON object'])
    expect(console.error).toHaveBeenCalledWith('Failed to load store:', 'the settings file is not a JSON object')

    await expect(getSettingsStore()).resolves.toBe(fake().store)
    await expect(getSettingsStore()).resolves.toBe(fake().store)
    expect(fake().loadStore).toHaveBeenCalledTimes(2)
  })
})

describe('settingOr', () => {
  it.each([
    [undefined, 'fallback'],
    [null, 'fallback'],
    ['', 'fallback'],
    ['C:/Games', 'C:/Games'],
    [0, 0],
    [false, false],
  ])('%j reads as %j', async (value, expected) => {
    const { settingOr } = await freshAccessor()
    expect(settingOr(value, 'fallback')).toBe(expected)
  })
})

describe('saveSettings', () => {
  it('sets each key in the given order, then saves once', async () => {
    const { saveSettings } = await freshAccessor()
    await saveSettings({ gameDirectory: null, gameVersion: null })
    expect(fake().store.calls).toEqual([['set', 'gameDirectory', null], ['set', 'gameVersion', null], ['save']])
    expect(fake().store.file).toEqual({ gameDirectory: null, gameVersion: null })
  })

  it('stops at the first failure and saves nothing', async () => {
    const { saveSettings } = await freshAccessor()
    fake().store.fail.set = 'store is read-only'
    await expect(saveSettings({ gameLanguage: 'ru' })).rejects.toBe('store is read-only')
    expect(fake().store.calls).toEqual([['set', 'gameLanguage', 'ru']])
  })
})
