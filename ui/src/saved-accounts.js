import { deletePassword, getPassword, setPassword } from './platform/credentials.js'
import { getSettingsStore } from './settings-store.js'

// Saved accounts: `savedAccounts` holds up to three entries {email}, oldest first; each password lives in
// the user's protected storage under the e-mail address, never in the settings file. An entry written by
// an older launcher may still carry its password in the file: it is moved on the next read. While the
// protected storage cannot be reached such an entry keeps its password in the file and keeps working.

const maxAccounts = 3

async function readEntries(store) {
  const value = await store.get('savedAccounts')
  if (!Array.isArray(value)) return []
  return value.filter((entry) => entry !== null && typeof entry === 'object' && typeof entry.email === 'string')
}

// Moves every password still found in the file into the protected storage and writes the list back when
// any entry changed. Gives the entries as they now stand in the store.
async function migratedEntries(store) {
  const entries = await readEntries(store)
  let changed = false
  const result = []
  for (const entry of entries) {
    if (typeof entry.password !== 'string') {
      result.push(entry)
      continue
    }
    try {
      await setPassword(entry.email, entry.password)
    } catch (error) {
      console.error('Could not move a saved password into protected storage:', error)
      result.push(entry)
      continue
    }
    const { password: _moved, ...rest } = entry
    result.push(rest)
    changed = true
  }
  if (changed) {
    await store.set('savedAccounts', result)
    await store.save()
  }
  return result
}

export async function loadSavedAccounts() {
  const store = await getSettingsStore()
  return (await migratedEntries(store)).map((entry) => entry.email)
}

export async function readSavedPassword(email) {
  const store = await getSettingsStore()
  const entry = (await readEntries(store)).find((candidate) => candidate.email === email)
  if (entry && typeof entry.password === 'string') return entry.password
  const password = await getPassword(email)
  if (typeof password !== 'string') throw new Error('No password is saved for this account.')
  return password
}

// The remember rule: an address already saved gets its new password and keeps its place; a new address
// is appended, dropping the oldest entry (and its password) when three or more are saved. The address
// becomes `lastUsedAccount`.
export async function rememberAccount(email, password) {
  const store = await getSettingsStore()
  let entries = await migratedEntries(store)
  await setPassword(email, password)
  const index = entries.findIndex((entry) => entry.email === email)
  if (index >= 0) {
    entries = entries.map((entry, i) => (i === index ? { email } : entry))
  } else {
    if (entries.length >= maxAccounts) {
      const [oldest, ...rest] = entries
      await deletePassword(oldest.email)
      entries = rest
    }
    entries = [...entries, { email }]
  }
  await store.set('savedAccounts', entries)
  await store.set('lastUsedAccount', email)
  await store.save()
}

// Deletes every entry with this address and its password; `lastUsedAccount` becomes null when it named it.
// The password goes first: when the protected storage fails, the list is left untouched (also in the
// store's memory, which the next save of any setting writes), so no password is left with no entry.
export async function forgetAccount(email) {
  const store = await getSettingsStore()
  const remaining = (await readEntries(store)).filter((entry) => entry.email !== email)
  await deletePassword(email)
  await store.set('savedAccounts', remaining)
  if ((await store.get('lastUsedAccount')) === email) {
    await store.set('lastUsedAccount', null)
  }
  await store.save()
}
