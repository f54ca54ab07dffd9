// The window manager and the runtime value store, driven from the pages of
// the real windows.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'

const run = promisify(execFile)
const SPLASH_URL = /^http:\/\/localhost:(\d+)\/splashscreen\.html$/
const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Calls a host command inside the page and brings back how it settled.
async function callInPage(page, cmd, args = {}) {
  await page
    .waitForFunction(() => typeof window.__shell?.invoke === 'function', { polling: 100, timeout: 10_000 })
    .catch(() => assert.fail(`no window.__shell on ${page.url()}`))
  return page.evaluate(
    (c, a) =>
      window.__shell.invoke(c, a).then(
        (value) => ({ resolved: true, value }),
        (error) => ({ resolved: false, error }),
      ),
    cmd,
    args,
  )
}
const wm = (command) => `plugin:app_window_manager|${command}`
const store = (command) => `plugin:app_runtime_store|${command}`

// Hidden windows run no animation frames: poll by interval.
const waitForVisibility = (page, state) =>
  page.waitForFunction((s) => document.visibilityState === s, { polling: 100, timeout: 10_000 }, state)

async function waitUntil(test, what, timeout = 10_000) {
  const deadline = Date.now() + timeout
  while (Date.now() < deadline) {
    if (await test()) return
    await sleep(100)
  }
  assert.fail(`timed out waiting for ${what}`)
}

// The X11 ids of the program's top-level windows (the title is the product name).
async function programWindows() {
  const { stdout } = await run('xwininfo', ['-root', '-children'])
  return [...stdout.matchAll(/^\s+(0x[0-9a-f]+) "Vorlan客服"/gm)].map((m) => m[1])
}

// The real pages act on their own: the sign-in page closes the splash once it
// is up, and the main page closes the sign-in window and shows itself. The
// tests follow that flow; the hidden start of each window is checked in the
// C++ suites, where nothing races it.
describe('window manager', { timeout: 180_000 }, () => {
  let host
  let login
  let mian
  let record
  let appPort
  let mainUrl

  before(async () => {
    host = await startHost()
    login = await host.pageFor(LOGIN_URL)
    appPort = Number(LOGIN_URL.exec(login.url())[1])
    mainUrl = new RegExp(`^http://localhost:${appPort}/(#/)?$`)
  })

  after(async () => {
    if (host) {
      await saveArtifact('window-manager-host.log', host.output())
      await host.close()
    }
  })

  it('tells the page the port of its own origin', async () => {
    const r = await callInPage(login, wm('get_host_port'))
    assert.deepEqual(r, { resolved: true, value: appPort })
  })

  it('closes the splash and shows the sign-in window, harmlessly again', async () => {
    await waitUntil(
      async () => !(await host.browser.targets()).some((t) => SPLASH_URL.test(t.url())),
      'the splash page to go away',
    )
    await waitForVisibility(login, 'visible')
    for (let round = 0; round < 2; round++)
      assert.deepEqual(await callInPage(login, wm('close_splashscreen')), { resolved: true, value: null })
    assert.equal(await login.evaluate(() => document.visibilityState), 'visible')
  })

  it('opens the main window on the app address once; its page shows it at 1200 x 760', async () => {
    assert.deepEqual(await callInPage(login, wm('create_main_win')), { resolved: true, value: null })
    mian = await host.pageFor(mainUrl)
    assert.equal(new URL(mian.url()).origin, `http://localhost:${appPort}`)
    assert.deepEqual(await callInPage(mian, wm('get_host_port')), { resolved: true, value: appPort })

    const again = await callInPage(mian, wm('create_main_win'))
    assert.deepEqual(again, { resolved: false, error: 'a window with label `mian` already exists' })
    const mainPages = (await host.browser.targets()).filter((t) => t.type() === 'page' && mainUrl.test(t.url()))
    assert.equal(mainPages.length, 1)

    // Without a sign-in the main view's start stops before it shows the window: show it here.
    assert.deepEqual(await callInPage(mian, wm('show_window')), { resolved: true, value: null })
    await waitForVisibility(mian, 'visible')
    await mian.waitForFunction(() => innerWidth === 1200 && innerHeight === 760, { polling: 100, timeout: 10_000 })
    assert.deepEqual(await callInPage(mian, wm('request_attention')), { resolved: true, value: 1 })
    await saveScreenshot(mian, 'main-window')
  })

  it('closes the sign-in window, harmlessly again', async () => {
    // Asking again changes nothing.
    for (let round = 0; round < 2; round++)
      assert.deepEqual(await callInPage(mian, wm('close_login_window')), { resolved: true, value: null })
    await waitUntil(
      async () => !(await host.browser.targets()).some((t) => LOGIN_URL.test(t.url())),
      'the sign-in page to go away',
    )
  })

  it('styles a window the pages opened and rejects a label that no window has', async () => {
    const created = await callInPage(mian, 'shell:window|create', {
      label: 'chatRecord-1',
      url: '#/chatRecord?userId=1',
      width: 550,
      height: 680,
      decorations: false,
      transparent: true,
    })
    assert.deepEqual(created, { resolved: true, value: 'chatRecord-1' })
    record = await host.pageFor(/#\/chatRecord\?userId=1$/)
    assert.deepEqual(await callInPage(mian, wm('set_window_attribute'), { label: 'chatRecord-1' }), {
      resolved: true,
      value: null,
    })
    const r = await callInPage(mian, wm('set_window_attribute'), { label: 'chat-record-2' })
    assert.deepEqual(r, { resolved: false, error: 'window not found: chat-record-2' })
    const bad = await callInPage(mian, wm('set_window_attribute'), { label: 7 })
    assert.deepEqual(bad, {
      resolved: false,
      error: 'invalid args `label` for command `set_window_attribute`: invalid type: integer `7`, expected a string',
    })
  })

  it('asks the compositor for blur behind every window it styled', async () => {
    const ids = await programWindows()
    // The main window and the chat record; the splash and sign-in are closed.
    assert.equal(ids.length, 2, `windows: ${ids}`)
    for (const id of ids) {
      const { stdout } = await run('xprop', ['-id', id, '_KDE_NET_WM_BLUR_BEHIND_REGION'])
      assert.match(stdout, /^_KDE_NET_WM_BLUR_BEHIND_REGION\(CARDINAL\)/, `${id}: ${stdout}`)
    }
  })

  it('shares runtime values between windows', async () => {
    const set = await callInPage(record, store('set'), { key: 'probe-key', value: 'agent-7' })
    assert.deepEqual(set, { resolved: true, value: null })
    assert.deepEqual(await callInPage(mian, store('get'), { key: 'probe-key' }), { resolved: true, value: 'agent-7' })
    const all = await callInPage(mian, store('get_all'))
    assert.equal(all.value['probe-key'], 'agent-7')
    assert.deepEqual(await callInPage(mian, store('remove'), { key: 'probe-key' }), { resolved: true, value: true })
    assert.deepEqual(await callInPage(record, store('is_exist'), { key: 'probe-key' }), {
      resolved: true,
      value: false,
    })
  })
})
