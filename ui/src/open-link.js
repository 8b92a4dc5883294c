import { open } from './platform/shell.js'

// Opens an outside address in the default browser. An empty address or "#" does nothing; the opening is
// not waited for and its failure is not shown.
export function openLink(address) {
  if (!address || address === '#') return
  open(address).catch(() => {})
}
