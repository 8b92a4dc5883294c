import { apiBaseUrl } from './config.js'
import { fetch } from './platform/http.js'

// The game server's API. Every failure rejects with an Error whose message is a failure text: a key of
// "errors.api", or "errors.api.unknown," followed by the server's result code. A body that breaks off or
// is not JSON rejects with the reader's own error.

const resultCodeKeys = new Map([
  ['500', 'errors.api.serverError'],
  ['1000', 'errors.api.accountNotFound'],
  ['1001', 'errors.api.invalidCredentials'],
  ['1005', 'errors.api.accountNotVerified'],
  ['1006', 'errors.api.accountBanned'],
  ['2003', 'errors.api.noUpdateRequired'],
  ['4000', 'errors.api.directoryNotSelected'],
  ['5000', 'errors.api.syncError'],
  ['5001', 'errors.api.archiveError'],
  ['9999', 'errors.api.openLinkError'],
])

export function apiErrorKey(code) {
  const text = String(code)
  return resultCodeKeys.get(text) ?? `errors.api.unknown,${text}`
}

const versionResults = new Map([
  ['no update required', { action: 'play', messageKey: 'app.updateComplete' }],
  ['success install', { action: 'install', messageKey: 'app.versionStatus.installRequired' }],
  ['success', { action: 'update', messageKey: 'app.versionStatus.updateAvailable' }],
])

// One request: a failure to send it or a status outside 200..299 gives the request's network key.
async function request(path, networkKey, init) {
  let response
  try {
    response = await fetch(apiBaseUrl + path, init)
  } catch {
    throw new Error(networkKey)
  }
  if (!response.ok) {
    response.cancel().catch(() => {})
    throw new Error(networkKey)
  }
  return (await response.json()) ?? {}
}

const jsonPost = (value) => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(value),
})

export async function apiLogin(email, password) {
  const answer = await request('qz/LauncherLoginAction', 'errors.api.networkErrorLogin', {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: `email=${encodeURIComponent(email)}&password=${encodeURIComponent(password)}`,
  })
  if (answer.msg === 'success' && answer.ReturnCode === 0 && answer.Return === true) {
    return { login: answer.Login, token: answer.Token, cash: answer.Cash }
  }
  throw new Error(apiErrorKey(answer.ReturnCode))
}

export async function apiCheckVersion(isInstall, version) {
  const answer = await request(
    'game/CheckVersion',
    'errors.api.networkErrorVersion',
    jsonPost({ isInstall, version: version || '0.0.0' }),
  )
  if (answer.ReturnCode !== 0 && answer.ReturnCode !== 2003) throw new Error(apiErrorKey(answer.ReturnCode))
  const result = typeof answer.msg === 'string' ? versionResults.get(answer.msg) : undefined
  if (!result) throw new Error('errors.api.unknownResponse')
  return result.action === 'update' ? { ...result, newVersion: answer.version } : { ...result }
}

export async function apiCheckUser(login, token) {
  const answer = await request(
    'qz/CheckUser/',
    'errors.api.networkErrorLaunchParams',
    jsonPost({ Login: login, Token: token }),
  )
  if (answer.msg === 'success' && answer.Token === token && answer.Login === login) return answer
  throw new Error(apiErrorKey(answer.ReturnCode))
}

export async function apiGetNews() {
  const answer = await request('webApi/GetNews/', 'errors.api.networkErrorNews', { method: 'GET' })
  if (answer.msg === 'success' && answer.Return === true) return answer.news
  throw new Error(apiErrorKey(answer.ReturnCode))
}
