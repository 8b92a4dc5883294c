import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import Login from '../src/components/Login.vue'
import { apiBaseUrl } from '../src/config.js'
import { deferred, fake, resetFakePlatform } from './support/fake-platform.js'
import { makeI18n } from './support/page.js'

const platform = () => globalThis.__fakePlatform
vi.mock('../src/platform/store.js', () => ({ load: (...args) => platform().loadStore(...args) }))
vi.mock('../src/platform/http.js', () => ({ fetch: (...args) => platform().http.fetch(...args) }))
vi.mock('../src/platform/credentials.js', () => ({
  setPassword: (...args) => platform().keyring.setPassword(...args),
  getPassword: (...args) => platform().keyring.getPassword(...args),
  deletePassword: (...args) => platform().keyring.deletePassword(...args),
}))

const loginPath = 'qz/LauncherLoginAction'
const accepted = { msg: 'success', ReturnCode: 0, Return: true, Login: 'Hero', Token: 'tok', Cash: 3 }
const signedIn = { login: 'Hero', token: 'tok', cash: 3 }

let http
let store
let keyring
let wrapper

beforeEach(() => {
  ;({ http, store, keyring } = resetFakePlatform({ apiBaseUrl }))
  http.routes[loginPath] = () => ({ status: 200, body: accepted })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => wrapper?.unmount())

async function showLogin(settings = {}, passwords = {}) {
  store.data = structuredClone(settings)
  store.file = structuredClone(settings)
  for (const [email, password] of Object.entries(passwords)) keyring.items.set(email, password)
  wrapper = mount(Login, { global: { plugins: [makeI18n('en')], stubs: { TitleBar: true } } })
  await flushPromises()
  store.calls = []
  return wrapper
}

const threeSaved = {
  settings: { savedAccounts: [{ email: 'a@x' }, { email: 'b@x' }, { email: 'c@x' }], lastUsedAccount: 'b@x' },
  passwords: { 'a@x': 'pa', 'b@x': 'pb', 'c@x': 'pc' },
}

const rows = () => wrapper.findAll('.saved-account-item').map((row) => row.find('.account-email').text())
const errorBox = () => (wrapper.find('.error-message').exists() ? wrapper.find('.error-message').text() : null)
const loginBodies = () => http.requestsTo(loginPath).map((request) => request.body)
const storeWrites = () => store.calls.filter(([op]) => op !== 'get')

function parserMessageBeforeComma(text) {
  try {
    JSON.parse(text)
  } catch (error) {
    return error.message.split(',')[0]
  }
}

async function submitForm(email, password, { remember = true } = {}) {
  await wrapper.find('#email').setValue(email)
  await wrapper.find('#password').setValue(password)
  await wrapper.find('#remember').setValue(remember)
  await wrapper.find('form').trigger('submit')
  await flushPromises()
}

describe('the page', () => {
  it('lists the saved accounts in stored order, with the title bar and the form', async () => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    expect(wrapper.find('.title').text()).toBe('Login to Ombrevast Quorvel')
    expect(wrapper.findComponent({ name: 'TitleBar' }).props('userData')).toBe(null)
    expect(rows()).toEqual(['a@x', 'b@x', 'c@x'])
    expect(wrapper.find('.subtitle').exists()).toBe(false)
    expect(wrapper.find('.divider').text()).toBe('Or login with a new one')
    expect(wrapper.find('.btn-delete-small').attributes('title')).toBe('Delete')
    expect(wrapper.find('#remember').element.checked).toBe(true)
    expect(wrapper.find('.login-button').text()).toBe('LOGIN')
    expect(errorBox()).toBe(null)
  })

  it.each([
    ['no saved accounts', () => {}, false],
    ['a store that cannot be read', () => (store.fail.get = 'read failed'), true],
  ])('shows "login.noSavedAccounts" with %s', async (_name, breakIt, logged) => {
    breakIt()
    await showLogin()
    expect(rows()).toEqual([])
    expect(wrapper.find('.subtitle').text()).toBe('No saved accounts.')
    if (logged) expect(console.error).toHaveBeenCalledWith('Failed to load saved accounts from store:', 'read failed')
    else expect(console.error).not.toHaveBeenCalled()
  })
})

describe('login with a saved account', () => {
  it('logs in with the held password, writes lastUsedAccount and reports the account', async () => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    await wrapper.findAll('.btn-login-small')[2].trigger('click')
    await flushPromises()
    expect(loginBodies()).toEqual(['email=c%40x&password=pc'])
    expect(storeWrites()).toEqual([['set', 'lastUsedAccount', 'c@x'], ['save']])
    expect(wrapper.emitted('loggedIn')).toEqual([[signedIn]])
  })

  it('disables every login and delete button and the submit button while it runs', async () => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    const answer = deferred()
    http.routes[loginPath] = () => answer.promise
    await wrapper.find('.btn-login-small').trigger('click')
    const disabled = (selector) => wrapper.findAll(selector).map((button) => button.element.disabled)
    expect(disabled('.btn-login-small')).toEqual([true, true, true])
    expect(disabled('.btn-delete-small')).toEqual([true, true, true])
    expect(wrapper.find('.login-button').text()).toBe('LOGGING IN...')
    expect(wrapper.find('.login-button').element.disabled).toBe(true)
    expect(wrapper.find('#email').element.disabled).toBe(false)
    await wrapper.find('form').trigger('submit')
    expect(loginBodies()).toHaveLength(1)

    answer.resolve({ status: 200, body: { ReturnCode: 1000 } })
    await flushPromises()
    expect(disabled('.btn-login-small')).toEqual([false, false, false])
    expect(wrapper.find('.login-button').text()).toBe('LOGIN')
  })

  it.each([
    ['a refused password names the account', { ReturnCode: 1001 }, 'Login error for b@x: Invalid login or password.'],
    ['another result code shows its message', { ReturnCode: 1006 }, 'Account is banned.'],
    ['a code without a key shows it', { ReturnCode: 1234 }, 'Unknown error (code: 1234)'],
  ])('%s', async (_name, answer, text) => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    http.routes[loginPath] = () => ({ status: 200, body: answer })
    await wrapper.findAll('.btn-login-small')[1].trigger('click')
    await flushPromises()
    expect(errorBox()).toBe(text)
    expect(wrapper.emitted('loggedIn')).toBeUndefined()
    expect(storeWrites()).toEqual([])
  })

  it('does not complete when lastUsedAccount cannot be stored', async () => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    store.fail.save = 'disk full'
    await wrapper.find('.btn-login-small').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('loggedIn')).toBeUndefined()
    expect(errorBox()).toBe('disk full')
    expect(wrapper.find('.btn-login-small').element.disabled).toBe(false)
  })

  it('works with a password still held in the file while the keyring cannot be reached', async () => {
    keyring.unreachable = true
    await showLogin({ savedAccounts: [{ email: 'old@x', password: 'p 1&' }] })
    expect(rows()).toEqual(['old@x'])
    await wrapper.find('.btn-login-small').trigger('click')
    await flushPromises()
    expect(loginBodies()).toEqual(['email=old%40x&password=p%201%26'])
    expect(wrapper.emitted('loggedIn')).toEqual([[signedIn]])
  })
})

describe('login with the form', () => {
  it.each([
    ['an empty e-mail', '', 'pw'],
    ['an empty password', 'new@x', ''],
  ])('sends nothing with %s', async (_name, email, password) => {
    await showLogin()
    await submitForm(email, password)
    expect(http.requests).toEqual([])
    expect(wrapper.find('#email').attributes('required')).toBeDefined()
    expect(wrapper.find('#password').attributes('required')).toBeDefined()
  })

  it('sends a password of blanks as typed and remembers the account', async () => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    await submitForm('d@x', '   ')
    expect(loginBodies()).toEqual(['email=d%40x&password=%20%20%20'])
    expect(store.file.savedAccounts).toEqual([{ email: 'b@x' }, { email: 'c@x' }, { email: 'd@x' }])
    expect(store.file.lastUsedAccount).toBe('d@x')
    expect(Object.fromEntries(keyring.items)).toEqual({ 'b@x': 'pb', 'c@x': 'pc', 'd@x': '   ' })
    expect(wrapper.emitted('loggedIn')).toEqual([[signedIn]])
  })

  it('touches no setting when remember is not ticked', async () => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    await submitForm('d@x', 'pd', { remember: false })
    expect(store.calls).toEqual([])
    expect(keyring.setPassword).not.toHaveBeenCalled()
    expect(wrapper.emitted('loggedIn')).toEqual([[signedIn]])
  })

  it.each([
    ['a refused password shows the API message alone', () => ({ status: 200, body: { ReturnCode: 1001 } }), 'Invalid login or password.'],
    ['no server', () => ({ status: 503 }), 'Network error during login attempt.'],
    ['an answer that is no JSON', () => ({ status: 200, body: '<html>' }), parserMessageBeforeComma('<html>')],
  ])('keeps what was typed on %s', async (_name, route, text) => {
    await showLogin()
    http.routes[loginPath] = route
    await submitForm('new@x', 'pw')
    expect(errorBox()).toEqual(text)
    expect(wrapper.find('#email').element.value).toBe('new@x')
    expect(wrapper.find('#password').element.value).toBe('pw')
    expect(wrapper.emitted('loggedIn')).toBeUndefined()
  })

  it('does not complete when the account cannot be remembered', async () => {
    await showLogin()
    keyring.unreachable = true
    await submitForm('new@x', 'pw')
    expect(wrapper.emitted('loggedIn')).toBeUndefined()
    expect(errorBox()).toBe('Secret Service is not available')
    expect(store.file).toEqual({})
  })

  it('clears the error box when the next login starts', async () => {
    await showLogin()
    http.routes[loginPath] = () => ({ status: 200, body: { ReturnCode: 1001 } })
    await submitForm('new@x', 'pw')
    const answer = deferred()
    http.routes[loginPath] = () => answer.promise
    await wrapper.find('form').trigger('submit')
    expect(errorBox()).toBe(null)
    answer.resolve({ status: 200, body: accepted })
    await flushPromises()
  })
})

describe('deleting a saved account', () => {
  it('removes the row at once and the account from the store and the keyring', async () => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    await wrapper.findAll('.btn-delete-small')[1].trigger('click')
    expect(rows()).toEqual(['a@x', 'c@x'])
    await flushPromises()
    expect(store.file).toEqual({ savedAccounts: [{ email: 'a@x' }, { email: 'c@x' }], lastUsedAccount: null })
    expect([...keyring.items.keys()]).toEqual(['a@x', 'c@x'])
    expect(errorBox()).toBe(null)
  })

  it('shows "login.deleteError" when the store fails; the row stays removed', async () => {
    await showLogin(threeSaved.settings, threeSaved.passwords)
    store.fail.save = 'disk full'
    await wrapper.find('.btn-delete-small').trigger('click')
    await flushPromises()
    expect(rows()).toEqual(['b@x', 'c@x'])
    expect(errorBox()).toBe('Failed to delete account.')
  })
})
