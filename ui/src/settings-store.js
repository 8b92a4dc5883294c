import { load } from './platform/store.js'

const fileName = '.settings.dat'

let openStore = null
let pendingLoad = null

// The one open settings store. Callers that ask while it loads share that load; a failed load is not
// remembered, so the next call tries again.
export function getSettingsStore() {
  if (openStore) return Promise.resolve(openStore)
  if (pendingLoad) return pendingLoad
  console.log('Loading store using official load() method...')
  pendingLoad = load(fileName)
    .then(
      (store) => {
        console.log('Store loaded successfully.')
        openStore = store
        return store
      },
      (error) => {
        console.error('Failed to load store:', error)
        throw error
      },
    )
    .finally(() => {
      pendingLoad = null
    })
  return pendingLoad
}

// An absent key, null and an empty text all read as the fallback.
export function settingOr(value, fallback) {
  return value === undefined || value === null || value === '' ? fallback : value
}

// One change of the settings: each key set in the given order, then one save of the file.
export async function saveSettings(values) {
  const store = await getSettingsStore()
  for (const [key, value] of Object.entries(values)) {
    await store.set(key, value)
  }
  await store.save()
}
