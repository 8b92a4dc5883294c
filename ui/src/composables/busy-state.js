import { ref } from 'vue'

// Whether a long operation runs and which one; the two are always set and cleared together.
export function useBusyState() {
  const isBusy = ref(false)
  const busyKind = ref('')

  function startBusy(kind) {
    isBusy.value = true
    busyKind.value = kind
  }

  function endBusy() {
    isBusy.value = false
    busyKind.value = ''
  }

  return { isBusy, busyKind, startBusy, endBusy }
}
