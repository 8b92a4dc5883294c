import { computed } from 'vue'
import { useI18n } from 'vue-i18n'

// The main button's label: the main action while nothing runs; while busy the busy kind's word, or the
// progress of an install or update once it has started and until it is complete.
export function useMainButtonLabel({ isBusy, busyKind, mainAction, buttonProgress }) {
  const { t } = useI18n()
  return computed(() => {
    if (!isBusy.value) return t(`app.playButton.${mainAction.value}`)
    const showsProgress = busyKind.value === 'installing' || busyKind.value === 'updating'
    if (showsProgress && buttonProgress.value > 0 && buttonProgress.value < 100) {
      return `${Math.round(buttonProgress.value)}%`
    }
    return t(`app.status.${busyKind.value}`)
  })
}
