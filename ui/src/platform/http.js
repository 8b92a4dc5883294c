import { invoke } from './invoke.js'

// HTTP requests made by the native client (the page's own fetch cannot reach the API). Resolves once the
// response head has arrived; rejects with a plain text when the request is refused or cannot be sent.
// The body is read on demand; a response whose body is not wanted is let go with cancel().
export async function fetch(url, { method = 'GET', headers = {}, body = null } = {}) {
  const rid = await invoke('http|fetch', {
    clientConfig: { method, url, headers: Object.entries(headers), data: body },
  })
  const head = await invoke('http|fetch_send', { rid })
  const bodyRid = head.rid ?? rid
  const text = () => invoke('http|fetch_read_body', { rid: bodyRid })
  return {
    status: head.status,
    ok: head.status >= 200 && head.status <= 299,
    statusText: head.statusText,
    url: head.url,
    headers: head.headers,
    text,
    json: async () => JSON.parse(await text()),
    cancel: () => invoke('http|fetch_cancel', { rid: bodyRid }),
  }
}
