import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { chooseLanguage, setupI18n } from '../src/i18n.js'

afterEach(() => {
  delete window.webkit
  vi.restoreAllMocks()
})

describe('chooseLanguage', () => {
  it.each([
    ['en-US', 'en'],
    ['ru-RU', 'ru'],
    ['ru', 'ru'],
    ['en', 'en'],
    ['RU', 'en'],
    ['de-DE', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('%j gives %s', (preferred, language) => {
    expect(chooseLanguage(preferred)).toBe(language)
  })
})

describe('setupI18n', () => {
  it.each([
    ['ru-RU', 'ru', 'Инициализация...'],
    ['fr-FR', 'en', 'Initializing...'],
  ])('with browser language %s starts in %s with both tables loaded', async (browser, language, text) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser)
    const i18n = await setupI18n()
    expect(i18n.global.locale.value).toBe(language)
    expect(i18n.global.fallbackLocale.value).toBe(language)
    expect(i18n.global.availableLocales.sort()).toEqual(['en', 'ru'])
    expect(i18n.global.t('app.initializing')).toBe(text)
  })
})

async function mountApp() {
  vi.spyOn(navigator, 'language', 'get').mockReturnValue('en-US')
  const wrapper = mount(App, { global: { plugins: [await setupI18n()] } })
  await flushPromises()
  return wrapper
}

describe('App', () => {
  it('shows the product name and the latest update_status text', async () => {
    const messages = []
    window.webkit = {
      messageHandlers: {
        ipc: {
          postMessage(text) {
            messages.push(JSON.parse(text))
            return Promise.resolve('null')
          },
        },
      },
    }
    const wrapper = await mountApp()
    expect(wrapper.find('h1').text()).toBe('Ombrevast Quorvel Launcher')
    expect(wrapper.find('#status').text()).toBe('Initializing...')
    expect(messages).toEqual([{ cmd: 'event|listen', args: { event: 'update_status', handler: expect.any(Number) } }])

    window.__LAUNCHER_EVENTS__.emit('update_status', 'Проверка файлов...')
    window.__LAUNCHER_EVENTS__.emit('update_status', 'Готово к запуску!')
    await flushPromises()
    expect(wrapper.find('#status').text()).toBe('Готово к запуску!')
  })

  it('still renders when the bridge is unavailable', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await mountApp()
    expect(wrapper.find('#status').text()).toBe('Initializing...')
    expect(error).toHaveBeenCalledWith(expect.any(String), 'bridge unavailable')
  })
})
