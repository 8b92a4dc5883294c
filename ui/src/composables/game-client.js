import { useI18n } from 'vue-i18n'
import { apiCheckUser, apiCheckVersion } from '../api.js'
import { failureText } from '../failure-text.js'
import { launchArguments } from '../launch-arguments.js'
import { checkForUpdates, isFileExist, launchGame as startGame, uninstallGame } from '../platform/commands.js'
import * as events from '../platform/event-names.js'
import { separator } from '../platform/path.js'
import { minimize } from '../platform/window.js'
import { getSettingsStore, saveSettings, settingOr } from '../settings-store.js'
import { useEventSubscriptions } from './event-subscriptions.js'

const gameFolderName = 'Velmorra'
const gameExecutable = 'Tessaride.exe'

// The game client's flows on the launcher state that the caller holds: the game settings read after a
// login, the version check that chooses the main action, the main button, install, update, repair,
// uninstall, the game start and the game language; and the back-end events that report a run of
// check_for_updates, from subscribeToBackend on until `stop` or the caller's end.
export function useGameClient(state, { busy, statusLine }) {
  const { userData, gameDirectory, gameVersion, gameLanguage, mainAction, buttonProgress } = state
  const { showInstallModal, showSettingsModal, showConfirmModal, confirmRequest } = state
  const { isBusy, startBusy, endBusy } = busy
  const { setStatus, setError, showError, clearError, showBackendStatus } = statusLine
  const { t } = useI18n()
  const { subscribe, stop } = useEventSubscriptions()

  const gameExecutablePath = () => gameDirectory.value + separator() + gameExecutable

  // Gives whether the settings could be read; without them the version check does not run.
  async function readSettings() {
    try {
      const store = await getSettingsStore()
      gameDirectory.value = settingOr(await store.get('gameDirectory'), '')
      gameVersion.value = settingOr(await store.get('gameVersion'), '0.0.0')
      gameLanguage.value = settingOr(await store.get('gameLanguage'), 'en')
      return true
    } catch (error) {
      showError('errors.launcher.storeInit')
      console.error('Store initialization failed:', error)
      return false
    }
  }

  async function checkGameVersion() {
    setStatus('app.versionCheck')
    startBusy('checking')
    try {
      let present = false
      if (gameDirectory.value !== '') {
        try {
          present = await isFileExist(gameExecutablePath())
        } catch {
          setError('')
          mainAction.value = 'play'
          return
        }
      }
      try {
        const result = await apiCheckVersion(present, gameVersion.value)
        mainAction.value = result.action
        setStatus(result.messageKey)
      } catch (error) {
        setError(failureText(error))
        mainAction.value = 'play'
      }
    } finally {
      endBusy()
    }
  }

  async function onMainButton() {
    if (isBusy.value) return
    clearError()
    if (mainAction.value === 'install') showInstallModal.value = true
    else if (mainAction.value === 'play') await launchGame()
    else runGameUpdate(false)
  }

  async function confirmInstall(folder) {
    showInstallModal.value = false
    gameDirectory.value = folder + separator() + gameFolderName
    try {
      await saveSettings({ gameDirectory: gameDirectory.value })
    } catch (error) {
      showError('errors.launcher.savePath')
      console.error('Failed to save game directory:', error)
      return
    }
    runGameUpdate(false)
  }

  // The run ends with the update_complete event, or here when the command rejects.
  function runGameUpdate(repair) {
    if (gameDirectory.value === '') {
      showError('app.noGamePath')
      showInstallModal.value = true
      return
    }
    const isChecking = repair || mainAction.value === 'update'
    buttonProgress.value = 0
    if (repair) {
      startBusy('repairing')
      setStatus('app.status.hashing')
    } else {
      startBusy(mainAction.value === 'install' ? 'installing' : 'updating')
      setStatus('app.checkingUpdates')
    }
    checkForUpdates(gameDirectory.value, gameVersion.value, isChecking).catch((error) => {
      setError(`errors.launcher.update,${failureText(error)}`)
      endBusy()
    })
  }

  function repair() {
    showSettingsModal.value = false
    if (gameDirectory.value === '') {
      showError('errors.launcher.noPathToFix')
      return
    }
    runGameUpdate(true)
  }

  // The uninstall runs once the player confirms it.
  function requestUninstall() {
    showSettingsModal.value = false
    confirmRequest.value = {
      title: t('confirmModal.uninstallTitle'),
      message: t('confirmModal.uninstallMessage'),
      onConfirm: runUninstall,
    }
    showConfirmModal.value = true
  }

  async function runUninstall() {
    startBusy('uninstalling')
    setStatus('app.uninstalling')
    try {
      await uninstallGame(gameDirectory.value)
      await saveSettings({ gameDirectory: null, gameVersion: null })
      gameDirectory.value = ''
      gameVersion.value = '0.0.0'
      mainAction.value = 'install'
      setStatus('app.uninstalled')
    } catch (error) {
      setError(`errors.launcher.uninstall,${failureText(error)}`)
    } finally {
      endBusy()
    }
  }

  async function launchGame() {
    startBusy('launching')
    setStatus('app.launching')
    try {
      let answer
      try {
        answer = await apiCheckUser(userData.value?.login, userData.value?.token)
      } catch (error) {
        setError(failureText(error))
        return
      }
      try {
        await startGame(gameDirectory.value, launchArguments(answer, gameLanguage.value))
        await minimize()
      } catch (error) {
        setError(`errors.launcher.launch,${failureText(error)}`)
      }
    } finally {
      endBusy()
    }
  }

  async function setGameLanguage(language) {
    gameLanguage.value = language
    try {
      await saveSettings({ gameLanguage: language })
    } catch (error) {
      showError('errors.launcher.saveLang')
      console.error('Failed to save language:', error)
    }
  }

  function onProgress(statusKey, params) {
    return ({ payload }) => {
      setStatus(statusKey, params?.(payload))
      buttonProgress.value = payload?.progress
    }
  }

  const downloadSpeed = (payload) => ({ speed: (payload?.speed / 1024 / 1024).toFixed(2) })

  async function onUpdateComplete({ payload }) {
    gameVersion.value = payload
    let saved = true
    try {
      await saveSettings({ gameVersion: payload })
    } catch (error) {
      saved = false
      console.error('Failed to save game version:', error)
    }
    endBusy()
    setStatus('app.updateComplete')
    if (!saved) showError('errors.launcher.saveVersion')
    buttonProgress.value = 100
    mainAction.value = 'play'
    setTimeout(() => {
      buttonProgress.value = 0
    }, 2000)
  }

  // The five events, each registered before the next.
  async function subscribeToBackend() {
    await subscribe(events.UPDATE_STATUS, ({ payload }) => showBackendStatus(payload))
    await subscribe(events.HASHING_PROGRESS, onProgress('app.status.hashing'))
    await subscribe(events.DOWNLOAD_PROGRESS, onProgress('app.status.downloading', downloadSpeed))
    await subscribe(events.UNZIP_PROGRESS, onProgress('app.status.unzipping'))
    await subscribe(events.UPDATE_COMPLETE, onUpdateComplete)
  }

  return {
    readSettings,
    checkGameVersion,
    onMainButton,
    confirmInstall,
    repair,
    requestUninstall,
    setGameLanguage,
    subscribeToBackend,
    stop,
  }
}
