import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { router } from './pages/routes'

// Mounting on #app replaces the loader that index.html shows meanwhile.
createApp(App).use(createPinia()).use(router).mount('#app')
