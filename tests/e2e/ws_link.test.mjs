// The WebSocket link in the real main window against the stand-in server:
// the sign-in values set from the sign-in page, create_main_win, and then the
// main page authenticates on its link, sends heartbeats, reconnects after the
// server drops the socket, and stops for good on OtherDeviceLogin and on a
// refused authentication.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { invoke, sleep, splashClosed, storeSignInValues, waitUntil } from './lib/page.mjs'

const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
const MAIN_URL = /^http:\/\/localhost:(\d+)\/?(#\/?)?$/
const OTHER_DEVICE_LOGIN_TEXT = '您的账号在其他的地方登陆，如果不是您登陆请重新修改密码！'
const wsLog = async (server) => (await server.control('GET', 'ws/log')).entries
const connections = async (server) => (await server.control('GET', 'ws/connections')).connections

const linkState = (page) => page.evaluate(async () => (await (await window.__loadPages()).imLink()).state)
const authFrames = async (server) => (await wsLog(server)).filter((e) => e.direction === 'in' && e.command === 1)

describe('WebSocket link in the main window', { timeout: 240_000 }, () => {
  let server
  let host
  let main
  let signIn

  before(async () => {
    server = await startStandIn()
    signIn = await server.signIn()
    host = await startHost()
    const login = await host.pageFor(LOGIN_URL)
    await login.waitForFunction(() => !!window.__shell && !document.querySelector('.app-loading'), { polling: 100, timeout: 20_000 })
    await splashClosed(login)
    await storeSignInValues(login, server.url, signIn)
    await server.control('DELETE', 'ws/log')
    await invoke(login, 'plugin:app_window_manager|create_main_win')
    main = await host.pageFor(MAIN_URL, 20_000)
  })

  after(async () => {
    if (host) {
      await saveArtifact('ws-link-host.log', host.output())
      if (server) await saveArtifact('ws-link-frames.json', JSON.stringify(await wsLog(server).catch(() => []), null, 1))
      await host.close()
    }
    await server?.stop()
  })

  it('the main page closes the sign-in window, shows itself and authenticates on its link', async () => {
    await waitUntil(async () => (await connections(server)).some((c) => c.authenticated), 'the link to authenticate', 20_000)
    const labels = (await invoke(main, 'shell:window|labels')).sort()
    assert.deepEqual(labels, ['mian'])
    assert.equal(await invoke(main, 'shell:window|is_visible', { label: 'mian' }), true)
    const log = await wsLog(server)
    const auth = log.filter((e) => e.direction === 'in' && e.command === 1)
    assert.equal(auth.length, 1, JSON.stringify(log))
    assert.deepEqual(auth[0].message, { Token: '<token>', DeviceType: 1 })
    assert.equal(auth[0].authenticated, false)
    assert.ok(log.some((e) => e.direction === 'out' && e.command === 1000 && e.conn === auth[0].conn && e.bare))
    const conns = await connections(server)
    assert.deepEqual(conns.map((c) => [c.authenticated, c.agentId]), [[true, signIn.UserId]])
    await saveScreenshot(main, 'ws-link-main-authenticated')
  })

  it('sends the two-byte heartbeat every 5 s while connected', async () => {
    const beats = async () => (await wsLog(server)).filter((e) => e.kind === 'heartbeat')
    const list = await waitUntil(async () => {
      const b = await beats()
      return b.length >= 2 ? b : null
    }, 'two heartbeats', 20_000)
    const opened = (await wsLog(server)).find((e) => e.direction === 'open')
    // First 5 s after the open, then 5 s apart (loose bounds: timers in a busy web view run late, never early).
    assert.ok(list[0].time - opened.time >= 4900, `first heartbeat after ${list[0].time - opened.time} ms`)
    const gap = list[1].time - list[0].time
    assert.ok(gap >= 4900 && gap < 7000, `heartbeats ${gap} ms apart`)
    assert.ok(list.every((b) => b.bytes === 2 && b.conn === opened.conn))
  })

  it('reconnects and authenticates again after the server drops the socket', async () => {
    await server.control('DELETE', 'ws/log')
    const dropped = await server.control('POST', 'ws/drop', {})
    assert.equal(dropped.dropped, 1)
    const droppedAt = Date.now()
    await waitUntil(async () => !(await linkState(main)).connected, 'the page to see the close')
    await waitUntil(async () => (await connections(server)).some((c) => c.authenticated), 'a second authentication', 20_000)
    const log = await wsLog(server)
    const opened = log.find((e) => e.direction === 'open')
    assert.ok(opened.time - droppedAt >= 4500, `reconnected ${opened.time - droppedAt} ms after the drop`)
    const auth = log.filter((e) => e.direction === 'in' && e.command === 1)
    assert.deepEqual(auth.map((e) => e.conn), [opened.conn])
    assert.equal((await linkState(main)).connected, true)
  })

  it('OtherDeviceLogin stops the link for good', async () => {
    await main.evaluate(async () => {
      const link = await (await window.__loadPages()).imLink()
      link.emitter.on('stopConnect', (reason) => (window.__stopReason = reason))
    })
    const sent = await server.control('POST', 'ws/push', { command: -1001, bare: true })
    assert.equal(sent.sent, 1)
    await waitUntil(async () => (await main.evaluate(() => window.__stopReason)) === OTHER_DEVICE_LOGIN_TEXT, 'the stop reason')
    await waitUntil(async () => (await connections(server)).length === 0, 'the socket to close')
    await server.control('DELETE', 'ws/log')
    // Well past the 5-second retry: no new connection.
    await sleep(7000)
    assert.deepEqual(await connections(server), [])
    assert.deepEqual((await wsLog(server)).filter((e) => e.direction === 'open'), [])
    assert.equal((await authFrames(server)).length, 0)
    assert.equal((await linkState(main)).mayReconnect, false)
    // The card says the reason and offers to quit; it adds no title of its own.
    const card = await main.$eval('[data-test=connection-status]', (e) => ({
      title: e.querySelector('.n-result-header__title')?.textContent.trim() ?? '',
      text: e.textContent.trim(),
    }))
    assert.deepEqual(card, { title: '', text: `${OTHER_DEVICE_LOGIN_TEXT}退出程序` })
    await saveScreenshot(main, 'ws-link-main-stopped')
  })

  it('a refusal whose reason is not UTF-8 stops the link too, with the reason decoded leniently', async () => {
    await main.reload({ waitUntil: 'load' })
    await waitUntil(async () => (await connections(server)).some((c) => c.authenticated), 'the reloaded page to authenticate', 20_000)
    await main.evaluate(async () => {
      const link = await (await window.__loadPages()).imLink()
      link.emitter.on('stopConnect', (reason) => (window.__stopReason = reason))
    })
    // -1002 (32-bit little-endian), a length of 3, then the bytes ff fe 41.
    const sent = await server.control('POST', 'ws/push', { rawHex: '16fcffff03000000fffe41' })
    assert.equal(sent.sent, 1)
    await waitUntil(async () => (await main.evaluate(() => window.__stopReason)) === '\uFFFD\uFFFDA', 'the stop reason')
    await waitUntil(async () => (await connections(server)).length === 0, 'the socket to close')
    assert.equal((await linkState(main)).mayReconnect, false)
  })
})
