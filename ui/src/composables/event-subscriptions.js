import { getCurrentScope, onScopeDispose } from 'vue'
import { listen } from '../platform/events.js'

// Subscriptions to native events that last until `stop` is called or the calling component is unmounted:
// then every subscription is ended, also one whose registration was still under way.
export function useEventSubscriptions() {
  const stops = []
  let active = true

  const end = (unlisten, event) =>
    unlisten().catch((error) => console.error(`Failed to stop listening for ${event}:`, error))

  function stop() {
    active = false
    for (const [unlisten, event] of stops.splice(0)) end(unlisten, event)
  }

  if (getCurrentScope()) onScopeDispose(stop)

  // Resolves once the native side has registered the handler; a failed registration is logged.
  async function subscribe(event, handler) {
    let unlisten
    try {
      unlisten = await listen(event, handler)
    } catch (error) {
      console.error(`Failed to listen for ${event}:`, error)
      return
    }
    if (active) stops.push([unlisten, event])
    else end(unlisten, event)
  }

  return { subscribe, stop }
}
