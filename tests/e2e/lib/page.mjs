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
}

// Posts `text` on the page's web channel as it stands, past the bridge (as a
// hostile script of the page could), and records every message the host
// sends on the channel from then on in window.__channelSeen.
export async function postOnChannel(page, text) {
  await page.evaluate(
    (message) =>
      new Promise((resolve) => {
        const t = qt.webChannelTransport
        const previous = t.onmessage
        let posted = false
        window.__channelSeen ??= []
        t.onmessage = (m) => {
          window.__channelSeen.push(m.data)
          const d = JSON.parse(m.data)
          if (d.type === 10 && d.id === 'raw-init') {
            // Calls are writes of the bridge's `call` property.
            const call = d.data.shell_bridge.properties.find(([, name]) => name === 'call')[0]
            t.send(JSON.stringify({ type: 9, object: 'shell_bridge', property: call, value: message }))
            posted = true
            resolve()
          } else if (previous) previous(m)
        }
        // The channel's own first message: it answers with the objects and their methods.
        t.send(JSON.stringify({ type: 3, id: 'raw-init' }))
        // A channel that never answers leaves nothing to post on.
        setTimeout(() => {
          if (!posted) {
            t.onmessage = previous
            resolve()
          }
        }, 5000)
      }),
    text,
  )
}

export const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
export const MAIN_URL = /^http:\/\/localhost:(\d+)\/?(#\/?)?$/

// From the hidden sign-in window to the main window, as a sign-in does it:
// the splash closes, the sign-in values are stored, the main window is made.
// Resolves with the main window's page.
export async function openMainWindow(host, serverUrl, signIn, { timeout = 20_000 } = {}) {
  const login = await host.pageFor(LOGIN_URL)
  await login.waitForFunction(() => !!window.__shell && !document.querySelector('.app-loading'), { polling: 100, timeout })
  await invoke(login, 'plugin:app_window_manager|close_splashscreen')
  await storeSignInValues(login, serverUrl, signIn)
  await invoke(login, 'plugin:app_window_manager|create_main_win')
  return host.pageFor(MAIN_URL, timeout)
}
