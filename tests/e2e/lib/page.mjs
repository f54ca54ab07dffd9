// Small helpers for driving pages of the real windows.
import assert from 'node:assert/strict'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Polls until test() gives a truthy value and returns it; fails after timeout.
export async function waitUntil(test, what, timeout = 15_000) {
  const deadline = Date.now() + timeout
  for (;;) {
    const v = await test()
    if (v) return v
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

// Waits for the page to paint `count` more frames.
export const frames = (page, count) =>
  page.evaluate(
    (n) => new Promise((resolve) => {
      const tick = () => (n-- > 0 ? requestAnimationFrame(tick) : resolve())
      tick()
    }),
    count,
  )

// Clicks an element (a selector or a handle) once no animation moves it: a
// pop-up's opening transition scales it, and a click aimed at it meanwhile
// lands beside it on a busy machine.
export async function clickSettled(page, target, options) {
  const handle = typeof target === 'string' ? null : target
  await waitUntil(
    () =>
      page.evaluate(
        (sel, h) => {
          const el = h ?? document.querySelector(sel)
          if (!el) return false
          return document
            .getAnimations()
            .every((a) => a.playState !== 'running' || !a.effect?.target?.contains?.(el))
        },
        handle ? null : target,
        handle,
      ),
    'the element to stand still',
  )
  await (handle ? handle.click(options) : page.click(target, options))
}

// Clicks an element of the message list: a row out of view is laid out only
// in the frame after it comes into view (until then a click hits the bare
// row), so bring the element there and let that frame pass first.
export async function clickInList(page, selector, options) {
  await page.$eval(selector, (e) => e.scrollIntoView({ block: 'center' }))
  await frames(page, 2)
  await page.click(selector, options)
}

// Loads the page's console handle (window.__pages), which a page loads only
// when asked, once its app is mounted.
export async function loadPagesHandle(page, timeout = 20_000) {
  await page.waitForFunction(() => typeof window.__loadPages === 'function', { polling: 100, timeout })
  await page.evaluate(() => window.__loadPages().then(() => true))
}

// Loads `url` in the page as a typed navigation and waits for the new
// document to be complete. Not page.goto: a load on another site moves the
// page into another renderer process, and puppeteer's frame tracking misses
// that swap now and then with this engine (its page keeps the old URL and
// waits for a load that has already happened), so this watches the document.
export async function navigate(page, url, timeout = 30_000) {
  const tag = `nav-${Date.now()}-${Math.random()}`
  await page.evaluate((t) => (window.__navigatedFrom = t), tag).catch(() => {})
  const cdp = await page.createCDPSession()
  try {
    const { errorText } = await cdp.send('Page.navigate', { url })
    assert.equal(errorText ?? '', '', `loading ${url}`)
  } finally {
    await cdp.detach().catch(() => {})
  }
  const origin = new URL(url).origin
  await waitUntil(
    () =>
      page
        .evaluate(
          (t, o) => window.__navigatedFrom !== t && location.origin === o && document.readyState === 'complete',
          tag,
          origin,
        )
        .catch(() => false),
    `${url} to load`,
    timeout,
  )
}

// The sign-in page closes the splash (and shows itself) once it is up. Waits
// for that instead of closing it again, which races the page's own call.
export async function splashClosed(login, timeout = 20_000) {
  await waitUntil(
    async () => !(await invoke(login, 'shell:window|labels')).includes('splashscreen'),
    'the sign-in page to close the splash',
    timeout,
  )
}

// Calls a host command in the page; how it settled: { ok, value } or { ok, error }.
export function settle(page, cmd, args = {}) {
  return page.evaluate(
    (c, a) =>
      window.__shell.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: String(error) }),
      ),
    cmd,
    args,
  )
}

// Calls a host command in the page; fails the test unless it resolves.
export async function invoke(page, cmd, args = {}) {
  const r = await settle(page, cmd, args)
  assert.equal(r.ok, true, `${cmd} failed: ${r.error}`)
  return r.value
}

// Leaves a sign-in result in the runtime store from `page`, in the order the
// sign-in view writes the values.
export async function storeSignInValues(page, serverUrl, signIn) {
  const store = (key, value) => invoke(page, 'plugin:app_runtime_store|set', { key, value })
  await store('current_setServer_host', serverUrl)
  await store('__currentLoginInfo', JSON.stringify(signIn))
  await store('__currentClientId', String(signIn.UserId))
  await store('__currentLoginToken', signIn.Token)
  await store('__currentLoginHost', serverUrl)
  await store('__currentServerHost', serverUrl)
  // Then the server's origin goes to the shell, which lets the web view reach it on this machine.
  await invoke(page, 'shell:webview|set_server_origins', { addresses: [serverUrl] })
}

// Posts `text` to the host as it stands, past the bridge's own checks (as a
// hostile script of the page could: the channel itself is out of its reach),
// and records every message the host sends the page from then on in
// window.__channelSeen.
export async function postOnChannel(page, text) {
  await page.evaluate((message) => {
    if (!window.__channelSeen) {
      window.__channelSeen = []
      window.addEventListener('shell-bridge:in', (e) => window.__channelSeen.push(e.detail))
    }
    window.dispatchEvent(new CustomEvent('shell-bridge:out', { detail: message }))
  }, text)
}

// What a page of another site can reach of the web channel: whether it finds
// a transport, and every message it hears within `ms` after it asks the
// channel for its objects and posts a command past the bridge.
export function probeChannel(page, ms = 1500) {
  return page.evaluate(
    (wait) =>
      new Promise((resolve) => {
        const heard = []
        const t = window.qt?.webChannelTransport
        if (t) {
          t.onmessage = (m) => heard.push(String(m.data))
          t.send(JSON.stringify({ type: 3, id: 'probe' }))
        }
        window.addEventListener('shell-bridge:in', (e) => heard.push(String(e.detail)))
        const cmd = { id: 'probe.1', cmd: 'plugin:app_runtime_store|set', args: { key: 'foreign', value: location.origin } }
        window.dispatchEvent(new CustomEvent('shell-bridge:out', { detail: JSON.stringify(cmd) }))
        setTimeout(() => resolve({ transport: !!t, heard }), wait)
      }),
    ms,
  )
}

export const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
export const MAIN_URL = /^http:\/\/localhost:(\d+)\/?(#\/?)?$/

// From the hidden sign-in window to the main window, as a sign-in does it:
// the splash closes, the sign-in values are stored, the main window is made.
// Resolves with the main window's page.
export async function openMainWindow(host, serverUrl, signIn, { timeout = 20_000, onRequest = () => {} } = {}) {
  const login = await host.pageFor(LOGIN_URL)
  await login.waitForFunction(() => !!window.__shell && !document.querySelector('.app-loading'), { polling: 100, timeout })
  await splashClosed(login)
  await storeSignInValues(login, serverUrl, signIn)
  onRequest()
  await invoke(login, 'plugin:app_window_manager|create_main_win')
  return host.pageFor(MAIN_URL, timeout)
}
