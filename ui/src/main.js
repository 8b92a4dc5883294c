import { createApp } from 'vue'
import App from './App.vue'
import { setupI18n } from './i18n.js'
import './style.css'

setupI18n().then((i18n) => {
  createApp(App).use(i18n).mount('#app')
})
