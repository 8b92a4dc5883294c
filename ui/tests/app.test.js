import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../src/App.vue'
import Login from '../src/components/Login.vue'
import { apiBaseUrl } from '../src/config.js'
import { setupI18n } from '../src/i18n.js'
import { deferred, fake, resetFakePlatform } from './support/fake-platform.js'
import { launchParameters } from './support/server-answers.js'

const platform = () => globalThis.__fakePlatform
vi.mock('../src/platform/store.js', () => ({ load: (...args) => platform().loadStore(...args) }))
vi.mock('../src/platform/os.js', () => ({ locale: (...args) => platform().locale(...args) }))
vi.mock('../src/platform/http.js', () => ({ fetch: (...args) => platform().http.fetch(...args) }))
vi.mock('../src/platform/events.js', () => ({ listen: (...args) => platform().events.listen(...args) }))
vi.mock('../src/platform/window.js', () => ({ minimize: (...args) => platform().minimize(...args) }))
vi.mock('../src/platform/path.js', () => ({ separator: () => platform().pathSep }))
vi.mock('../src/platform/credentials.js', () => ({
  setPassword: (...args) => platform().keyring.setPassword(...args),
  getPassword: (...args) => platform().keyring.getPassword(...args),
  deletePassword: (...args) => platform().keyring.deletePassword(...args),
}))
vi.mock('../src/platform/updater.js', () => ({ check: (...args) => platform().updater.check(...args) }))
vi.mock('../src/platform/commands.js', () => ({
  checkForUpdates: (...args) => platform().commands.checkForUpdates(...args),
  launchGame: (...args) => platform().commands.launchGame(...args),
  isFileExist: (...args) => platform().commands.isFileExist(...args),
  uninstallGame: (...args) => platform().commands.uninstallGame(...args),
}))

// The components of the other screens are stood in for: App is tested through the properties it gives
// them and the events it handles.
const stubs = {
  TitleBar: true,
  MainScreen: true,
  InstallModal: true,
  SettingsModal: true,
  ConfirmModal: true,
  UpdateModal: true,
}

const account = { email: 'hero@x', password: 'pw' }
const signedIn = { login: 'Hero', token: 'tok-1', cash: 5 }

const routes = {
  login: 'qz/LauncherLoginAction',
  version: 'game/CheckVersion',
  user: 'qz/CheckUser/',
  news: 'webApi/GetNews/',
}

let http
let store
let commands

// Server answers: each value is a JSON body with status 200, or a route function.
function serve(answers) {
  for (const [name, answer] of Object.entries(answers)) {
    http.routes[routes[name]] = typeof answer === 'function' ? answer : () => ({ status: 200, body: answer })
  }
}

beforeEach(() => {
  ;({ http, store, commands } = resetFakePlatform({ apiBaseUrl }))
  serve({
    login: { msg: 'success', ReturnCode: 0, Return: true, Login: 'Hero', Token: 'tok-1', Cash: 5 },
    news: { msg: 'success', Return: true, news: [{ id: 4, title_ru: 'Осада', title_en: 'Siege', img_bg: 'bg.png' }] },
    version: { ReturnCode: 0, msg: 'no update required' },
    user: launchParameters,
  })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
})

let wrapper
afterEach(() => wrapper?.unmount())

async function mountApp(settings = {}, { language = 'en', passwords = {} } = {}) {
  store.data = { launcherLanguage: language, ...structuredClone(settings) }
  store.file = structuredClone(store.data)
  for (const [email, password] of Object.entries(passwords)) fake().keyring.items.set(email, password)
  const i18n = await setupI18n()
  store.calls = []
  wrapper = mount(App, { global: { plugins: [i18n], stubs } })
  await flushPromises()
  return wrapper
}

const autoLogin = { savedAccounts: [{ email: account.email }], lastUsedAccount: account.email }
const installed = { gameDirectory: '/games/Velmorra', gameVersion: '1.0.0' }

// Started with the saved account logged in automatically and the after-login sequence finished.
function loggedIn(settings = installed, options = {}) {
  return mountApp({ ...autoLogin, ...settings }, { passwords: { [account.email]: account.password }, ...options })
}

const child = (name) => wrapper.findComponent({ name })
const screen = () => child('MainScreen').props()
const line = () => [screen().statusText, screen().errorText]
const emitFrom = async (name, event, ...args) => {
  child(name).vm.$emit(event, ...args)
  await flushPromises()
}
const pressMainButton = () => emitFrom('MainScreen', 'main-button')
const bodyOf = (route) => http.requestsTo(routes[route]).map((request) => request.body)
const storeWrites = () => store.calls.filter(([op]) => op !== 'get')

describe('start-up', () => {
  it('shows the loading overlay until the automatic login has ended, then subscribes to the five events in order', async () => {
    const login = deferred()
    serve({ login: () => login.promise })
    await loggedIn()
    expect(wrapper.find('.loading-overlay').text()).toBe('Loading...')
    expect(fake().events.order).toEqual([])

    login.resolve({ status: 200, body: { msg: 'success', ReturnCode: 0, Return: true, Login: 'Hero', Token: 'tok-1' } })
    await flushPromises()
    expect(wrapper.find('.loading-overlay').exists()).toBe(false)
    expect(child('TitleBar').props()).toEqual({ userData: { login: 'Hero', token: 'tok-1', cash: undefined }, isBusy: false })
    expect(fake().events.order).toEqual([
      'update_status',
      'hashing_progress',
      'download_progress',
      'unzip_progress',
      'update_complete',
    ])
  })

  it('logs in with the saved password and shows "app.autoLogin" until the after-login sequence replaces it', async () => {
    const news = deferred()
    serve({ news: () => news.promise })
    await loggedIn()
    expect(bodyOf('login')).toEqual(['email=hero%40x&password=pw'])
    expect(line()).toEqual(['Automatic login...', ''])
    news.resolve({ status: 200, body: { msg: 'success', Return: true } })
    await flushPromises()
    expect(line()).toEqual(['The game is ready to launch!', ''])
  })

  it.each([
    ['no lastUsedAccount', { savedAccounts: [{ email: 'hero@x' }] }, null],
    ['a lastUsedAccount that is no longer saved', { savedAccounts: [{ email: 'other@x' }], lastUsedAccount: 'hero@x' }, null],
    ['no saved accounts', { lastUsedAccount: 'hero@x' }, null],
    ['a refused password', autoLogin, 'errors.api.invalidCredentials', () => serve({ login: { ReturnCode: 1001 } })],
    ['no server', autoLogin, 'errors.api.networkErrorLogin', () => serve({ login: () => ({ status: 502 }) })],
    ['an unreachable keyring', autoLogin, 'Secret Service is not available', () => (fake().keyring.unreachable = true)],
    ['a store that cannot be read', autoLogin, 'read failed', () => (store.fail.get = 'read failed')],
  ])('with %s it shows the login page', async (_name, settings, failure, breakIt = () => {}) => {
    breakIt()
    await mountApp(settings, { passwords: { 'hero@x': 'pw' } })
    expect(wrapper.findComponent(Login).exists()).toBe(true)
    expect(child('MainScreen').exists()).toBe(false)
    if (failure) expect(console.error).toHaveBeenCalledWith('Auto-login failed:', failure)
    else expect(http.requests).toEqual([])
    expect(fake().events.order).toHaveLength(5)
  })

  it('goes on with the other subscriptions when one cannot be registered', async () => {
    fake().events.listen.mockImplementationOnce(async () => {
      throw 'bridge unavailable'
    })
    await mountApp()
    expect(console.error).toHaveBeenCalledWith('Failed to listen for update_status:', 'bridge unavailable')
    expect(fake().events.handlers.map((entry) => entry.event)).toEqual([
      'hashing_progress',
      'download_progress',
      'unzip_progress',
      'update_complete',
    ])
  })

  it('ends a subscription that the native side confirms after App has gone away', async () => {
    const registration = deferred()
    fake().events.listen.mockImplementationOnce(() => registration.promise)
    await mountApp()
    wrapper.unmount()
    wrapper = null
    const stop = vi.fn(async () => {})
    registration.resolve(stop)
    await flushPromises()
    expect(stop).toHaveBeenCalledTimes(1)
  })

  it('ends its event subscriptions when it goes away', async () => {
    await mountApp()
    const stops = await Promise.all(fake().events.listen.mock.results.map((result) => result.value))
    wrapper.unmount()
    wrapper = null
    for (const stop of stops) expect(stop).toHaveBeenCalledTimes(1)
  })
})

describe('after login', () => {
  it.each([
    {
      name: 'an installed client that is up to date',
      settings: installed,
      exists: true,
      answer: { ReturnCode: 0, msg: 'no update required' },
      sent: '{"isInstall":true,"version":"1.0.0"}',
      label: 'Play',
      status: 'The game is ready to launch!',
    },
    {
      name: 'no game folder',
      settings: {},
      exists: null,
      answer: { ReturnCode: 0, msg: 'success install' },
      sent: '{"isInstall":false,"version":"0.0.0"}',
      label: 'Install',
      status: 'Installation required',
    },
    {
      name: 'a game folder without the client and an empty version',
      settings: { gameDirectory: '/games/Velmorra', gameVersion: '' },
      exists: false,
      answer: { ReturnCode: 2003, msg: 'success', version: '1.1.0' },
      sent: '{"isInstall":false,"version":"0.0.0"}',
      label: 'Update',
      status: 'Update available',
    },
  ])('version check with $name', async ({ settings, exists, answer, sent, label, status }) => {
    commands.isFileExist.mockResolvedValue(exists)
    serve({ version: answer })
    await loggedIn(settings)
    expect(commands.isFileExist.mock.calls).toEqual(exists === null ? [] : [['/games/Velmorra/Tessaride.exe']])
    expect(bodyOf('version')).toEqual([sent])
    expect(screen()).toMatchObject({ buttonLabel: label, statusText: status, errorText: '', isBusy: false })
  })

  it('is busy "checking" while the version check runs', async () => {
    const version = deferred()
    serve({ version: () => version.promise })
    await loggedIn()
    expect(screen()).toMatchObject({ isBusy: true, buttonLabel: 'CHECKING...', statusText: 'Checking game version...' })
    expect(child('TitleBar').props('isBusy')).toBe(true)
    version.resolve({ status: 200, body: { ReturnCode: 0, msg: 'success install' } })
    await flushPromises()
    expect(screen()).toMatchObject({ isBusy: false, buttonLabel: 'Install' })
  })

  it.each([
    ['status 500', () => serve({ version: () => ({ status: 500, body: { ReturnCode: 0 } }) }), 'Network error while checking game version.'],
    ['an unknown msg', () => serve({ version: { ReturnCode: 0, msg: 'later' } }), 'Unknown response from the server.'],
    ['a result code of its own', () => serve({ version: { ReturnCode: 4000 } }), 'Game directory not selected.'],
    ['an unknown result code', () => serve({ version: { ReturnCode: 1234 } }), 'Unknown error (code: 1234)'],
    ['a body that is no JSON', () => serve({ version: () => ({ status: 200, body: 'oops' }) }), errorOfParsing('oops')],
    ['is_file_exist rejecting', () => commands.isFileExist.mockRejectedValue('bad path'), 'errors.launcher.unknown'],
  ])('a version check failing with %s shows its error in place of the status and offers Play', async (_name, breakIt, error) => {
    breakIt()
    await loggedIn({ ...installed, gameVersion: '0.9' })
    expect(screen()).toMatchObject({ statusText: '', errorText: error, buttonLabel: 'Play', isBusy: false })
  })

  it('shows "errors.launcher.storeInit" beside the status and checks no version when the settings cannot be read', async () => {
    await loggedIn()
    const news = deferred()
    serve({ news: () => news.promise })
    await emitFrom('TitleBar', 'logout')
    await wrapper.findComponent(Login).vm.$emit('loggedIn', signedIn)
    await flushPromises()
    store.fail.get = 'read failed'
    news.resolve({ status: 200, body: { msg: 'success', Return: true } })
    await flushPromises()
    expect(line()).toEqual(['The game is ready to launch!', 'Error: Failed to initialize settings storage.'])
    expect(bodyOf('version')).toHaveLength(1)
    expect(console.error).toHaveBeenCalledWith('Store initialization failed:', 'read failed')
  })

  it('builds the slides from the news in the interface language, and selects a slide on request', async () => {
    serve({
      news: {
        msg: 'success',
        Return: true,
        news: [
          { id: 1, title_ru: 'Осада', title_en: '', small_news_text_ru: 'Скоро', small_news_text_en: 'Soon', img_bg: 'a.png' },
          { id: 2, title_ru: 'Турнир', title_en: 'Tournament', small_news_text_ru: 'Завтра', img_bg: 'b.png' },
        ],
      },
    })
    await loggedIn()
    expect(screen().slides).toEqual([
      { id: 1, title: 'Осада', description: 'Soon', background: 'a.png' },
      { id: 2, title: 'Tournament', description: 'Завтра', background: 'b.png' },
    ])
    await emitFrom('MainScreen', 'select-slide', 1)
    expect(screen().currentSlideIndex).toBe(1)
  })

  it('shows the error slide for a failed news load; the version check then replaces the error', async () => {
    serve({ news: () => ({ status: 503 }) })
    await loggedIn()
    expect(screen().slides).toEqual([
      {
        id: 1,
        title: 'ERROR',
        description: 'Failed to load news. Please check your internet connection.',
        background: expect.stringMatching(/1920x1080\/0A0A0C\/FF6666\?text=ERROR$/),
      },
    ])
    expect(console.error).toHaveBeenCalledWith('Failed to fetch news:', new Error('errors.api.networkErrorNews'))
    expect(line()).toEqual(['The game is ready to launch!', ''])
  })
})

function errorOfParsing(text) {
  try {
    JSON.parse(text)
  } catch (error) {
    return error.message.split(',')[0]
  }
}

describe('the main button', () => {
  it('starts the game with the launch parameters and minimises the window', async () => {
    await loggedIn({ ...installed, gameLanguage: 'ru' })
    const launch = deferred()
    commands.launchGame.mockReturnValue(launch.promise)
    await pressMainButton()
    expect(bodyOf('user')).toEqual(['{"Login":"Hero","Token":"tok-1"}'])
    expect(commands.launchGame.mock.calls).toEqual([
      ['/games/Velmorra', 'login:Hero token:tok-1 language:ru ls:10.0.0.1 ls_port:2106 gs:10.0.0.2 gs_port:7777'],
    ])
    expect(screen()).toMatchObject({ isBusy: true, buttonLabel: 'LAUNCHING...', statusText: 'Launching the game...' })
    expect(fake().minimize).not.toHaveBeenCalled()
    launch.resolve(null)
    await flushPromises()
    expect(fake().minimize).toHaveBeenCalledTimes(1)
    expect(screen()).toMatchObject({ isBusy: false, buttonLabel: 'Play', statusText: 'Launching the game...', errorText: '' })
  })

  it.each([
    ['the launch parameters cannot be had', () => serve({ user: () => ({ status: 500 }) }), 'Network error while getting launch parameters.', false],
    ['the server refuses the account', () => serve({ user: { msg: 'banned', ReturnCode: 1006 } }), 'Account is banned.', false],
    ['the echoed login differs', () => serve({ user: { ...launchParameters, Login: 'hero', ReturnCode: 0 } }), 'Unknown error (code: 0)', false],
    [
      'launch_game rejects',
      () => commands.launchGame.mockRejectedValue('Не удалось запустить игру, код 2'),
      'Launch error: Не удалось запустить игру, код 2',
      true,
    ],
    ['the window cannot be minimised', () => fake().minimize.mockRejectedValue('window gone'), 'Launch error: window gone', true],
    [
      'an address of the answer holds a blank',
      () => serve({ user: { ...launchParameters, serverIp: '10.0.0.2 -x' } }),
      "Launch error: the server's launch parameter serverIp is missing or holds a blank",
      false,
    ],
    [
      'a port of the answer is missing',
      () => serve({ user: { ...launchParameters, loginPort: undefined } }),
      "Launch error: the server's launch parameter loginPort is missing or holds a blank",
      false,
    ],
  ])('shows the error in place of the status when %s', async (_name, breakIt, error, launched) => {
    await loggedIn()
    breakIt()
    await pressMainButton()
    expect(screen()).toMatchObject({ statusText: '', errorText: error, isBusy: false, buttonLabel: 'Play' })
    expect(commands.launchGame).toHaveBeenCalledTimes(launched ? 1 : 0)
  })

  it('clears the error and keeps the status when pressed', async () => {
    serve({ version: { ReturnCode: 0, msg: 'success install' } })
    await loggedIn()
    await emitFrom('TitleBar', 'open-settings')
    store.fail.save = 'disk full'
    await emitFrom('SettingsModal', 'language-changed', 'ru')
    await emitFrom('SettingsModal', 'close')
    expect(line()).toEqual(['Installation required', 'Failed to save the language.'])
    await pressMainButton()
    expect(line()).toEqual(['Installation required', ''])
    expect(child('InstallModal').exists()).toBe(true)
  })

  it('opens the install dialog for "install"; a confirmed folder is stored and installed', async () => {
    serve({ version: { ReturnCode: 0, msg: 'success install' } })
    await loggedIn({})
    await pressMainButton()
    expect(child('InstallModal').exists()).toBe(true)
    await emitFrom('InstallModal', 'close')
    expect(child('InstallModal').exists()).toBe(false)

    await pressMainButton()
    store.calls = []
    await emitFrom('InstallModal', 'confirm-install', '/mnt/games/')
    expect(child('InstallModal').exists()).toBe(false)
    expect(storeWrites()).toEqual([['set', 'gameDirectory', '/mnt/games//Velmorra'], ['save']])
    expect(commands.checkForUpdates.mock.calls).toEqual([['/mnt/games//Velmorra', '0.0.0', false]])
    expect(screen()).toMatchObject({ isBusy: true, buttonLabel: 'INSTALLING...', buttonProgress: 0 })
    expect(line()).toEqual(['Checking for updates...', ''])
  })

  it('starts no install when the folder cannot be stored, and keeps it in memory', async () => {
    serve({ version: { ReturnCode: 0, msg: 'success install' } })
    await loggedIn({})
    await pressMainButton()
    store.fail.save = 'disk full'
    await emitFrom('InstallModal', 'confirm-install', '/mnt/games')
    expect(commands.checkForUpdates).not.toHaveBeenCalled()
    expect(line()).toEqual(['Installation required', 'Failed to save the game path.'])
    expect(console.error).toHaveBeenCalledWith('Failed to save game directory:', 'disk full')
    await emitFrom('TitleBar', 'open-settings')
    expect(child('SettingsModal').props('isGameInstalled')).toBe(true)
  })

  it('updates for "update" with isChecking true', async () => {
    serve({ version: { ReturnCode: 0, msg: 'success', version: '1.1' } })
    await loggedIn()
    await pressMainButton()
    expect(commands.checkForUpdates.mock.calls).toEqual([['/games/Velmorra', '1.0.0', true]])
    expect(screen()).toMatchObject({ isBusy: true, buttonLabel: 'UPDATING...', statusText: 'Checking for updates...' })
  })

  it('asks for a folder when an update has no game folder', async () => {
    serve({ version: { ReturnCode: 0, msg: 'success' } })
    await loggedIn({})
    await pressMainButton()
    expect(commands.checkForUpdates).not.toHaveBeenCalled()
    expect(line()).toEqual(['Update available', 'Game path is not selected!'])
    expect(child('InstallModal').exists()).toBe(true)
  })

  it('ends the run and shows the whole rejection text of check_for_updates, keeping the fill', async () => {
    serve({ version: { ReturnCode: 0, msg: 'success' } })
    await loggedIn()
    const run = deferred()
    commands.checkForUpdates.mockReturnValue(run.promise)
    await pressMainButton()
    fake().events.emit('download_progress', { progress: 30, speed: 0 })
    run.reject('Ошибка сети: connection reset, retry later')
    await flushPromises()
    expect(screen()).toMatchObject({ isBusy: false, buttonLabel: 'Update', buttonProgress: 30 })
    expect(line()).toEqual(['', 'Update error: Ошибка сети: connection reset, retry later'])
  })
})

describe('the settings dialog', () => {
  async function openSettings(settings) {
    await loggedIn(settings)
    await emitFrom('TitleBar', 'open-settings')
  }

  it('gets the languages, whether a game is installed and the busy state', async () => {
    await openSettings({ ...installed, gameLanguage: 'ru' })
    expect(child('SettingsModal').props()).toEqual({
      currentLanguage: 'ru',
      currentLauncherLanguage: 'en',
      isGameInstalled: true,
      isBusy: false,
    })
    await emitFrom('SettingsModal', 'close')
    expect(child('SettingsModal').exists()).toBe(false)
  })

  it('repairs with isChecking true, busy "repairing"', async () => {
    await openSettings()
    await emitFrom('SettingsModal', 'repair-client')
    expect(child('SettingsModal').exists()).toBe(false)
    expect(commands.checkForUpdates.mock.calls).toEqual([['/games/Velmorra', '1.0.0', true]])
    expect(screen()).toMatchObject({ isBusy: true, buttonLabel: 'CHECKING...', statusText: 'Verifying files...' })
  })

  it('refuses a repair without a game folder', async () => {
    await openSettings({})
    await emitFrom('SettingsModal', 'repair-client')
    expect(commands.checkForUpdates).not.toHaveBeenCalled()
    expect(line()).toEqual(['The game is ready to launch!', 'Game path not specified. Nothing to fix.'])
  })

  it('asks before uninstalling; cancel does nothing', async () => {
    await openSettings()
    await emitFrom('SettingsModal', 'uninstall-game')
    expect(child('SettingsModal').exists()).toBe(false)
    expect(child('ConfirmModal').props()).toEqual({
      title: 'Confirm Deletion',
      message: 'Are you sure you want to completely uninstall the game? This action is irreversible.',
    })
    await emitFrom('ConfirmModal', 'cancel')
    expect(child('ConfirmModal').exists()).toBe(false)
    expect(commands.uninstallGame).not.toHaveBeenCalled()
  })

  it('uninstalls on confirmation, clears the two settings and offers the install', async () => {
    await openSettings()
    await emitFrom('SettingsModal', 'uninstall-game')
    const uninstall = deferred()
    commands.uninstallGame.mockReturnValue(uninstall.promise)
    store.calls = []
    await emitFrom('ConfirmModal', 'confirm')
    expect(child('ConfirmModal').exists()).toBe(false)
    expect(commands.uninstallGame.mock.calls).toEqual([['/games/Velmorra']])
    expect(screen()).toMatchObject({ isBusy: true, buttonLabel: 'UNINSTALLING...', statusText: 'Uninstalling the game...' })
    uninstall.resolve(null)
    await flushPromises()
    expect(storeWrites()).toEqual([['set', 'gameDirectory', null], ['set', 'gameVersion', null], ['save']])
    expect(screen()).toMatchObject({ isBusy: false, buttonLabel: 'Install', statusText: 'Game successfully uninstalled.' })
    await emitFrom('TitleBar', 'open-settings')
    expect(child('SettingsModal').props('isGameInstalled')).toBe(false)
  })

  it.each([
    ['uninstall_game rejects', () => commands.uninstallGame.mockRejectedValue('Permission denied (os error 13)'), 'Permission denied (os error 13)'],
    ['the settings cannot be saved', () => (store.fail.save = 'disk full'), 'disk full'],
  ])('keeps the game state when %s', async (_name, breakIt, detail) => {
    await openSettings()
    await emitFrom('SettingsModal', 'uninstall-game')
    breakIt()
    await emitFrom('ConfirmModal', 'confirm')
    expect(screen()).toMatchObject({ isBusy: false, buttonLabel: 'Play', statusText: '' })
    expect(screen().errorText).toBe(`Failed to uninstall the game: ${detail}`)
    await emitFrom('TitleBar', 'open-settings')
    expect(child('SettingsModal').props('isGameInstalled')).toBe(true)
  })

  it('switches the interface language, stores it and reloads the news; the same language does nothing', async () => {
    await openSettings()
    fake().events.emit('update_status', 'Готово к запуску!')
    store.calls = []
    await emitFrom('SettingsModal', 'launcher-language-changed', 'en')
    expect(http.requestsTo(routes.news)).toHaveLength(1)
    expect(storeWrites()).toEqual([])

    await emitFrom('SettingsModal', 'launcher-language-changed', 'ru')
    expect(storeWrites()).toEqual([['set', 'launcherLanguage', 'ru'], ['save']])
    expect(http.requestsTo(routes.news)).toHaveLength(2)
    expect(child('SettingsModal').props('currentLauncherLanguage')).toBe('ru')
    expect(screen()).toMatchObject({ buttonLabel: 'Играть', statusText: 'Готово к запуску!' })
    expect(screen().slides[0].title).toBe('Осада')
  })

  it('keeps a failed news load on show after a language change', async () => {
    await openSettings()
    serve({ news: () => ({ status: 500 }) })
    await emitFrom('SettingsModal', 'launcher-language-changed', 'ru')
    expect(line()).toEqual(['', 'Ошибка сети при загрузке новостей.'])
    expect(screen().slides[0].title).toBe('ОШИБКА')
  })

  it('stores the game language, even the same one, and passes it to the next game start', async () => {
    await openSettings()
    store.calls = []
    await emitFrom('SettingsModal', 'language-changed', 'en')
    await emitFrom('SettingsModal', 'language-changed', 'ru')
    expect(storeWrites()).toEqual([['set', 'gameLanguage', 'en'], ['save'], ['set', 'gameLanguage', 'ru'], ['save']])
    expect(child('SettingsModal').props('currentLanguage')).toBe('ru')
    await pressMainButton()
    expect(commands.launchGame.mock.calls[0][1]).toContain(' language:ru ')
  })

  it('shows "errors.launcher.saveLang" beside the status when the game language cannot be stored', async () => {
    await openSettings()
    store.fail.set = 'read-only'
    await emitFrom('SettingsModal', 'language-changed', 'ru')
    expect(line()).toEqual(['The game is ready to launch!', 'Failed to save the language.'])
    expect(console.error).toHaveBeenCalledWith('Failed to save language:', 'read-only')
  })
})

describe('back-end events', () => {
  async function running(busyAnswer = { ReturnCode: 0, msg: 'success install' }) {
    serve({ version: busyAnswer })
    await loggedIn()
    await pressMainButton()
    if (child('InstallModal').exists()) await emitFrom('InstallModal', 'confirm-install', '/mnt')
  }

  it('shows each update_status text as it comes and leaves the error', async () => {
    await running()
    fake().events.emit('update_status', 'Подготовка, шаг 1')
    await flushPromises()
    expect(line()).toEqual(['Подготовка, шаг 1', ''])
    store.fail.save = 'disk full'
    await emitFrom('TitleBar', 'open-settings')
    await emitFrom('SettingsModal', 'language-changed', 'ru')
    fake().events.emit('update_status', 'Скачивание')
    await flushPromises()
    expect(line()).toEqual(['Скачивание', 'Failed to save the language.'])
  })

  it.each([
    [0, 'INSTALLING...'],
    [0.4, '0%'],
    [0.5, '1%'],
    [42.5, '43%'],
    [99.4, '99%'],
    [99.5, '100%'],
    [100, 'INSTALLING...'],
  ])('an install at %d %% reads %s', async (progress, label) => {
    await running()
    fake().events.emit('download_progress', { progress, downloaded: 1, total: 2, speed: 1048576 })
    await flushPromises()
    expect(screen()).toMatchObject({ buttonLabel: label, buttonProgress: progress })
    expect(line()).toEqual(['Downloading (1.00 MB/s)', ''])
  })

  it.each([
    ['hashing_progress', { progress: 50 }, 'Verifying files...'],
    ['download_progress', { progress: 50, speed: 0 }, 'Downloading (0.00 MB/s)'],
    ['unzip_progress', { progress: 50 }, 'Unpacking archive...'],
  ])('%s moves the fill of a repair, whose label keeps its word', async (event, payload, status) => {
    await loggedIn()
    await emitFrom('TitleBar', 'open-settings')
    await emitFrom('SettingsModal', 'repair-client')
    fake().events.emit(event, payload)
    await flushPromises()
    expect(screen()).toMatchObject({ buttonLabel: 'CHECKING...', buttonProgress: 50, statusText: status })
  })

  it('writes the version of update_complete, ends the run and empties the fill 2 s later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    await running()
    fake().events.emit('download_progress', { progress: 60, speed: 2621440 })
    store.calls = []
    fake().events.emit('update_complete', '')
    await flushPromises()
    expect(storeWrites()).toEqual([['set', 'gameVersion', ''], ['save']])
    expect(screen()).toMatchObject({ isBusy: false, buttonLabel: 'Play', buttonProgress: 100 })
    expect(line()).toEqual(['The game is ready to launch!', ''])
    vi.advanceTimersByTime(1999)
    await flushPromises()
    expect(screen().buttonProgress).toBe(100)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(screen().buttonProgress).toBe(0)

    // The next after-login sequence reads the empty version back as "0.0.0".
    await emitFrom('TitleBar', 'logout')
    wrapper.findComponent(Login).vm.$emit('loggedIn', signedIn)
    await flushPromises()
    expect(bodyOf('version').at(-1)).toBe('{"isInstall":true,"version":"0.0.0"}')
  })

  it('shows "errors.launcher.saveVersion" beside the completion when the version cannot be stored', async () => {
    await running()
    store.fail.save = 'disk full'
    fake().events.emit('update_complete', '1.2.0')
    await flushPromises()
    expect(screen()).toMatchObject({ isBusy: false, buttonLabel: 'Play' })
    expect(line()).toEqual(['The game is ready to launch!', 'Failed to save the game version.'])
    expect(console.error).toHaveBeenCalledWith('Failed to save game version:', 'disk full')
  })
})

describe('logout', () => {
  it('does nothing while busy', async () => {
    await loggedIn()
    serve({ user: () => new Promise(() => {}) })
    await pressMainButton()
    await emitFrom('TitleBar', 'logout')
    expect(child('MainScreen').exists()).toBe(true)
    expect(screen().isBusy).toBe(true)
  })

  it('returns to the login page, keeps lastUsedAccount, and the next login checks the version anew', async () => {
    await loggedIn()
    store.calls = []
    await emitFrom('TitleBar', 'logout')
    expect(wrapper.findComponent(Login).exists()).toBe(true)
    expect(storeWrites()).toEqual([])
    wrapper.findComponent(Login).vm.$emit('loggedIn', signedIn)
    await flushPromises()
    expect(child('MainScreen').exists()).toBe(true)
    expect(bodyOf('version')).toHaveLength(2)
    expect(store.file.lastUsedAccount).toBe('hero@x')
  })
})

describe('launcher self-update', () => {
  const updateModal = () => child('UpdateModal')
  let install

  // The feed offers 1.0.6; its install holds until the test settles it (success ends the launcher).
  function offerUpdate(body = '* Faster start') {
    install = deferred()
    const downloadAndInstall = vi.fn(() => install.promise)
    fake().updater.check.mockResolvedValue({ version: '1.0.6', body, downloadAndInstall })
    return downloadAndInstall
  }

  it('checks once at start before the automatic login, and shows the offer with the main screen', async () => {
    const check = deferred()
    fake().updater.check.mockReturnValue(check.promise)
    await loggedIn()
    expect(fake().updater.check).toHaveBeenCalledTimes(1)
    expect(fake().updater.check).toHaveBeenCalledWith()
    expect(http.requests).toEqual([])
    expect(wrapper.find('.loading-overlay').exists()).toBe(true)

    check.resolve({ version: '1.0.6', body: '* Faster start', downloadAndInstall: vi.fn() })
    await flushPromises()
    expect(bodyOf('login')).toHaveLength(1)
    expect(updateModal().props()).toEqual({ version: '1.0.6', releaseNotes: '* Faster start' })
    expect(fake().updater.check).toHaveBeenCalledTimes(1)
  })

  it('keeps an offer waiting on the login page until a login by hand', async () => {
    offerUpdate(null)
    await mountApp()
    expect(wrapper.findComponent(Login).exists()).toBe(true)
    expect(updateModal().exists()).toBe(false)
    await wrapper.findComponent(Login).vm.$emit('loggedIn', signedIn)
    await flushPromises()
    expect(updateModal().props()).toEqual({ version: '1.0.6', releaseNotes: '' })
  })

  it('shows the offer again after a logout and a new login until it is answered', async () => {
    offerUpdate()
    await loggedIn()
    await emitFrom('TitleBar', 'logout')
    expect(updateModal().exists()).toBe(false)
    await wrapper.findComponent(Login).vm.$emit('loggedIn', signedIn)
    await flushPromises()
    expect(updateModal().exists()).toBe(true)
  })

  it.each([
    ['no newer version', () => fake().updater.check.mockResolvedValue(null), null],
    [
      'a failed check',
      () => fake().updater.check.mockRejectedValue('the update feed answered with status 404'),
      'the update feed answered with status 404',
    ],
  ])('with %s there is no offer and the player sees nothing', async (_name, arrange, failure) => {
    arrange()
    await loggedIn()
    expect(child('MainScreen').exists()).toBe(true)
    expect(updateModal().exists()).toBe(false)
    expect(line()).toEqual(['The game is ready to launch!', ''])
    if (failure) expect(console.error).toHaveBeenCalledWith('[Updater] Failed to check for updates:', failure)
    else expect(console.error).not.toHaveBeenCalled()
  })

  it('"later" hides the offer until the next start, across logout and login too', async () => {
    const downloadAndInstall = offerUpdate()
    await loggedIn()
    await emitFrom('UpdateModal', 'cancel')
    expect(updateModal().exists()).toBe(false)
    await emitFrom('TitleBar', 'logout')
    await wrapper.findComponent(Login).vm.$emit('loggedIn', signedIn)
    await flushPromises()
    expect(updateModal().exists()).toBe(false)
    expect(downloadAndInstall).not.toHaveBeenCalled()

    wrapper.unmount()
    await loggedIn()
    expect(fake().updater.check).toHaveBeenCalledTimes(2)
    expect(updateModal().exists()).toBe(true)
  })

  it('installs with the busy kind "updating" and its status, leaving the progress alone', async () => {
    const downloadAndInstall = offerUpdate()
    await loggedIn()
    fake().events.emit('download_progress', { progress: 30, downloaded: 3, total: 10, speed: 0 })
    await flushPromises()
    await emitFrom('UpdateModal', 'confirm')
    expect(updateModal().exists()).toBe(false)
    expect(downloadAndInstall).toHaveBeenCalledTimes(1)
    expect(screen()).toMatchObject({ isBusy: true, buttonLabel: '30%', buttonProgress: 30 })
    expect(child('TitleBar').props().isBusy).toBe(true)
    expect(line()).toEqual(['Downloading launcher update...', ''])
  })

  it('a failed install shows its error beside the status and ends the busy state; the offer is not made again', async () => {
    const downloadAndInstall = offerUpdate()
    await loggedIn()
    await emitFrom('UpdateModal', 'confirm')
    install.reject('the update package failed verification: signature does not match the key')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith(
      '[Updater] Failed to install update:',
      'the update package failed verification: signature does not match the key',
    )
    expect(line()).toEqual(['Downloading launcher update...', 'Launcher update installation error.'])
    expect(screen()).toMatchObject({ isBusy: false, buttonLabel: 'Play' })
    expect(updateModal().exists()).toBe(false)
    await emitFrom('TitleBar', 'logout')
    await wrapper.findComponent(Login).vm.$emit('loggedIn', signedIn)
    await flushPromises()
    expect(updateModal().exists()).toBe(false)
    expect(downloadAndInstall).toHaveBeenCalledTimes(1)
  })

  it('the status of the install clears an error shown before it', async () => {
    offerUpdate()
    await loggedIn()
    fake().commands.checkForUpdates.mockRejectedValue('нет сети')
    await emitFrom('TitleBar', 'open-settings')
    await emitFrom('SettingsModal', 'repair-client')
    expect(line()).toEqual(['', 'Update error: нет сети'])
    await emitFrom('UpdateModal', 'confirm')
    expect(line()).toEqual(['Downloading launcher update...', ''])
  })
})
