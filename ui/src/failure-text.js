// Failures reach the page as Error objects (the API client's message keys, parser errors) or as plain
// rejection texts of the native side; the screens show them as one text.
export function failureText(error) {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return error === undefined || error === null ? '' : String(error)
}

// A failure text is a message key, optionally followed by a comma and a detail that fills the
// message's one placeholder. Only the first comma separates them.
export function splitFailure(text) {
  const comma = text.indexOf(',')
  const key = comma < 0 ? text : text.slice(0, comma)
  const detail = comma < 0 ? '' : text.slice(comma + 1)
  return { key: key === '' ? 'errors.launcher.unknown' : key, detail }
}
