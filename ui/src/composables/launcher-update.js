import { failureText } from '../failure-text.js'
import { check } from '../platform/updater.js'

// The launcher's own update: the check at start, which leaves an offer for the main screen, and the
// download and install the player agrees to. A successful install ends the launcher inside the
// self-updater; only a failure comes back.
export function useLauncherUpdate({ updateOffer, showUpdateModal }, { busy, statusLine }) {
  const { isBusy, startBusy, endBusy } = busy
  const { setStatus, showError } = statusLine

  async function checkForUpdate() {
    if (isBusy.value) return
    try {
      const update = await check()
      if (update) {
        updateOffer.value = update
        showUpdateModal.value = true
      }
    } catch (error) {
      console.error('[Updater] Failed to check for updates:', failureText(error))
    }
  }

  async function installUpdate() {
    showUpdateModal.value = false
    const downloadAndInstall = updateOffer.value?.downloadAndInstall
    if (!downloadAndInstall) return
    startBusy('updating')
    setStatus('updateModal.updatingLauncher')
    try {
      await downloadAndInstall()
    } catch (error) {
      console.error('[Updater] Failed to install update:', failureText(error))
      showError('errors.launcher.updateLauncher')
      endBusy()
    }
  }

  return { checkForUpdate, installUpdate }
}
