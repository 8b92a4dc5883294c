import { beforeEach, describe, expect, it, vi } from 'vitest'
import { apiCheckUser, apiCheckVersion, apiErrorKey, apiGetNews, apiLogin } from '../src/api.js'
import { apiBaseUrl } from '../src/config.js'
import { fake, httpResponse, resetFakePlatform } from './support/fake-platform.js'

vi.mock('../src/platform/http.js', () => ({ fetch: (...args) => globalThis.__fakePlatform.http.fetch(...args) }))

const failureOf = (promise) =>
  promise.then(
    () => {
      throw new Error('expected a failure')
    },
    (error) => (error instanceof Error ? error.message : error),
  )

let http
beforeEach(() => {
  http = resetFakePlatform({ apiBaseUrl }).http
})

const answer = (body) => () => ({ status: 200, body })

describe('apiErrorKey', () => {
  it.each([
    [500, 'errors.api.serverError'],
    [1000, 'errors.api.accountNotFound'],
    [1001, 'errors.api.invalidCredentials'],
    [1005, 'errors.api.accountNotVerified'],
    [1006, 'errors.api.accountBanned'],
    [2003, 'errors.api.noUpdateRequired'],
    [4000, 'errors.api.directoryNotSelected'],
    [5000, 'errors.api.syncError'],
    [5001, 'errors.api.archiveError'],
    [9999, 'errors.api.openLinkError'],
    ['1001', 'errors.api.invalidCredentials'],
    [0, 'errors.api.unknown,0'],
    [1234, 'errors.api.unknown,1234'],
    [undefined, 'errors.api.unknown,undefined'],
    [null, 'errors.api.unknown,null'],
    ['constructor', 'errors.api.unknown,constructor'],
  ])('%j gives %s', (code, text) => {
    expect(apiErrorKey(code)).toBe(text)
  })
})

describe('requests', () => {
  it.each([
    ['plain values', 'player@example.com', 'secret', 'email=player%40example.com&password=secret'],
    ['& = + % and a blank', 'a b@x', 'p&a=s+s%w d', 'email=a%20b%40x&password=p%26a%3Ds%2Bs%25w%20d'],
    ['the characters left as they are', "A-z_0.9!~*'()", "-_.!~*'()", "email=A-z_0.9!~*'()&password=-_.!~*'()"],
    [
      'Cyrillic letters as UTF-8',
      'тест@почта.рф',
      'пароль',
      'email=%D1%82%D0%B5%D1%81%D1%82%40%D0%BF%D0%BE%D1%87%D1%82%D0%B0.%D1%80%D1%84' +
        '&password=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C',
    ],
    ['blanks only', ' ', '  ', 'email=%20&password=%20%20'],
  ])('the login form encodes %s', async (_name, email, password, body) => {
    http.routes['qz/LauncherLoginAction'] = answer({ msg: 'success', ReturnCode: 0, Return: true })
    await apiLogin(email, password)
    expect(http.requests).toEqual([
      {
        url: `${apiBaseUrl}qz/LauncherLoginAction`,
        path: 'qz/LauncherLoginAction',
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body,
      },
    ])
  })

  it.each([
    ['an installed client', () => apiCheckVersion(true, '1.2.3'), '{"isInstall":true,"version":"1.2.3"}'],
    ['an empty version', () => apiCheckVersion(false, ''), '{"isInstall":false,"version":"0.0.0"}'],
    ['no version', () => apiCheckVersion(false), '{"isInstall":false,"version":"0.0.0"}'],
  ])('the version check sends compact JSON for %s', async (_name, call, body) => {
    http.routes['game/CheckVersion'] = answer({ ReturnCode: 0, msg: 'no update required' })
    await call()
    expect(http.requests).toEqual([
      expect.objectContaining({
        url: `${apiBaseUrl}game/CheckVersion`,
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
      }),
    ])
  })

  it('the launch parameters send Login and Token as JSON, the news a bare GET', async () => {
    http.routes['qz/CheckUser/'] = answer({ msg: 'success', Login: 'Hero', Token: 't"1' })
    http.routes['webApi/GetNews/'] = answer({ msg: 'success', Return: true, news: [] })
    await apiCheckUser('Hero', 't"1')
    await apiGetNews()
    expect(http.requests).toEqual([
      {
        url: `${apiBaseUrl}qz/CheckUser/`,
        path: 'qz/CheckUser/',
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{"Login":"Hero","Token":"t\\"1"}',
      },
      { url: `${apiBaseUrl}webApi/GetNews/`, path: 'webApi/GetNews/', method: 'GET', headers: undefined, body: undefined },
    ])
  })
})

describe('answers', () => {
  it.each([
    [{ msg: 'success', ReturnCode: 0, Return: true, Login: 'Hero', Token: 'tok', Cash: 12 }, { login: 'Hero', token: 'tok', cash: 12 }],
    [{ msg: 'success', ReturnCode: 0, Return: true }, { login: undefined, token: undefined, cash: undefined }],
    [{ msg: 'success', ReturnCode: 1001, Return: true }, 'errors.api.invalidCredentials'],
    [{ msg: 'error', ReturnCode: 0, Return: true }, 'errors.api.unknown,0'],
    [{ msg: 'success', ReturnCode: 0, Return: 'true' }, 'errors.api.unknown,0'],
    [{ msg: 'success', ReturnCode: '0', Return: true }, 'errors.api.unknown,0'],
    [{ msg: 'fail', ReturnCode: 1234, Return: false }, 'errors.api.unknown,1234'],
    [{ msg: 'fail', Return: false }, 'errors.api.unknown,undefined'],
    [{ msg: 'fail', ReturnCode: null }, 'errors.api.unknown,null'],
  ])('login answer %j gives %j', async (body, expected) => {
    http.routes['qz/LauncherLoginAction'] = answer(body)
    if (typeof expected === 'string') await expect(failureOf(apiLogin('a', 'b'))).resolves.toBe(expected)
    else await expect(apiLogin('a', 'b')).resolves.toEqual(expected)
  })

  it.each([
    [{ ReturnCode: 0, msg: 'no update required' }, { action: 'play', messageKey: 'app.updateComplete' }],
    [{ ReturnCode: 0, msg: 'success install' }, { action: 'install', messageKey: 'app.versionStatus.installRequired' }],
    [
      { ReturnCode: 0, msg: 'success', version: '1.4.0' },
      { action: 'update', messageKey: 'app.versionStatus.updateAvailable', newVersion: '1.4.0' },
    ],
    [
      { ReturnCode: 2003, msg: 'success', version: '2.0' },
      { action: 'update', messageKey: 'app.versionStatus.updateAvailable', newVersion: '2.0' },
    ],
    [{ ReturnCode: 2003, msg: 'no update required', Return: false }, { action: 'play', messageKey: 'app.updateComplete' }],
    [{ ReturnCode: 0, msg: 'Success' }, 'errors.api.unknownResponse'],
    [{ ReturnCode: 0 }, 'errors.api.unknownResponse'],
    [{ ReturnCode: 2003, msg: 'constructor' }, 'errors.api.unknownResponse'],
    [{ ReturnCode: '0', msg: 'success' }, 'errors.api.unknown,0'],
    [{ ReturnCode: 500, msg: 'success' }, 'errors.api.serverError'],
    [{ ReturnCode: 4000, msg: 'no update required' }, 'errors.api.directoryNotSelected'],
  ])('version answer %j gives %j', async (body, expected) => {
    http.routes['game/CheckVersion'] = answer(body)
    if (typeof expected === 'string') await expect(failureOf(apiCheckVersion(true, '1'))).resolves.toBe(expected)
    else await expect(apiCheckVersion(true, '1')).resolves.toEqual(expected)
  })

  it.each([
    [{ msg: 'success', Login: 'Hero', Token: 'tok', loginIp: '10.0.0.1', ReturnCode: 7 }, 'whole answer'],
    [{ msg: 'success', Login: 'hero', Token: 'tok', ReturnCode: 0 }, 'errors.api.unknown,0'],
    [{ msg: 'success', Login: 'Hero', Token: 'other', ReturnCode: 0 }, 'errors.api.unknown,0'],
    [{ msg: 'success', Login: 'Hero', ReturnCode: 1000 }, 'errors.api.accountNotFound'],
    [{ msg: 'banned', Login: 'Hero', Token: 'tok', ReturnCode: 1006 }, 'errors.api.accountBanned'],
  ])('launch-parameter answer %j gives %s', async (body, expected) => {
    http.routes['qz/CheckUser/'] = answer(body)
    if (expected === 'whole answer') await expect(apiCheckUser('Hero', 'tok')).resolves.toEqual(body)
    else await expect(failureOf(apiCheckUser('Hero', 'tok'))).resolves.toBe(expected)
  })

  it.each([
    [{ msg: 'success', Return: true, news: [{ id: 3 }] }, [{ id: 3 }]],
    [{ msg: 'success', Return: true }, undefined],
    [{ msg: 'success', Return: true, news: [] }, []],
    [{ msg: 'success', Return: false, ReturnCode: 5000 }, 'errors.api.syncError'],
    [{ msg: 'fail', Return: true, ReturnCode: 9999 }, 'errors.api.openLinkError'],
  ])('news answer %j gives %j', async (body, expected) => {
    http.routes['webApi/GetNews/'] = answer(body)
    if (typeof expected === 'string') await expect(failureOf(apiGetNews())).resolves.toBe(expected)
    else await expect(apiGetNews()).resolves.toEqual(expected)
  })
})

const requests = [
  ['login', 'qz/LauncherLoginAction', () => apiLogin('a', 'b'), 'errors.api.networkErrorLogin'],
  ['version check', 'game/CheckVersion', () => apiCheckVersion(true, '1'), 'errors.api.networkErrorVersion'],
  ['launch parameters', 'qz/CheckUser/', () => apiCheckUser('a', 'b'), 'errors.api.networkErrorLaunchParams'],
  ['news', 'webApi/GetNews/', () => apiGetNews(), 'errors.api.networkErrorNews'],
]

describe.each(requests)('%s failures', (_name, path, call, networkKey) => {
  it.each([301, 404, 500, 503])('status %i gives the network key without reading the body', async (status) => {
    const response = httpResponse(status, { msg: 'success', ReturnCode: 0, Return: true })
    http.routes[path] = () => response
    await expect(failureOf(call())).resolves.toBe(networkKey)
    expect(response.text).not.toHaveBeenCalled()
    expect(response.json).not.toHaveBeenCalled()
    expect(response.cancel).toHaveBeenCalledTimes(1)
  })

  it('a request that cannot be sent gives the network key', async () => {
    http.routes[path] = () => {
      throw 'address not allowed by the HTTP scope'
    }
    await expect(failureOf(call())).resolves.toBe(networkKey)
  })

  it('a body that is no JSON rejects with the parser error unchanged', async () => {
    http.routes[path] = () => ({ status: 200, body: '<html>Bad gateway</html>' })
    const parserError = (() => {
      try {
        JSON.parse('<html>Bad gateway</html>')
      } catch (error) {
        return error
      }
    })()
    const error = await call().catch((failure) => failure)
    expect(error).toBeInstanceOf(SyntaxError)
    expect(error.message).toBe(parserError.message)
  })

  it('a body that breaks off rejects with the reader text unchanged', async () => {
    const response = httpResponse(200, '')
    response.json = vi.fn(async () => {
      throw 'body ended early'
    })
    http.routes[path] = () => response
    await expect(call()).rejects.toBe('body ended early')
  })

  it('a JSON null answer is a failure with an unknown code', async () => {
    http.routes[path] = () => ({ status: 200, body: 'null' })
    await expect(failureOf(call())).resolves.toBe('errors.api.unknown,undefined')
  })
})

it('each request sends exactly one request', async () => {
  for (const [, path] of requests) http.routes[path] = () => ({ status: 500, body: '' })
  for (const [, , call] of requests) await call().catch(() => {})
  expect(fake().http.requests.map((request) => request.path)).toEqual(requests.map(([, path]) => path))
})
