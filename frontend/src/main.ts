import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { router } from './pages/routes'
import { bootPage } from './common/boot'
import AppIcon from './common/components/AppIcon.vue'
import { windowDarg } from './common/directives/windowDarg'
import { shellReady } from './shell'

async function start(): Promise<void> {
  try {
    // The views ask for their window's label as they are made.
    await shellReady()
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
