// A CSS url() value for an address, quoted, with the characters that would end the quoted text escaped.
export function cssUrl(address) {
  return `url("${String(address).replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`
}
