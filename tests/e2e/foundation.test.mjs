// The host's first windows and the gate of its page bridge, seen from the
// pages in the real web views.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { navigate, probeChannel } from './lib/page.mjs'

const SPLASH_URL = /^http:\/\/localhost:(\d+)\/splashscreen\.html$/
const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/

// Calls a host command from inside the page and brings back how it settled.
// Waiting for the bridge polls by interval: hidden windows run no animation frames.
async function callInPage(page, cmd, args) {
  await page
    .waitForFunction(() => typeof window.__shell?.invoke === 'function', { polling: 100, timeout: 10_000 })
    .catch(() => assert.fail(`no window.__shell on ${page.url()}`))
  return page.evaluate(
    (c, a) =>
      window.__shell.invoke(c, a).then(
        (value) => ({ resolved: true, value }),
        (error) => ({ resolved: false, type: typeof error, error: typeof error === 'string' ? error : String(error) }),
      ),
    cmd,
    args,
  )
}

// A second web server on this machine: a page of an origin the host never served.
function startForeignServer() {
  const srv = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
    res.end('<!doctype html><title>elsewhere</title><p>a page from another origin</p>')
  })
  return new Promise((ok, fail) => {
    srv.on('error', fail)
    srv.listen(0, '127.0.0.1', () => ok(srv))
  })
}

describe('foundation', { timeout: 180_000 }, () => {
  let host
  let splash
  let login
  let appPort
  let foreign

  before(async () => {
    host = await startHost()
    login = await host.pageFor(LOGIN_URL)
    appPort = Number(LOGIN_URL.exec(login.url())[1])
    foreign = await startForeignServer()
  })

  after(async () => {
    foreign?.close()
    if (host) {
      await saveArtifact('foundation-host.log', host.output())
      await host.close()
    }
  })

  // The start-up windows' settings (splash shown, sign-in hidden) are checked
  // in the C++ suite; here the sign-in page closes the splash as soon as it
  // has loaded, so only the end of that hand-over can be seen reliably.
  it('closes the splash once the sign-in page is up, and shows the sign-in window', async () => {
    const splashOpen = async () => (await host.browser.targets()).some((t) => SPLASH_URL.test(t.url()))
    for (let i = 0; i < 100 && (await splashOpen()); i++) await new Promise((r) => setTimeout(r, 100))
    assert.equal(await splashOpen(), false, 'the splash window is still open')
    await login.waitForFunction(() => document.visibilityState === 'visible', { polling: 100, timeout: 10_000 })
  })

  // The splash page itself, opened again in a window of the test's own.
  it('serves the splash page from the app port', async () => {
    const r = await callInPage(login, 'shell:window|create', {
      label: 'splash-copy',
      url: 'splashscreen.html',
      width: 240,
      height: 338,
      center: true,
      decorations: false,
      transparent: true,
      resizable: false,
    })
    assert.deepEqual(r, { resolved: true, value: 'splash-copy' })
    splash = await host.pageFor(SPLASH_URL)
    assert.equal(Number(SPLASH_URL.exec(splash.url())[1]), appPort)
    assert.equal(await splash.evaluate(() => document.visibilityState), 'visible')
  })

  it('mounts the app on the sign-in page, replacing the loader', async () => {
    await login.waitForFunction(() => !document.querySelector('#app .app-loading'), { polling: 100, timeout: 10_000 })
    assert.equal(await login.title(), '客服系统')
    assert.equal(await login.evaluate(() => document.documentElement.lang), 'zh-cn')
    assert.ok(await login.evaluate(() => document.querySelector('#app').childElementCount > 0))
  })

  it('draws the splash texts as specified and keeps them out of selection and menus', async () => {
    const seen = await splash.evaluate(() => {
      const style = (el) => {
        const cs = getComputedStyle(el)
        return { text: el.textContent, size: cs.fontSize, color: cs.color, select: cs.userSelect }
      }
      const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      document.body.dispatchEvent(menu)
      return {
        size: [innerWidth, innerHeight],
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
        product: style(document.querySelector('.product')),
        state: style(document.querySelector('.state')),
        dragRegions: [...document.querySelectorAll('[data-shell-drag-region]')].map((e) => e.className || e.tagName),
        menuCancelled: menu.defaultPrevented,
      }
    })
    assert.deepEqual(seen, {
      size: [240, 338],
      scroll: [240, 338],
      product: { text: 'Vorlan客服', size: '24px', color: 'rgb(255, 255, 255)', select: 'none' },
      state: { text: '启动中...', size: '16px', color: 'rgb(113, 104, 117)', select: 'none' },
      dragRegions: ['BODY', 'splash', 'product', 'state'],
      menuCancelled: true,
    })
  })

  it('rejects a command of an unknown plugin with the host text', async () => {
    const r = await callInPage(login, 'plugin:nosuch|x', {})
    assert.deepEqual(r, { resolved: false, type: 'string', error: 'plugin nosuch not found' })
  })

  it('saves a screenshot of the splash page', async () => {
    await splash.waitForFunction(() => document.fonts.status === 'loaded', { polling: 100, timeout: 10_000 })
    const path = await saveScreenshot(splash, 'splash')
    assert.match(path, /splash\.png$/)
  })

  // Runs last: it navigates the sign-in window away from the app.
  it('gives pages of other origins no bridge and no channel, and does nothing they post', async () => {
    const others = [
      // The app's own server under another host name is another origin.
      `http://127.0.0.1:${appPort}/#/login`,
      // A server the host knows nothing of.
      `http://localhost:${foreign.address().port}/`,
    ]
    // On loopback the web view reaches other origins only as a signed-in server's.
    await login.evaluate((addresses) => window.__shell.invoke('shell:webview|set_server_origins', { addresses }), others)
    for (const url of others) {
      await navigate(login, url)
      const origin = await login.evaluate(() => location.origin)
      assert.equal(origin, new URL(url).origin)
      assert.equal(await login.evaluate(() => typeof window.__shell), 'undefined', origin)
      // No transport to ask for the bridge's objects, and nothing answers a post.
      assert.deepEqual(await probeChannel(login), { transport: false, heard: [] }, origin)
    }
    await navigate(login, `http://localhost:${appPort}/#/login`)
    const r = await callInPage(login, 'plugin:app_runtime_store|is_exist', { key: 'foreign' })
    assert.deepEqual(r, { resolved: true, value: false })
  })
})
