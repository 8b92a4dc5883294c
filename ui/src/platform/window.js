import { invoke } from './invoke.js'
import { WINDOW_RESIZED } from './event-names.js'
import { listen } from './events.js'

// Operations on the launcher's one window, "main".
const main = { label: 'main' }

export function minimize() {
  return invoke('window|minimize', main)
}

export function toggleMaximize() {
  return invoke('window|toggle_maximize', main)
}

export function close() {
  return invoke('window|close', main)
}

export function isMaximized() {
  return invoke('window|is_maximized', main)
}

// Calls the handler with {width, height, maximized} after every change of the window's size or maximised
// state. Resolves with the function that ends the subscription.
export function onResized(handler) {
  return listen(WINDOW_RESIZED, ({ payload }) => handler(payload))
}
