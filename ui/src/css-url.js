// A CSS url() value for an address: quoted, with quotes and backslashes escaped; line breaks, which the
// address parser drops anyway, are left out.
export function cssUrl(address) {
  const quoted = String(address)
    .replace(/[\n\r\f]/g, '')
    .replace(/["\\]/g, (c) => `\\${c}`)
  return `url("${quoted}")`
}
