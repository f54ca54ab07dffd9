// The host's first windows and the gate of its page bridge, seen from the
// pages in the real web views.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'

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
    ;[splash, login] = await Promise.all([host.pageFor(SPLASH_URL), host.pageFor(LOGIN_URL)])
    appPort = Number(SPLASH_URL.exec(splash.url())[1])
    foreign = await startForeignServer()
  })

  after(async () => {
    foreign?.close()
    if (host) {
      await saveArtifact('foundation-host.log', host.output())
      await host.close()
    }
  })

  it('shows the splash page and keeps the sign-in page hidden, both on the app port', async () => {
    assert.equal(Number(LOGIN_URL.exec(login.url())[1]), appPort)
    assert.equal(await splash.evaluate(() => document.visibilityState), 'visible')
    assert.equal(await login.evaluate(() => document.visibilityState), 'hidden')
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
  it('refuses host commands from pages of other origins', async () => {
    const others = [
      // The app's own server under another host name is another origin.
      `http://127.0.0.1:${appPort}/#/login`,
      // A server the host knows nothing of.
      `http://localhost:${foreign.address().port}/`,
    ]
    for (const url of others) {
      await login.goto(url, { waitUntil: 'load' })
      const origin = await login.evaluate(() => location.origin)
      assert.equal(origin, new URL(url).origin)
      const r = await callInPage(login, 'plugin:app_runtime_store|get', { key: 'x' })
      assert.equal(r.resolved, false, `${origin} got a reply: ${JSON.stringify(r)}`)
      assert.equal(r.type, 'string')
      assert.ok(r.error.startsWith('origin '), `${origin}: ${r.error}`)
      assert.ok(r.error.includes(origin), `${origin}: ${r.error}`)
    }
  })
})
