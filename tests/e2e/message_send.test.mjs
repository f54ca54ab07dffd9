// The agent's sends and the message cache in the real main window against
// the stand-in server, driven through the page's own send service and stores
// (window.__pages.conversation): text sends confirmed whichever of result and
// echo comes first, an image upload with its progress and the bytes the
// server holds, and the history fetch after a dropped socket.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdtemp, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { invoke, loadPagesHandle, splashClosed, storeSignInValues, waitUntil } from './lib/page.mjs'

const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
const MAIN_URL = /^http:\/\/localhost:(\d+)\/?(#\/?)?$/
// A seeded customer of the stand-in server and the robot it writes to.
const SESSION = {
  UserId: '1700000000001',
  User: { Id: '1700000000001', HeadUrl: 'avatar-user-1.svg', Nick: '张伟', UserName: 'zhangwei88' },
  Robot: { Id: '5001', Username: 'wxid_vorlan_a', Nick: '返利小助手', RobotType: 0, HeadUrl: 'avatar-robot-5001.svg' },
}

const wsLog = async (server) => (await server.control('GET', 'ws/log')).entries

describe('sends and the message cache in the main window', { timeout: 240_000 }, () => {
  let server
  let host
  let main
  const authenticated = async (srv) =>
    (await srv.control('GET', 'ws/connections')).connections.filter((c) => c.authenticated).length

  // Every send event the page raised, as plain JSON.
  const sendEvents = () => main.evaluate(() => window.__sendEvents)
  const lastOf = async (traceId) => (await sendEvents()).filter((e) => e.record.TaraceId === traceId).at(-1)

  before(async () => {
    server = await startStandIn()
    const signIn = await server.signIn()
    host = await startHost()
    const login = await host.pageFor(LOGIN_URL)
    await login.waitForFunction(() => !!window.__shell && !document.querySelector('.app-loading'), { polling: 100, timeout: 20_000 })
    await splashClosed(login)
    await storeSignInValues(login, server.url, signIn)
    await invoke(login, 'plugin:app_window_manager|create_main_win')
    main = await host.pageFor(MAIN_URL, 20_000)
    await loadPagesHandle(main)
    await waitUntil(async () => (await authenticated(server)) > 0, 'the link to authenticate', 20_000)
    await main.evaluate(async () => {
      const c = await window.__pages.conversation()
      window.__sendEvents = []
      const keep = (name) => (record) => window.__sendEvents.push({ name, record: JSON.parse(JSON.stringify(record)) })
      window.__pages.globalEvent.on('addSendMessage', keep('addSendMessage'))
      window.__pages.globalEvent.on('updateSendMessage', keep('updateSendMessage'))
      window.__conversation = c
    })
  })

  after(async () => {
    if (host) {
      await saveArtifact('message-send-host.log', host.output())
      if (server) await saveArtifact('message-send-frames.json', JSON.stringify(await wsLog(server).catch(() => []), null, 1))
      await host.close()
    }
    await server?.stop()
  })

  const sendText = (text) =>
    main.evaluate(
      (session, t) =>
        window.__conversation.send.sendText(session, t).then(
          () => 'resolved',
          (e) => 'rejected: ' + e.message,
        ),
      SESSION,
      text,
    )
  const traceIdOf = async (content) =>
    (await wsLog(server)).find((e) => e.direction === 'in' && (e.command === 1000 || e.command === 1001) && e.message.Content === content)?.message.Id

  for (const [name, frames] of [
    ['result first', [{}, {}]],
    ['echo 600 ms before the result', [{ delayMs: 600 }, {}]],
  ]) {
    it(`a text send is shown and confirmed with the server's ids: ${name}`, async () => {
      const text = `测试消息 ${name}`
      await server.control('POST', 'ws/answer-frames', { command: 1000, frames })
      assert.equal(await sendText(text), 'resolved')
      const traceId = await traceIdOf(text)
      assert.match(traceId, /^\d+-\d{13}-pcim$/)
      // The echo alone ends the send; the late result still comes, and changes nothing.
      const answers = await waitUntil(async () => {
        const log = await wsLog(server)
        const sentAt = log.findIndex((e) => e.direction === 'in' && e.message?.Id === traceId)
        const list = log.slice(sentAt).filter((e) => e.direction === 'out' && (e.command === 3001 || e.command === 2000))
        return list.length >= 2 ? list : null
      }, 'the result and the echo')
      assert.deepEqual(answers.slice(0, 2).map((e) => e.command), frames[0].delayMs ? [2000, 3001] : [3001, 2000])
      const events = (await sendEvents()).filter((e) => e.record.TaraceId === traceId)
      assert.equal(events.filter((e) => e.name === 'addSendMessage').length, 1, JSON.stringify(events))
      const last = events.at(-1).record
      assert.equal(last.SendState, 1)
      assert.equal(last.Message, text)
      assert.equal(last.UserId, SESSION.UserId)
      // The echo's server ids replace the trace id: a revoke can name the record.
      assert.match(last.Id, /^\d+$/)
      assert.match(last.MsgId, /^ws-msg-\d+$/)
      const records = await main.evaluate((s) => window.__conversation.message.pullMessage(s), SESSION)
      assert.ok(records.some((r) => r.Id === last.Id && r.Message === text && r.IsRobotSend))
      assert.equal(await main.evaluate((id) => window.__conversation.sendRecords.getSendRecords(id).length, SESSION.UserId), 0)
    })
  }

  it('a text send refused by the server rejects with its error and shows nothing', async () => {
    await server.control('POST', 'ws/refuse', { command: 1000, error: '客户已拉黑' })
    const before = (await sendEvents()).length
    assert.equal(await sendText('被拒绝的消息'), 'rejected: 客户已拉黑')
    assert.equal((await sendEvents()).length, before)
  })

  it('an image send reports its progress, ends confirmed, and the server holds the same bytes', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'vorlan-send-'))
    const path = join(dir, '发送 图片.png')
    const bytes = randomBytes(3 * 1024 * 1024 + 12345)
    await writeFile(path, bytes)
    const started = await main.evaluate(
      (s, p) => window.__conversation.send.sendImage(s, p).then(() => 'resolved', (e) => 'rejected: ' + e.message),
      SESSION,
      path,
    )
    assert.equal(started, 'resolved')
    const traceId = await waitUntil(async () => (await sendEvents()).find((e) => e.name === 'addSendMessage' && e.record.MsgType === 2)?.record.TaraceId, 'the image record')
    const last = await waitUntil(async () => {
      const r = (await lastOf(traceId))?.record
      return r && r.SendState !== 0 ? r : null
    }, 'the image send to end', 30_000)
    assert.equal(last.SendState, 1, JSON.stringify(last))
    // Four parts of 1 MiB: the percentage climbs to 100.
    const progress = (await sendEvents()).filter((e) => e.record.TaraceId === traceId).map((e) => e.record.ResourcesUploadProgress)
    const climbing = [...new Set(progress)]
    assert.deepEqual(climbing, [...climbing].sort((a, b) => a - b))
    assert.equal(climbing[0], 0)
    assert.ok(climbing.includes(100) && climbing.length >= 4, JSON.stringify(progress))
    // The record keeps its trace id and its local picture, and knows the server's record id.
    assert.equal(last.Id, traceId)
    assert.match(last.ServerRecordId, /^\d+$/)
    assert.equal(last.ImageData.ImagePath, 'asset://localhost/' + encodeURIComponent(path))
    const frame = (await wsLog(server)).find((e) => e.direction === 'in' && e.command === 1001 && e.message.Id === traceId)
    assert.equal(frame.message.ResourcesType, 1)
    assert.match(frame.message.Content, /^res-\d+_\d{13}\.png$/)
    const stored = await fetch(`${server.url}/api/Resources-Resources/GetNoLogin?fileId=${encodeURIComponent(frame.message.Content)}`)
    assert.equal(stored.status, 200)
    assert.ok(Buffer.from(await stored.arrayBuffer()).equals(bytes), 'the stored file differs from the sent one')
    // Its revoke names the server's record id, and the server acknowledges it.
    const revoked = await main.evaluate(
      (s, r) => window.__conversation.send.revokeMessage(s, { ...r, SendDateTime: new Date(r.SendDateTime) }).then(() => 'ok', (e) => e.message),
      SESSION,
      last,
    )
    assert.equal(revoked, 'ok')
    const revokeFrame = (await wsLog(server)).find((e) => e.direction === 'in' && e.command === 1003)
    assert.equal(revokeFrame.message.MsgRecordId, last.ServerRecordId)
    await saveScreenshot(main, 'message-send-main')
  })

  it('after a dropped socket reconnects, the next fetch holds what the server received meanwhile', async () => {
    const cached = () =>
      main.evaluate((id) => window.__conversation.cacheMessage.getByUserId(id).map((m) => [m.Id, m.Message]), SESSION.UserId)
    const live = await server.control('POST', 'ws/customer-message', { userId: SESSION.UserId, text: '断线前的消息' })
    assert.equal(live.sent, 1)
    await waitUntil(async () => (await cached()).some(([id]) => id === live.message.ModelId), 'the live message in the cache')

    await server.control('POST', 'ws/drop', {})
    await waitUntil(async () => (await server.control('GET', 'ws/connections')).connections.length === 0, 'the socket to close')
    const meanwhile = await server.control('POST', 'ws/customer-message', { userId: SESSION.UserId, text: '断线时的消息' })
    assert.equal(meanwhile.sent, 0)
    assert.ok(!(await cached()).some(([id]) => id === meanwhile.message.ModelId))
    await waitUntil(async () => (await authenticated(server)) > 0, 'the link to authenticate again', 20_000)

    const fetched = await main.evaluate((s) => window.__conversation.message.pullMessage(s).then((r) => r.map((m) => m.Id)), SESSION)
    assert.ok(fetched.includes(meanwhile.message.ModelId) && fetched.includes(live.message.ModelId))
    const after = await cached()
    const ids = after.map(([id]) => id)
    assert.equal(new Set(ids).size, ids.length, 'a record is cached twice')
    assert.ok(ids.includes(meanwhile.message.ModelId))
    assert.equal(await main.evaluate((id) => window.__conversation.cacheMessage.isMarkPullServer(id), SESSION.UserId), true)
  })
})
