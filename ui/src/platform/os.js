import { invoke } from './invoke.js'

// The operating system's preferred language as a BCP 47 text ("ru-RU", "en"), or null when it has none.
export function locale() {
  return invoke('os|locale', {})
}
