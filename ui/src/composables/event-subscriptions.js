import { onUnmounted } from 'vue'
import { listen } from '../platform/events.js'

// Subscriptions to native events that last as long as the calling component: when it is unmounted every
// subscription is ended, also one whose registration was still under way.
export function useEventSubscriptions() {
  const stops = []
  let active = true

  const stop = (end, event) =>
    end().catch((error) => console.error(`Failed to stop listening for ${event}:`, error))

  onUnmounted(() => {
    active = false
    for (const [end, event] of stops.splice(0)) stop(end, event)
  })

  // Resolves once the native side has registered the handler; a failed registration is logged.
  async function subscribe(event, handler) {
    let end
    try {
      end = await listen(event, handler)
    } catch (error) {
      console.error(`Failed to listen for ${event}:`, error)
      return
    }
    if (active) stops.push([end, event])
    else stop(end, event)
  }

  return { subscribe }
}
