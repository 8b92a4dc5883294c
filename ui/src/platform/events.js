import { invoke } from './invoke.js'

// Native -> page events. Handlers are kept here under numeric ids; the native side is told about each id
// through "event|listen" and delivers an event by evaluating window.__LAUNCHER_EVENTS__.emit(event, payload).

const handlers = new Map()
let nextId = 1

function emit(event, payload) {
  for (const [, entry] of [...handlers]) {
    if (entry.event !== event) continue
    try {
      entry.handler({ event, payload })
    } catch (error) {
      console.error(`Handler of "${event}" failed:`, error)
    }
  }
}

if (globalThis.window) {
  window.__LAUNCHER_EVENTS__ = { emit }
}

export async function unlisten(event, id) {
  handlers.delete(id)
  await invoke('event|unlisten', { event, handler: id })
}

export async function listen(event, handler) {
  const id = nextId++
  handlers.set(id, { event, handler })
  try {
    await invoke('event|listen', { event, handler: id })
  } catch (error) {
    handlers.delete(id)
    throw error
  }
  return () => unlisten(event, id)
}
