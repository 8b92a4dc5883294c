import { invoke } from './invoke.js'

// Opens an address in the default browser (the native side takes mailto:, tel:, http: and https: only).
export function open(address) {
  return invoke('shell|open', { path: address })
}
