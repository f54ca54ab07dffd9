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

describe('window manager', { timeout: 180_000 }, () => {
  let host
  let splash
  let login
  let mian
  let appPort
  let mainUrl

  before(async () => {
    host = await startHost()
    ;[splash, login] = await Promise.all([host.pageFor(SPLASH_URL), host.pageFor(LOGIN_URL)])
    appPort = Number(SPLASH_URL.exec(splash.url())[1])
    mainUrl = new RegExp(`^http://localhost:${appPort}/(#/)?$`)
  })

  after(async () => {
    if (host) {
      await saveArtifact('window-manager-host.log', host.output())
      await host.close()
    }
  })

  it('tells every page the port of its own origin', async () => {
    for (const page of [splash, login]) {
      const r = await callInPage(page, wm('get_host_port'))
      assert.deepEqual(r, { resolved: true, value: Number(new URL(page.url()).port) })
      assert.equal(r.value, appPort)
    }
  })

  it('closes the splash and shows the sign-in window, harmlessly twice', async () => {
    assert.equal(await login.evaluate(() => document.visibilityState), 'hidden')
    assert.deepEqual(await callInPage(login, wm('close_splashscreen')), { resolved: true, value: null })
    await waitUntil(
      async () => !(await host.browser.targets()).some((t) => SPLASH_URL.test(t.url())),
      'the splash page to go away',
    )
    await waitForVisibility(login, 'visible')
    assert.deepEqual(await callInPage(login, wm('close_splashscreen')), { resolved: true, value: null })
    assert.equal(await login.evaluate(() => document.visibilityState), 'visible')
  })

  it('opens the main window hidden on the app address, and only once', async () => {
    assert.deepEqual(await callInPage(login, wm('create_main_win')), { resolved: true, value: null })
    mian = await host.pageFor(mainUrl)
    assert.equal(new URL(mian.url()).origin, `http://localhost:${appPort}`)
    assert.equal(await mian.evaluate(() => document.visibilityState), 'hidden')

    const again = await callInPage(login, wm('create_main_win'))
    assert.deepEqual(again, { resolved: false, error: 'a window with label `mian` already exists' })
    const mainPages = (await host.browser.targets()).filter((t) => t.type() === 'page' && mainUrl.test(t.url()))
    assert.equal(mainPages.length, 1)
    assert.equal(await mian.evaluate(() => document.visibilityState), 'hidden')
  })

  it('shows the main window at 1200 x 760 when its page asks', async () => {
    assert.deepEqual(await callInPage(mian, wm('show_window')), { resolved: true, value: null })
    await waitForVisibility(mian, 'visible')
    await mian.waitForFunction(() => innerWidth === 1200 && innerHeight === 760, { polling: 100, timeout: 10_000 })
    assert.deepEqual(await callInPage(mian, wm('request_attention')), { resolved: true, value: 1 })
    await saveScreenshot(mian, 'main-window')
  })

  it('styles a named window and rejects a label that no window has', async () => {
    assert.deepEqual(await callInPage(mian, wm('set_window_attribute'), { label: 'login' }), {
      resolved: true,
      value: null,
    })
    const r = await callInPage(mian, wm('set_window_attribute'), { label: 'chat-record-1' })
    assert.deepEqual(r, { resolved: false, error: 'window not found: chat-record-1' })
    const bad = await callInPage(mian, wm('set_window_attribute'), { label: 7 })
    assert.deepEqual(bad, {
      resolved: false,
      error: 'invalid args `label` for command `set_window_attribute`: invalid type: integer `7`, expected a string',
    })
  })

  it('asks the compositor for blur behind every window it styled', async () => {
    const ids = await programWindows()
    // sign-in and main; the splash is closed.
    assert.equal(ids.length, 2, `windows: ${ids}`)
    for (const id of ids) {
      const { stdout } = await run('xprop', ['-id', id, '_KDE_NET_WM_BLUR_BEHIND_REGION'])
      assert.match(stdout, /^_KDE_NET_WM_BLUR_BEHIND_REGION\(CARDINAL\)/, `${id}: ${stdout}`)
    }
  })

  it('shares runtime values between windows', async () => {
    const set = await callInPage(login, store('set'), { key: '__currentClientId', value: 'agent-7' })
    assert.deepEqual(set, { resolved: true, value: null })
    assert.deepEqual(await callInPage(mian, store('get'), { key: '__currentClientId' }), {
      resolved: true,
      value: 'agent-7',
    })
    assert.deepEqual(await callInPage(mian, store('get_all')), { resolved: true, value: { __currentClientId: 'agent-7' } })
    assert.deepEqual(await callInPage(mian, store('remove'), { key: '__currentClientId' }), {
      resolved: true,
      value: true,
    })
    assert.deepEqual(await callInPage(login, store('is_exist'), { key: '__currentClientId' }), {
      resolved: true,
      value: false,
    })
  })

  it('closes the sign-in window on request, harmlessly twice', async () => {
    for (let round = 0; round < 2; round++) {
      assert.deepEqual(await callInPage(mian, wm('close_login_window')), { resolved: true, value: null })
    }
    await waitUntil(
      async () => !(await host.browser.targets()).some((t) => LOGIN_URL.test(t.url())),
      'the sign-in page to go away',
    )
  })
})
