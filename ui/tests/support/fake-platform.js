import { vi } from 'vitest'

// In-memory stand-ins for the native plugins and back-end commands. The mocked platform modules
// (vi.mock in each test file) delegate to the current fake, which resetFakePlatform() replaces; it lives on
// globalThis so that a test that re-imports its modules still meets the same fake.

export function fake() {
  return globalThis.__fakePlatform
}

const clone = (value) => (value === undefined ? undefined : structuredClone(value))

// The one store object lives as long as the test file, since the settings accessor keeps the store it
// opened; every reset empties it.
function resetStore() {
  const store = (globalThis.__fakeStore ??= {})
  Object.assign(store, {
    data: {},
    // what the last successful save wrote to the file
    file: {},
    calls: [],
    // a text here makes that operation reject with it
    fail: {},
    async get(key) {
      store.calls.push(['get', key])
      if (store.fail.get) throw store.fail.get
      return clone(store.data[key])
    },
    async set(key, value) {
      store.calls.push(['set', key, clone(value)])
      if (store.fail.set) throw store.fail.set
      store.data[key] = clone(value)
    },
    async save() {
      store.calls.push(['save'])
      if (store.fail.save) throw store.fail.save
      store.file = clone(store.data)
    },
  })
  return store
}

function createKeyring() {
  const keyring = { items: new Map(), unreachable: false }
  const reachable = () => {
    if (keyring.unreachable) throw 'Secret Service is not available'
  }
  keyring.setPassword = vi.fn(async (account, password) => {
    reachable()
    keyring.items.set(account, password)
    return null
  })
  keyring.getPassword = vi.fn(async (account) => {
    reachable()
    return keyring.items.get(account) ?? null
  })
  keyring.deletePassword = vi.fn(async (account) => {
    reachable()
    keyring.items.delete(account)
    return null
  })
  return keyring
}

// A response as platform/http.js gives it; a text body is sent as it is, anything else as JSON.
export function httpResponse(status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body)
  return {
    status,
    ok: status >= 200 && status <= 299,
    statusText: '',
    headers: [],
    text: vi.fn(async () => text),
    json: vi.fn(async () => JSON.parse(text)),
    cancel: vi.fn(async () => null),
  }
}

// HTTP: routes by the address's path after the API base; a route gives {status, body}, a response,
// or a promise of either, and a route that throws fails the sending.
function createHttp(apiBaseUrl) {
  const http = { routes: {}, requests: [] }
  http.fetch = vi.fn(async (url, init = {}) => {
    const path = url.startsWith(apiBaseUrl) ? url.slice(apiBaseUrl.length) : url
    const request = { url, path, method: init.method, headers: init.headers, body: init.body }
    http.requests.push(request)
    const route = http.routes[path]
    if (!route) throw `no route for ${url}`
    const answer = await route(request)
    return 'json' in answer ? answer : httpResponse(answer.status ?? 200, answer.body)
  })
  http.requestsTo = (path) => http.requests.filter((request) => request.path === path)
  return http
}

function createEvents() {
  const events = { handlers: [], order: [] }
  events.listen = vi.fn(async (event, handler) => {
    const entry = { event, handler }
    events.handlers.push(entry)
    events.order.push(event)
    return vi.fn(async () => {
      events.handlers = events.handlers.filter((candidate) => candidate !== entry)
    })
  })
  events.emit = (event, payload) => {
    for (const entry of events.handlers.filter((candidate) => candidate.event === event)) {
      entry.handler({ event, payload })
    }
  }
  return events
}

export function resetFakePlatform({ apiBaseUrl = '' } = {}) {
  const store = resetStore()
  globalThis.__fakePlatform = {
    store,
    loadStore: vi.fn(async () => store),
    keyring: createKeyring(),
    http: createHttp(apiBaseUrl),
    events: createEvents(),
    locale: vi.fn(async () => 'en-US'),
    commands: {
      checkForUpdates: vi.fn(async () => 'ok'),
      launchGame: vi.fn(async () => null),
      isFileExist: vi.fn(async () => true),
      uninstallGame: vi.fn(async () => null),
    },
    minimize: vi.fn(async () => null),
    // the launcher's self-updater: no newer version unless a test offers one
    updater: { check: vi.fn(async () => null) },
    pathSep: '/',
  }
  return globalThis.__fakePlatform
}

// A promise with its resolve and reject at hand, for holding a step of a flow open.
export function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}
