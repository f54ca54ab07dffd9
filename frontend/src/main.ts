import { createApp } from 'vue'
import { loadRouteLocation } from 'vue-router'
import { createPinia } from 'pinia'
import App from './App.vue'
import { router } from './pages/routes'
import { bootPage } from './common/boot'
import { HOOK_MODULES } from './workspace/hookModules'
import AppIcon from './common/components/AppIcon.vue'
import { windowDarg } from './common/directives/windowDarg'
import { shellReady } from './shell'

async function start(): Promise<void> {
  // The first view's code loads while the page boots: in a task of its own
  // right after the load event, so neither the page's load nor its load
  // event waits for it; a failure here is the navigation's to report.
  const loadFirstView = () =>
    void loadRouteLocation(router.resolve(router.options.history.location)).catch(() => {})
  window.addEventListener('load', () => setTimeout(loadFirstView), { once: true })
  let signedIn = false
  try {
    // The views ask for their window's label as they are made, so the
    // bridge must be up before they are; the boot's host calls wait in the
    // bridge until its channel is, so the two go ahead together.
    const [shell, boot] = await Promise.allSettled([shellReady(), bootPage(HOOK_MODULES)])
    for (const step of [shell, boot]) if (step.status === 'rejected') throw step.reason
    signedIn = boot.status === 'fulfilled' && boot.value
  } catch (e) {
    // Outside the host, or a host that refused: the page still starts, signed out.
    console.error('page boot:', e)
  }
  // The main window's session list is the longest wait of its start: asked
  // for now, before its view's code has loaded and mounted.
  if (signedIn && router.resolve(router.options.history.location).name === 'main')
    import('./conversation/earlyPull').then((m) => m.sendEarlyPull()).catch((e) => console.error('early pull:', e))
  // Mounting on #app replaces the loader that index.html shows meanwhile.
  createApp(App).use(createPinia()).use(router).component('AppIcon', AppIcon).directive('window-darg', windowDarg).mount('#app')
  // For the page's performance timeline (the start-up bench reads it).
  performance.mark('app-mounted')
  // The console handle (window.__pages) is a debugging aid for support
  // sessions and the end-to-end tests, not part of any view: it pulls in the
  // emoji table, the server link and the stores. So no page loads it until
  // asked, with `await __loadPages()` in the DevTools console.
  window.__loadPages = () =>
    router
      .isReady()
      .then(() => import('./diagnostics'))
      .then((m) => m.exposeDiagnostics())
}

start()
