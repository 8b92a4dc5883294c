import { beforeEach, describe, expect, it, vi } from 'vitest'
import { checkForUpdates, isFileExist, launchGame, uninstallGame } from '../src/platform/commands.js'
import { deletePassword, getPassword, setPassword } from '../src/platform/credentials.js'
import { fetch } from '../src/platform/http.js'
import { invoke } from '../src/platform/invoke.js'
import { locale } from '../src/platform/os.js'
import { load } from '../src/platform/store.js'
import { check } from '../src/platform/updater.js'

vi.mock('../src/platform/invoke.js', () => ({ invoke: vi.fn() }))

// Answers invoke by command name.
function answer(replies) {
  invoke.mockImplementation(async (cmd) => {
    if (!(cmd in replies)) return null
    const reply = replies[cmd]
    if (reply instanceof Error) throw reply.message
    return typeof reply === 'function' ? reply() : reply
  })
}

beforeEach(() => {
  invoke.mockReset()
  answer({})
})

describe('wire calls of the back-end commands, credentials and OS wrappers', () => {
  it.each([
    [() => checkForUpdates('/g/Velmorra', '1.0', true), 'check_for_updates', { gameDirectory: '/g/Velmorra', clientVersion: '1.0', isChecking: true }],
    [() => launchGame('/g', 'login:a token:b'), 'launch_game', { gamePath: '/g', args: 'login:a token:b' }],
    [() => isFileExist('/g/Tessaride.exe'), 'is_file_exist', { path: '/g/Tessaride.exe' }],
    [() => uninstallGame('/g'), 'uninstall_game', { gameDirectory: '/g' }],
    [() => setPassword('a@x', 'pw'), 'credentials|set', { account: 'a@x', password: 'pw' }],
    [() => getPassword('a@x'), 'credentials|get', { account: 'a@x' }],
    [() => deletePassword('a@x'), 'credentials|delete', { account: 'a@x' }],
    [() => locale(), 'os|locale', {}],
  ])('%s', async (call, cmd, args) => {
    await call()
    expect(invoke.mock.calls).toEqual([[cmd, args]])
  })
})

describe('store', () => {
  it('loads by path and reads, sets and saves under the resource id', async () => {
    answer({
      'store|load': 7,
      'store|get': () => (invoke.mock.calls.at(-1)[1].key === 'present' ? [null, true] : [null, false]),
    })
    const store = await load('.settings.dat')
    await expect(store.get('present')).resolves.toBe(null)
    await expect(store.get('absent')).resolves.toBe(undefined)
    await store.set('gameVersion', '1.0')
    await store.save()
    expect(invoke.mock.calls).toEqual([
      ['store|load', { path: '.settings.dat' }],
      ['store|get', { rid: 7, key: 'present' }],
      ['store|get', { rid: 7, key: 'absent' }],
      ['store|set', { rid: 7, key: 'gameVersion', value: '1.0' }],
      ['store|save', { rid: 7 }],
    ])
  })

  it('passes on a failed load', async () => {
    answer({ 'store|load': new Error('.settings.dat is not a JSON object') })
    await expect(load('.settings.dat')).rejects.toBe('.settings.dat is not a JSON object')
  })
})

describe('http fetch', () => {
  const head = { status: 201, statusText: 'Created', url: 'https://api.test/x', headers: [['content-type', 'application/json']], rid: 9 }

  it('sends the request, gives the head, and reads the body under the response id', async () => {
    answer({ 'http|fetch': 4, 'http|fetch_send': head, 'http|fetch_read_body': '{"msg":"success"}' })
    const response = await fetch('https://api.test/x', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"a":1}',
    })
    expect(response).toMatchObject({ status: 201, ok: true, statusText: 'Created', headers: head.headers })
    await expect(response.json()).resolves.toEqual({ msg: 'success' })
    await response.cancel()
    expect(invoke.mock.calls).toEqual([
      [
        'http|fetch',
        { clientConfig: { method: 'POST', url: 'https://api.test/x', headers: [['Content-Type', 'application/json']], data: '{"a":1}' } },
      ],
      ['http|fetch_send', { rid: 4 }],
      ['http|fetch_read_body', { rid: 9 }],
      ['http|fetch_cancel', { rid: 9 }],
    ])
  })

  it('sends a GET without headers or body', async () => {
    answer({ 'http|fetch': 4, 'http|fetch_send': head })
    await fetch('https://api.test/news')
    expect(invoke.mock.calls[0]).toEqual([
      'http|fetch',
      { clientConfig: { method: 'GET', url: 'https://api.test/news', headers: [], data: null } },
    ])
  })

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
    [500, false],
  ])('status %i is ok: %s', async (status, ok) => {
    answer({ 'http|fetch': 4, 'http|fetch_send': { ...head, status } })
    await expect(fetch('https://api.test/x')).resolves.toMatchObject({ ok })
  })

  it.each([
    ['the address is refused', 'http|fetch', 'url not allowed on the configured scope'],
    ['the request cannot be sent', 'http|fetch_send', 'Could not connect to server'],
  ])('rejects with the native text when %s', async (_name, cmd, text) => {
    answer({ 'http|fetch': 4, 'http|fetch_send': head, [cmd]: new Error(text) })
    await expect(fetch('https://api.test/x')).rejects.toBe(text)
  })

  it('json() rejects with the parser error for a body that is no JSON, and with the native text for a broken one', async () => {
    answer({ 'http|fetch': 4, 'http|fetch_send': head, 'http|fetch_read_body': '<html>' })
    await expect((await fetch('https://api.test/x')).json()).rejects.toBeInstanceOf(SyntaxError)
    answer({ 'http|fetch': 4, 'http|fetch_send': head, 'http|fetch_read_body': new Error('body exceeds the cap') })
    await expect((await fetch('https://api.test/x')).json()).rejects.toBe('body exceeds the cap')
  })
})

describe('updater', () => {
  it('checks with no arguments and gives null when nothing newer is offered', async () => {
    answer({ 'updater|check': null })
    await expect(check()).resolves.toBeNull()
    expect(invoke.mock.calls).toEqual([['updater|check', {}]])
  })

  it('gives the offer with an install operation bound to its handle', async () => {
    answer({ 'updater|check': { rid: 7, version: '1.0.6', body: '* fix' }, 'updater|download_and_install': null })
    const update = await check()
    expect(update).toEqual({ version: '1.0.6', body: '* fix', downloadAndInstall: expect.any(Function) })
    await update.downloadAndInstall()
    expect(invoke.mock.calls).toEqual([
      ['updater|check', {}],
      ['updater|download_and_install', { rid: 7 }],
    ])
  })

  it.each([
    ['check', { 'updater|check': new Error('the update feed answered with status 404') }, () => check()],
    [
      'download_and_install',
      {
        'updater|check': { rid: 1, version: '2.0.0', body: null },
        'updater|download_and_install': new Error('the update package failed verification: key id differs'),
      },
      async () => (await check()).downloadAndInstall(),
    ],
  ])('passes the rejection text of %s through', async (name, replies, call) => {
    answer(replies)
    await expect(call()).rejects.toBe(replies[`updater|${name}`].message)
  })
})
