import { apiLogin } from './api.js'
import { failureText } from './failure-text.js'
import { loadSavedAccounts, readSavedPassword } from './saved-accounts.js'
import { getSettingsStore } from './settings-store.js'

// The login at start: the account that `lastUsedAccount` names, when it is still saved, logs in with its
// saved password; `onAttempt` runs just before. Gives the signed-in account, or null when there is no
// such account or the login fails; a failure goes to the console only.
export async function autoLogin(onAttempt) {
  try {
    const store = await getSettingsStore()
    const lastUsedAccount = await store.get('lastUsedAccount')
    const accounts = await loadSavedAccounts()
    if (typeof lastUsedAccount !== 'string' || !accounts.includes(lastUsedAccount)) return null
    onAttempt()
    const password = await readSavedPassword(lastUsedAccount)
    return await apiLogin(lastUsedAccount, password)
  } catch (error) {
    console.error('Auto-login failed:', failureText(error))
    return null
  }
}
