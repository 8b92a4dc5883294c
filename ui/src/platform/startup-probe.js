import { invoke } from './invoke.js'

// Demo and test builds only (their page build sets VITE_STARTUP_PROBE): tells the launcher's start-up
// benchmark that a screen is on show, once the frame that shows it is being drawn. Other builds carry
// none of this: the condition is fixed when the page is built.
export function reportShown(screen) {
  if (import.meta.env.VITE_STARTUP_PROBE !== '1') return
  requestAnimationFrame(() => {
    invoke('startup_probe|shown', { screen }).catch(() => {})
  })
}
