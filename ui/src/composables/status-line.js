import { computed, ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { splitFailure } from '../failure-text.js'

// The line under the main button: a status part and, beside it, an error part. The status is a message
// key with named values, or the latest back-end status text, which is shown untranslated.
export function useStatusLine() {
  const { t } = useI18n()
  const statusKey = ref('app.initializing')
  const statusParams = ref(null)
  const backendStatusText = ref(null)
  const errorKey = ref('')
  const errorParams = ref(null)

  function clearError() {
    errorKey.value = ''
    errorParams.value = null
  }

  function setStatus(key, params = null) {
    clearError()
    backendStatusText.value = null
    statusKey.value = key
    statusParams.value = params
  }

  // A failure text replaces the status; its detail, everything after the first comma, fills the
  // message's one placeholder ({code} or {details}).
  function setError(failure) {
    statusKey.value = ''
    statusParams.value = null
    backendStatusText.value = null
    const { key, detail } = splitFailure(failure)
    errorKey.value = key
    errorParams.value = detail === '' ? null : { code: detail, details: detail }
  }

  // An error shown beside the current status.
  function showError(key) {
    errorKey.value = key
    errorParams.value = null
  }

  function showBackendStatus(text) {
    backendStatusText.value = text
  }

  const statusText = computed(() => {
    if (backendStatusText.value !== null) return backendStatusText.value
    return statusKey.value === '' ? '' : t(statusKey.value, statusParams.value ?? {})
  })
  const errorText = computed(() => (errorKey.value === '' ? '' : t(errorKey.value, errorParams.value ?? {})))

  return { statusText, errorText, setStatus, setError, showError, clearError, showBackendStatus }
}
