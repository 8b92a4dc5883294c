import { createApp } from 'vue'
import App from './App.vue'
import { setupI18n } from './i18n.js'
import { FontAwesomeIcon, registerIcons } from './icons.js'
import { recordPolicyViolations } from './policy-violations.js'
import { applyTheme } from './theme.js'
import './style.css'

recordPolicyViolations()
registerIcons()
document.addEventListener('contextmenu', (event) => event.preventDefault())
applyTheme()

setupI18n().then((i18n) => {
  createApp(App).use(i18n).component('font-awesome-icon', FontAwesomeIcon).mount('#app')
})
