import { beforeEach, describe, expect, it, vi } from 'vitest'
import { forgetAccount, loadSavedAccounts, readSavedPassword, rememberAccount } from '../src/saved-accounts.js'
import { saveSettings } from '../src/settings-store.js'
import { fake, resetFakePlatform } from './support/fake-platform.js'

vi.mock('../src/platform/store.js', () => ({ load: (...args) => globalThis.__fakePlatform.loadStore(...args) }))
vi.mock('../src/platform/credentials.js', () => ({
  setPassword: (...args) => globalThis.__fakePlatform.keyring.setPassword(...args),
  getPassword: (...args) => globalThis.__fakePlatform.keyring.getPassword(...args),
  deletePassword: (...args) => globalThis.__fakePlatform.keyring.deletePassword(...args),
}))

let store
let keyring

// A store file as the launcher left it, with the passwords of its accounts in the keyring.
function given(settings, passwords = {}) {
  store.data = structuredClone(settings)
  store.file = structuredClone(settings)
  for (const [email, password] of Object.entries(passwords)) keyring.items.set(email, password)
}

const emails = (...names) => names.map((email) => ({ email }))

beforeEach(() => {
  ;({ store, keyring } = resetFakePlatform())
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('loadSavedAccounts', () => {
  it.each([
    ['no key', {}, []],
    ['null', { savedAccounts: null }, []],
    ['an empty text', { savedAccounts: '' }, []],
    ['entries in stored order', { savedAccounts: emails('b@x', 'a@x', 'c@x') }, ['b@x', 'a@x', 'c@x']],
    ['more than three written by hand', { savedAccounts: emails('1', '2', '3', '4') }, ['1', '2', '3', '4']],
  ])('reads %s', async (_name, settings, expected) => {
    given(settings)
    await expect(loadSavedAccounts()).resolves.toEqual(expected)
    expect(store.calls.filter(([op]) => op !== 'get')).toEqual([])
  })

  it('moves passwords still held in the file into the keyring and rewrites the entries with one save', async () => {
    given({ savedAccounts: [{ email: 'old@x', password: 'p1' }, { email: 'new@x' }, { email: 'mid@x', password: 'p 3' }] })
    await expect(loadSavedAccounts()).resolves.toEqual(['old@x', 'new@x', 'mid@x'])
    expect(keyring.items).toEqual(new Map([['old@x', 'p1'], ['mid@x', 'p 3']]))
    expect(store.file.savedAccounts).toEqual(emails('old@x', 'new@x', 'mid@x'))
    expect(store.calls.filter(([op]) => op === 'save')).toHaveLength(1)
    await expect(readSavedPassword('mid@x')).resolves.toBe('p 3')
  })

  it('keeps a password in the file while the keyring cannot be reached, and the account keeps working', async () => {
    given({ savedAccounts: [{ email: 'old@x', password: 'p1' }] })
    keyring.unreachable = true
    await expect(loadSavedAccounts()).resolves.toEqual(['old@x'])
    expect(store.calls.filter(([op]) => op !== 'get')).toEqual([])
    expect(store.file.savedAccounts).toEqual([{ email: 'old@x', password: 'p1' }])
    await expect(readSavedPassword('old@x')).resolves.toBe('p1')
    expect(console.error).toHaveBeenCalledWith(
      'Could not move a saved password into protected storage:',
      'Secret Service is not available',
    )

    // Once the keyring is back the next read moves it.
    keyring.unreachable = false
    await loadSavedAccounts()
    expect(store.file.savedAccounts).toEqual(emails('old@x'))
    expect(keyring.items.get('old@x')).toBe('p1')
  })

  it('fails when the rewritten list cannot be saved', async () => {
    given({ savedAccounts: [{ email: 'old@x', password: 'p1' }] })
    store.fail.save = 'disk full'
    await expect(loadSavedAccounts()).rejects.toBe('disk full')
  })
})

describe('readSavedPassword', () => {
  it('gives the keyring password, and fails clearly when there is none', async () => {
    given({ savedAccounts: emails('a@x', 'b@x') }, { 'a@x': 'pa' })
    await expect(readSavedPassword('a@x')).resolves.toBe('pa')
    await expect(readSavedPassword('b@x')).rejects.toThrow('No password is saved for this account.')
  })

  it('passes on a keyring failure', async () => {
    given({ savedAccounts: emails('a@x') }, { 'a@x': 'pa' })
    keyring.unreachable = true
    await expect(readSavedPassword('a@x')).rejects.toBe('Secret Service is not available')
  })
})

describe('rememberAccount', () => {
  it.each([
    {
      name: 'a fourth address drops the first-saved entry and its password',
      before: ['a@x', 'b@x', 'c@x'],
      email: 'd@x',
      after: ['b@x', 'c@x', 'd@x'],
    },
    {
      name: 'an address already saved keeps its place',
      before: ['a@x', 'b@x', 'c@x'],
      email: 'b@x',
      after: ['a@x', 'b@x', 'c@x'],
    },
    {
      name: 'the same address in other letter case is another entry',
      before: ['a@x', 'b@x'],
      email: 'B@x',
      after: ['a@x', 'b@x', 'B@x'],
    },
    {
      name: 'with more than three entries only the first is dropped',
      before: ['a@x', 'b@x', 'c@x', 'e@x'],
      email: 'd@x',
      after: ['b@x', 'c@x', 'e@x', 'd@x'],
    },
    { name: 'the first account', before: [], email: 'a@x', after: ['a@x'] },
  ])('$name', async ({ before, email, after }) => {
    const passwords = Object.fromEntries(before.map((address) => [address, `old ${address}`]))
    given({ savedAccounts: emails(...before), lastUsedAccount: 'a@x' }, passwords)
    await rememberAccount(email, 'new password')

    expect(store.file.savedAccounts).toEqual(emails(...after))
    expect(store.file.lastUsedAccount).toBe(email)
    const expectedKeyring = Object.fromEntries(after.map((address) => [address, passwords[address]]))
    expectedKeyring[email] = 'new password'
    expect(Object.fromEntries(keyring.items)).toEqual(expectedKeyring)
    const writes = store.calls.filter(([op]) => op !== 'get')
    expect(writes).toEqual([['set', 'savedAccounts', emails(...after)], ['set', 'lastUsedAccount', email], ['save']])
  })

  it('keeps an entry whose password is not yet moved, with its password, when another is saved', async () => {
    given({ savedAccounts: [{ email: 'old@x', password: 'p1' }] })
    keyring.unreachable = true
    await expect(rememberAccount('new@x', 'p2')).rejects.toBe('Secret Service is not available')
    expect(store.calls.filter(([op]) => op !== 'get')).toEqual([])
    expect(store.file.savedAccounts).toEqual([{ email: 'old@x', password: 'p1' }])
  })

  it('never writes a password into the store', async () => {
    given({ savedAccounts: [{ email: 'old@x', password: 'first-secret' }] })
    await rememberAccount('old@x', 'second-secret')
    await rememberAccount('new@x', 'third-secret')
    const written = JSON.stringify(store.calls)
    expect(written).not.toMatch(/second-secret|third-secret/)
    expect(JSON.stringify(store.file)).not.toMatch(/secret/)
    expect(keyring.items).toEqual(new Map([['old@x', 'second-secret'], ['new@x', 'third-secret']]))
  })

  it('fails when the store cannot be saved', async () => {
    given({ savedAccounts: emails('a@x') })
    store.fail.save = 'disk full'
    await expect(rememberAccount('b@x', 'pb')).rejects.toBe('disk full')
    expect(store.file.savedAccounts).toEqual(emails('a@x'))
  })
})

describe('forgetAccount', () => {
  it.each([
    ['the account named by lastUsedAccount sets it to null', 'b@x', 'b@x', null],
    ['another account leaves lastUsedAccount', 'a@x', 'b@x', 'b@x'],
  ])('deleting %s', async (_name, deleted, lastUsed, lastAfter) => {
    given({ savedAccounts: emails('a@x', 'b@x', 'c@x'), lastUsedAccount: lastUsed }, { 'a@x': '1', 'b@x': '2', 'c@x': '3' })
    await forgetAccount(deleted)
    const remaining = ['a@x', 'b@x', 'c@x'].filter((email) => email !== deleted)
    expect(store.file).toEqual({ savedAccounts: emails(...remaining), lastUsedAccount: lastAfter })
    expect([...keyring.items.keys()]).toEqual(remaining)
    expect(store.calls.filter(([op]) => op === 'save')).toHaveLength(1)
  })

  it('keeps the file passwords of the other entries', async () => {
    given({ savedAccounts: [{ email: 'a@x', password: 'pa' }, { email: 'b@x' }] })
    await forgetAccount('b@x')
    expect(store.file.savedAccounts).toEqual([{ email: 'a@x', password: 'pa' }])
  })

  it.each([
    ['the store', () => (store.fail.save = 'disk full'), 'disk full'],
    ['the keyring', () => (keyring.unreachable = true), 'Secret Service is not available'],
  ])('fails when %s fails', async (_name, breakIt, failure) => {
    given({ savedAccounts: emails('a@x'), lastUsedAccount: 'a@x' }, { 'a@x': '1' })
    breakIt()
    await expect(forgetAccount('a@x')).rejects.toBe(failure)
    expect(store.file).toEqual({ savedAccounts: emails('a@x'), lastUsedAccount: 'a@x' })
  })

  // The store keeps its values in memory between saves: a list changed before a failed password deletion
  // would reach the file with the next save of any setting, and the password would have nothing pointing at it.
  it('keeps the account listed, also for the next save of another setting, when its password cannot be deleted', async () => {
    given({ savedAccounts: emails('a@x', 'b@x'), lastUsedAccount: 'a@x' }, { 'a@x': '1', 'b@x': '2' })
    keyring.unreachable = true
    await expect(forgetAccount('a@x')).rejects.toBe('Secret Service is not available')
    await saveSettings({ gameLanguage: 'ru' })
    expect(store.file).toEqual({ savedAccounts: emails('a@x', 'b@x'), lastUsedAccount: 'a@x', gameLanguage: 'ru' })
    expect(keyring.items.get('a@x')).toBe('1')
  })
})
