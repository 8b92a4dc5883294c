import { invoke } from './invoke.js'

// The four commands of the launcher's back end. Each rejects with the back end's plain rejection text.

export function checkForUpdates(gameDirectory, clientVersion, isChecking) {
  return invoke('check_for_updates', { gameDirectory, clientVersion, isChecking })
}

export function launchGame(gamePath, args) {
  return invoke('launch_game', { gamePath, args })
}

export function isFileExist(path) {
  return invoke('is_file_exist', { path })
}

export function uninstallGame(gameDirectory) {
  return invoke('uninstall_game', { gameDirectory })
}
