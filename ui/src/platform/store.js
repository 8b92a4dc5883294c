import { invoke } from './invoke.js'

// A key-value store file in the launcher's data folder. The native side keeps the open file under a
// resource id; every call rejects with a plain text.
class Store {
  constructor(rid) {
    this.rid = rid
  }

  // The stored JSON value, or undefined when the key is absent.
  async get(key) {
    const [value, exists] = await invoke('store|get', { rid: this.rid, key })
    return exists ? value : undefined
  }

  async set(key, value) {
    await invoke('store|set', { rid: this.rid, key, value })
  }

  async save() {
    await invoke('store|save', { rid: this.rid })
  }
}

export async function load(path) {
  return new Store(await invoke('store|load', { path }))
}
