import { invoke } from './invoke.js'

// The native folder picker. Resolves with the chosen folder, or null when the picker was cancelled.
export function pickFolder({ title, defaultPath = null }) {
  return invoke('dialog|open', { options: { title, defaultPath, directory: true, multiple: false } })
}
