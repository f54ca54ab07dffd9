// The road to a signed-in main window: the sign-in page leaves the stand-in
// server's sign-in result in the runtime store and opens the main window.
import { invoke, loadPagesHandle, splashClosed, storeSignInValues } from './page.mjs'

export const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
export const MAIN_URL = /^http:\/\/localhost:(\d+)\/?(#\/?)?$/

/** Signs the demo agent in against `server` and answers the main window's page once its handle is there. */
export async function openMainWindow(host, server) {
  const signIn = await server.signIn()
  const login = await host.pageFor(LOGIN_URL)
  await login.waitForFunction(() => !!window.__shell && !document.querySelector('.app-loading'), { polling: 100, timeout: 20_000 })
  await splashClosed(login)
  await storeSignInValues(login, server.url, signIn)
  await invoke(login, 'plugin:app_window_manager|create_main_win')
  const main = await host.pageFor(MAIN_URL, 20_000)
  await loadPagesHandle(main)
  return main
}
