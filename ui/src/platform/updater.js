import { invoke } from './invoke.js'

// The launcher's self-updater. check() gives null when the feed offers nothing newer, else the update:
// its version, its release notes (null when the feed has none) and the operation that downloads,
// verifies and installs it. A successful install ends the launcher, so that promise never settles then.
export async function check() {
  const update = await invoke('updater|check', {})
  if (update === null) return null
  const { rid, version, body } = update
  return { version, body, downloadAndInstall: () => invoke('updater|download_and_install', { rid }) }
}
