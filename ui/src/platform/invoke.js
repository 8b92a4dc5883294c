// Page -> native calls. The native side registers the script message handler "ipc" with a reply: each
// message is one JSON text {cmd, args}; the reply resolves with a JSON text or rejects with an Error
// whose message is the plain rejection text, which callers receive as a string.

function replyHandler() {
  return globalThis.window?.webkit?.messageHandlers?.ipc
}

function rejectionText(error) {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

export async function invoke(cmd, args = {}) {
  const handler = replyHandler()
  if (!handler) throw 'bridge unavailable'
  let reply
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }))
  } catch (error) {
    throw rejectionText(error)
  }
  try {
    return JSON.parse(reply)
  } catch (error) {
    throw rejectionText(error)
  }
}
