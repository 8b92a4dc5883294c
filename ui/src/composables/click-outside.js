import { getCurrentScope, onScopeDispose, toValue } from 'vue'

// Calls `handler` with the event for each press of the document (the event `type`, "click" unless
// given) whose target lies outside the element that `target` gives (a template ref or a getter). While
// `target` gives no element nothing is called. Listens from the call until `stop` or the end of the
// calling component.
export function useClickOutside(target, handler, { type = 'click' } = {}) {
  const listener = (event) => {
    const element = toValue(target)
    if (element && !element.contains(event.target)) handler(event)
  }
  document.addEventListener(type, listener)
  const stop = () => document.removeEventListener(type, listener)
  if (getCurrentScope()) onScopeDispose(stop)
  return stop
}
