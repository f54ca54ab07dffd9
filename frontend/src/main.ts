import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { router } from './pages/routes'
import { bootPage } from './common/boot'
import AppIcon from './common/components/AppIcon.vue'
import { windowDarg } from './common/directives/windowDarg'
import { exposeDiagnostics } from './common/diagnostics'

async function start(): Promise<void> {
  try {
    await bootPage()
  } catch (e) {
    // Outside the host, or a host that refused: the page still starts, signed out.
    console.error('page boot:', e)
  }
  // Mounting on #app replaces the loader that index.html shows meanwhile.
  createApp(App).use(createPinia()).use(router).component('AppIcon', AppIcon).directive('window-darg', windowDarg).mount('#app')
  exposeDiagnostics()
}

start()
