// The pages' boot, page services and emoji picker in the real web view,
// against the stand-in server: sign-in values survive a reload, the agent's
// folder gets its globalConfig.json, API calls carry the token and unwrap
// the envelope, and a failed call shows its message as a toast.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { invoke, loadPagesHandle, sleep, splashClosed, storeSignInValues, waitUntil } from './lib/page.mjs'

const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/

// The app has mounted (the loader is gone).
const appMounted = (page) =>
  page.waitForFunction(() => !!window.$message && !document.querySelector('.app-loading'), {
    polling: 100,
    timeout: 20_000,
  })

// The app has mounted and its console handle is loaded.
async function appReady(page) {
  await appMounted(page)
  await loadPagesHandle(page)
}

// Names of the scripts the page has fetched, without their content hashes.
const scriptsRun = (page) =>
  page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((e) => new URL(e.name).pathname)
      .filter((p) => p.endsWith('.js'))
      .map((p) => p.replace(/^\/assets\//, '').replace(/-[\w-]{8}\.js$/, '')),
  )

describe('pages foundation', { timeout: 240_000 }, () => {
  let server
  let host
  let login
  let signIn

  before(async () => {
    server = await startStandIn()
    signIn = await server.signIn()
    host = await startHost()
    login = await host.pageFor(LOGIN_URL)
    await appMounted(login)
    await splashClosed(login)
  })

  after(async () => {
    if (host) {
      await saveArtifact('pages-foundation-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('boots signed out: no session values, and the page shell is in place', async () => {
    const state = await login.evaluate(() => {
      const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      document.body.dispatchEvent(menu)
      const drop = new Event('drop', { bubbles: true, cancelable: true })
      document.body.dispatchEvent(drop)
      return {
        // A read of a value never set leaves "{}" behind; nothing holds a value.
        session: Object.keys(sessionStorage).filter((k) => sessionStorage.getItem(k) !== '{}'),
        menuCancelled: menu.defaultPrevented,
        dropCancelled: drop.defaultPrevented,
        symbols: [...document.querySelectorAll('svg.app-sprite symbol')].map((s) => s.id),
        primary: getComputedStyle(document.documentElement).getPropertyValue('--primary-color').trim(),
        themeColor: localStorage.getItem('__THEME_COLOR__'),
      }
    })
    assert.deepEqual(state.session, [])
    assert.equal(state.menuCancelled, true)
    assert.equal(state.dropCancelled, true)
    assert.equal(state.symbols.length, 21)
    assert.ok(state.symbols.includes('local-login-user') && state.symbols.includes('local-im-wiring2'))
    assert.equal(state.primary, '#0096f5')
    assert.equal(state.themeColor, '#0096f5')
  })

  it('the sign-in page runs only what it shows: the console handle and the emoji table come when asked', async () => {
    await login.waitForSelector('[data-testid=login-view]', { timeout: 20_000 })
    await login.waitForNetworkIdle({ idleTime: 500, timeout: 20_000 })
    const shown = await scriptsRun(login)
    assert.ok(shown.includes('LoginView'), shown.join())
    for (const chunk of ['diagnostics', 'emotes', 'imLink', 'sessionStore'])
      assert.ok(!shown.includes(chunk), `${chunk} loaded by the sign-in page: ${shown.join()}`)
    assert.equal(await login.evaluate(() => window.__pages), undefined)

    await loadPagesHandle(login)
    const asked = await scriptsRun(login)
    assert.ok(asked.includes('diagnostics') && asked.includes('emotes'), asked.join())
    assert.equal(await login.evaluate(() => typeof window.__pages.textToHtml), 'function')
  })

  it('back navigation does not leave the route', async () => {
    await login.evaluate(() => history.back())
    await sleep(500)
    assert.match(login.url(), LOGIN_URL)
  })

  it('a reloaded page keeps its sign-in values', async () => {
    await storeSignInValues(login, server.url, signIn)
    await login.reload()
    await appReady(login)
    const session = await login.evaluate(() => ({
      id: sessionStorage.getItem('currentClientId'),
      token: sessionStorage.getItem('currentLoginToken'),
      host: sessionStorage.getItem('currentLoginHost'),
      serverNow: window.__pages.serverHostNow(),
    }))
    assert.deepEqual(session, {
      id: JSON.stringify({ context: String(signIn.UserId) }),
      token: JSON.stringify({ context: signIn.Token }),
      host: JSON.stringify({ context: server.url }),
      serverNow: server.url,
    })
  })

  it('creates globalConfig.json with its defaults in the agent folder', async () => {
    const dataDir = await invoke(login, 'shell:path|app_data_dir')
    const sep = await invoke(login, 'shell:path|sep')
    assert.ok(dataDir.startsWith(host.dataDir), `${dataDir} lies outside ${host.dataDir}`)
    const file = `${dataDir}${signIn.UserId}${sep}globalConfig.json`
    const text = await waitUntil(() => readFile(file, 'utf8').catch(() => null), file)
    assert.deepEqual(JSON.parse(text), { isMessageRemind: true, isCustomMessageRemind: false, customMessageRemindName: '' })
    assert.equal(await login.evaluate(() => window.__pages.agentFolder()), `${dataDir}${signIn.UserId}`)
  })

  it('an API call carries the token and answers the unwrapped result', async () => {
    await fetch(`${server.url}/__test/log`, { method: 'DELETE' })
    const result = await login.evaluate(() => window.__pages.api.updateApi.GetServiceVersionInfo())
    assert.equal(typeof result.Version, 'string')
    assert.equal(result.Code, undefined)
    const log = await (await fetch(`${server.url}/__test/log`)).json()
    const entries = (Array.isArray(log) ? log : log.entries ?? log.Result ?? []).filter((e) =>
      /GetServiceVersionInfo$/i.test(e.action),
    )
    assert.equal(entries.length, 1, JSON.stringify(log))
    assert.equal(entries[0].authorization, signIn.Token)
    assert.equal(entries[0].method, 'GET')
  })

  it('a Code-not-0 answer shows its message as a toast', async () => {
    const text = '版本服务维护中，请稍后再试'
    const scripted = await fetch(`${server.url}/__test/script`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ action: 'ApplicationUpdate-Update/GetServiceVersionInfo', code: 3, message: text }),
    })
    assert.equal(scripted.ok, true)
    const outcome = await login.evaluate(() =>
      window.__pages.api.updateApi.GetServiceVersionInfo().then(
        () => 'resolved',
        (e) => `rejected: ${e.message}`,
      ),
    )
    assert.equal(outcome, `rejected: ${text}`)
    const shown = await login.waitForFunction(
      (t) => [...document.querySelectorAll('.n-message')].some((m) => m.textContent.includes(t)),
      { polling: 100, timeout: 5000 },
      text,
    )
    assert.ok(await shown.jsonValue())
    // Past the toast's fade-in, for a picture a person can read.
    await sleep(600)
    await saveScreenshot(login, 'pages-foundation-toast')
  })

  it('the emoji picker opens, hands over the picked emoji and remembers it', async () => {
    const open = () =>
      login.evaluate(() => {
        window.__picked = null
        window.__pages.emotePicker.show(24, 16, (e) => (window.__picked = e.Name))
      })
    await open()
    await login.waitForSelector('[data-testid=emote-view] img[alt="[微笑]"]', { visible: true, timeout: 5000 })
    assert.equal(await login.$('[data-section=recent]'), null, 'no recent section on first use')
    assert.equal(await login.$$eval('[data-section=all] img', (imgs) => imgs.length), 142)
    await saveScreenshot(login, 'pages-foundation-emoji-picker')
    await login.click('[data-section=all] img[alt="[微笑]"]')
    assert.equal(await login.evaluate(() => window.__picked), '[微笑]')
    await login.waitForSelector('[data-testid=emote-view]', { hidden: true, timeout: 5000 })

    // Kept in the agent's browser database: a reloaded page shows it as recent.
    await login.reload()
    await appReady(login)
    await open()
    await login.waitForSelector('[data-section=recent] img[alt="[微笑]"]', { visible: true, timeout: 5000 })
    await saveScreenshot(login, 'pages-foundation-emoji-recent')
    // A click outside closes it without a pick.
    await login.mouse.click(590, 370)
    await login.waitForSelector('[data-testid=emote-view]', { hidden: true, timeout: 5000 })
    assert.equal(await login.evaluate(() => window.__picked), null)
  })
})
