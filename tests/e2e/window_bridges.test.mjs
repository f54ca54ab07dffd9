// Every window's page speaks for its own window and no other, while all the
// windows share one renderer process: windows opened together, closed and
// opened again, and a page taken to another site and back.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { startHost } from './lib/host.mjs'
import { saveArtifact } from './lib/screenshot.mjs'
import { LOGIN_URL, invoke, navigate, probeChannel, settle, waitUntil } from './lib/page.mjs'

const ROUNDS = 4
const PER_ROUND = 4
const CYCLES = 12

// The label the page's bridge names, once its channel is up.
const bridgeLabel = (page) =>
  page.waitForFunction(() => !!window.__shell, { polling: 50, timeout: 20_000 }).then(() =>
    page.evaluate(() => window.__shell.ready.then(() => window.__shell.label)),
  )

// The window the host takes the page's calls for: the source of an event it emits.
async function hostLabel(page, listener) {
  const tag = `${Date.now()}-${Math.random()}`
  await invoke(page, 'shell:event|emit', { event: 'bridge-probe', payload: tag })
  return waitUntil(
    () => listener.evaluate((t) => window.__probes.find((e) => e.payload === t)?.windowLabel, tag),
    `the probe ${tag}`,
  )
}

async function closeOwnWindow(host, page) {
  const target = page.target()
  await page.evaluate(() => void window.__shell.invoke('shell:window|close', {})).catch(() => {})
  await waitUntil(() => !host.browser.targets().includes(target), `${page.url()} to close`)
}

// The engine's renderer processes, as it lists them.
async function renderers(browser) {
  const cdp = await browser.target().createCDPSession()
  try {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo')
    return processInfo.filter((p) => p.type === 'renderer')
  } finally {
    await cdp.detach()
  }
}

describe('window bridges with one renderer', { timeout: 300_000 }, () => {
  let host
  let login
  let appPort
  let foreign

  before(async () => {
    foreign = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      res.end('<!doctype html><title>elsewhere</title><p>another site</p>')
    })
    await new Promise((r) => foreign.listen(0, '127.0.0.1', r))
    host = await startHost()
    login = await host.pageFor(LOGIN_URL)
    appPort = Number(LOGIN_URL.exec(login.url())[1])
    assert.equal(await bridgeLabel(login), 'login')
    await login.evaluate(() => {
      window.__probes = []
      return window.__shell.listen('bridge-probe', (e) => window.__probes.push(e)).then(() => true)
    })
  })

  after(async () => {
    if (host) {
      await saveArtifact('window-bridges-host.log', host.output())
      await host.close()
    }
    foreign?.close()
  })

  it('runs all the windows in one renderer process', async () => {
    await invoke(login, 'shell:window|create', { label: 'one-proc', url: 'splashscreen.html?w=one-proc', width: 240, height: 338 })
    const other = await host.pageFor(/splashscreen\.html\?w=one-proc$/)
    assert.equal(await bridgeLabel(other), 'one-proc')
    assert.equal((await renderers(host.browser)).length, 1)
    await closeOwnWindow(host, other)
  })

  it('gives every page of windows opened together its own window, round after round', async () => {
    for (let round = 0; round < ROUNDS; round++) {
      const labels = Array.from({ length: PER_ROUND }, (_, i) => `mix-${round}-${i}`)
      // The app's own page and the plain splash page, opened without waiting between them.
      const urlOf = (label, i) => (i % 2 ? `#/login?w=${label}` : `splashscreen.html?w=${label}`)
      await Promise.all(
        labels.map((label, i) => invoke(login, 'shell:window|create', { label, url: urlOf(label, i), width: 320, height: 240 })),
      )
      const pages = await Promise.all(labels.map((label) => host.pageFor((u) => u.endsWith(`?w=${label}`))))
      for (const [i, page] of pages.entries()) {
        assert.equal(await bridgeLabel(page), labels[i], `round ${round}: the bridge of ${page.url()}`)
        assert.equal(await hostLabel(page, login), labels[i], `round ${round}: the host's window for ${page.url()}`)
      }
      // Closed from inside: each page ends its own window, and only that one.
      for (const [i, page] of pages.entries()) {
        await closeOwnWindow(host, page)
        const open = await invoke(login, 'shell:window|labels')
        assert.deepEqual(open.filter((l) => l.startsWith(`mix-${round}-`)).sort(), labels.slice(i + 1))
      }
    }
  })

  // A window comes up once its page has loaded (or after a while without it);
  // a hide or show asked for meanwhile is what holds.
  it('shows a new window once its page is up, and keeps one hidden that was hidden before', async () => {
    const visible = (label) => invoke(login, 'shell:window|is_visible', { label })
    const state = (page) => page.evaluate(() => document.visibilityState)
    await invoke(login, 'shell:window|create', { label: 'comes-up', url: 'splashscreen.html?w=comes-up', width: 240, height: 338 })
    const shown = await host.pageFor(/splashscreen\.html\?w=comes-up$/)
    await shown.waitForFunction(() => document.visibilityState === 'visible', { polling: 100, timeout: 20_000 })
    assert.equal(await visible('comes-up'), true)

    // Hidden straight after it was made: the same turn of the page's script, so
    // both reach the host before the new page can have loaded.
    await login.evaluate(() => {
      const made = window.__shell.invoke('shell:window|create', { label: 'kept-hidden', url: 'splashscreen.html?w=kept-hidden', width: 240, height: 338 })
      const hidden = window.__shell.invoke('shell:window|hide', { label: 'kept-hidden' })
      return Promise.all([made, hidden]).then(() => true)
    })
    const kept = await host.pageFor(/splashscreen\.html\?w=kept-hidden$/)
    await kept.waitForFunction(() => document.readyState === 'complete', { polling: 100, timeout: 20_000 })
    // Past the moment a window that waits for its page is shown regardless.
    await new Promise((r) => setTimeout(r, 2500))
    assert.equal(await state(kept), 'hidden')
    assert.equal(await visible('kept-hidden'), false)
    // And one shown meanwhile is simply shown.
    await invoke(login, 'shell:window|show', { label: 'kept-hidden' })
    await kept.waitForFunction(() => document.visibilityState === 'visible', { polling: 100, timeout: 20_000 })
    assert.equal(await visible('kept-hidden'), true)
    await closeOwnWindow(host, shown)
    await closeOwnWindow(host, kept)
  })

  it('gives a window opened right after another closed its own bridge, again and again', async () => {
    for (let i = 0; i < CYCLES; i++) {
      const label = `cycle-${i}`
      const url = i % 2 ? `#/login?w=${label}` : `splashscreen.html?w=${label}`
      await invoke(login, 'shell:window|create', { label, url, width: 320, height: 240 })
      const page = await host.pageFor((u) => u.endsWith(`?w=${label}`))
      assert.equal(await bridgeLabel(page), label, `the bridge of ${page.url()}`)
      assert.equal(await hostLabel(page, login), label, `the host's window for ${page.url()}`)
      await closeOwnWindow(host, page)
    }
  })

  it('keeps a window\'s bridge when its page goes to another site and comes back', async () => {
    await invoke(login, 'shell:window|create', { label: 'roamer', url: '#/login?w=roamer', width: 320, height: 240 })
    let page = await host.pageFor((u) => u.endsWith('?w=roamer'))
    const away = `http://127.0.0.1:${foreign.address().port}/`
    const home = `http://localhost:${appPort}/#/login?w=roamer`
    // On loopback the web view reaches other origins only as a signed-in server's.
    await login.evaluate((addresses) => window.__shell.invoke('shell:webview|set_server_origins', { addresses }), [away])
    for (let trip = 0; trip < 3; trip++) {
      await navigate(page, away)
      assert.equal(await page.evaluate(() => typeof window.__shell), 'undefined', `trip ${trip}: a bridge on another site`)
      assert.deepEqual(await probeChannel(page), { transport: false, heard: [] }, `trip ${trip}: the channel on another site`)
      // A window opened meanwhile gets its own bridge.
      const label = `while-away-${trip}`
      await invoke(login, 'shell:window|create', { label, url: `#/login?w=${label}`, width: 320, height: 240 })
      const opened = await host.pageFor((u) => u.endsWith(`?w=${label}`))
      assert.equal(await bridgeLabel(opened), label)
      assert.equal(await hostLabel(opened, login), label)
      await closeOwnWindow(host, opened)

      await navigate(page, home)
      assert.equal(await bridgeLabel(page), 'roamer', `trip ${trip}: the bridge back home`)
      assert.equal(await hostLabel(page, login), 'roamer', `trip ${trip}: the host's window back home`)
      assert.deepEqual(await settle(page, 'plugin:app_runtime_store|is_exist', { key: 'nothing' }), { ok: true, value: false })
    }
    await closeOwnWindow(host, page)
  })
})
