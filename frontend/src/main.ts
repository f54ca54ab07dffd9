import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { router } from './pages/routes'
import { bootPage } from './common/boot'
import AppIcon from './common/components/AppIcon.vue'
import { windowDarg } from './common/directives/windowDarg'

async function start(): Promise<void> {
  try {
    await bootPage()
  } catch (e) {
    // Outside the host, or a host that refused: the page still starts, signed out.
    console.error('page boot:', e)
  }
  // Mounting on #app replaces the loader that index.html shows meanwhile.
  createApp(App).use(createPinia()).use(router).component('AppIcon', AppIcon).directive('window-darg', windowDarg).mount('#app')
  // The console handle pulls in the message text helpers and the emoji
  // table: loaded after the page is up, in a chunk of its own.
  import('./common/diagnostics').then(
    (m) => m.exposeDiagnostics(),
    (e) => console.error('diagnostics:', e),
  )
}

start()
