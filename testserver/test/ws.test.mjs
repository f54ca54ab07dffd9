import { test, before, after, beforeEach, afterEach } from 'node:test'
import assert from 'node:assert/strict'
import WebSocket from 'ws'
import { startServer } from '../src/main.mjs'
import { DEMO_ACCOUNT } from '../src/data.mjs'
import { decodeMessage, encodeMessage, AUTH_FAIL_REASON, SERVER_COMMANDS } from '../src/ws.mjs'

let srv
let token

async function control(method, path, body) {
  const res = await fetch(`${srv.url}/__test/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) })
  return { status: res.status, json: await res.json() }
}

async function signIn(user = DEMO_ACCOUNT.username, pass = DEMO_ACCOUNT.password) {
  const res = await fetch(`${srv.url}/api/UserAuthorization-User/Login`, {
    method: 'POST',
    body: JSON.stringify({ Username: user, Password: pass }),
  })
  return (await res.json()).Result.Token
}

function clientFrame(command, type, value) {
  const payload = type ? encodeMessage(type, value) : Buffer.alloc(0)
  const b = Buffer.alloc(10 + payload.length)
  b[0] = 1
  b.writeInt32LE(command, 1)
  b[5] = 0
  b.writeInt32LE(payload.length, 6)
  payload.copy(b, 10)
  return b
}

/** A raw client: every server frame as {command, length, payload, bytes}. */
const clients = []
async function connect() {
  const ws = new WebSocket(srv.url.replace('http:', 'ws:') + '/ws')
  clients.push(ws)
  const frames = []
  const waiting = []
  let closed = false
  const closedP = new Promise((r) => ws.once('close', () => ((closed = true), r())))
  ws.on('message', (data) => {
    const b = Buffer.from(data)
    const f = { bytes: b.length, command: b.length >= 4 ? b.readInt32LE(0) : null }
    if (b.length > 4) {
      f.length = b.readInt32LE(4)
      f.payload = b.subarray(8)
    }
    const w = waiting.shift()
    if (w) w(f)
    else frames.push(f)
  })
  await new Promise((ok, fail) => {
    ws.once('open', ok)
    ws.once('error', fail)
  })
  return {
    ws,
    send: (command, type, value) => ws.send(clientFrame(command, type, value)),
    next(ms = 2000) {
      if (frames.length) return Promise.resolve(frames.shift())
      return new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('no frame within ' + ms + ' ms')), ms)
        waiting.push((f) => (clearTimeout(t), resolve(f)))
      })
    },
    pending: () => frames.length,
    closed: () => closed,
    closedP,
  }
}

// The seeded customers whose last word is theirs: the demo agent serves them.
const SERVED = ['1700000000001', '1700000000002', '1700000000003', '1700000000005', '9007199254740993']

/** A signed-in connection: AuthSuccess, then the reception list of the customers the agent serves. */
async function authed() {
  const c = await connect()
  c.send(1, 'InitializeConnectionVerifyData', { Token: token, DeviceType: 1 })
  const f = await c.next()
  assert.deepEqual([f.command, f.bytes], [1000, 4])
  const list = await c.next()
  assert.equal(list.command, 2004)
  c.receptions = decodeMessage('ReceivePushCsImReceptionUserListData', list.payload).Datas
  return c
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function waitFor(test, ms = 2000) {
  const end = Date.now() + ms
  while (!(await test())) {
    if (Date.now() > end) throw new Error('condition not met within ' + ms + ' ms')
    await sleep(20)
  }
}

before(async () => {
  srv = await startServer({ port: 0 })
})
after(() => srv.close())
afterEach(async () => {
  for (const ws of clients.splice(0)) ws.terminate()
  await sleep(20)
})
beforeEach(async () => {
  await control('POST', 'reset')
  token = await signIn()
})

test('authentication: a valid token gets AuthSuccess and the receptions, a wrong one AuthFail with the reason', async () => {
  const ok = await authed()
  assert.deepEqual(ok.receptions.map((r) => [r.UserId, r.CsUserId, r.UnreadCount]), SERVED.map((id) => [id, '1001', 1]))
  const first = ok.receptions[0]
  assert.deepEqual([first.NewMessage.Message, first.UserMessage.Message, first.User.Nick, first.Robot.Id], ['好的，谢谢', '好的，谢谢', '张伟', '5001'])
  assert.match(first.User.HeadUrl, /^http:\/\/127\.0\.0\.1:\d+\/head\/avatar-user-1\.svg\/0$/)
  const c = await connect()
  c.send(1, 'InitializeConnectionVerifyData', { Token: 'nope', DeviceType: 1 })
  const f = await c.next()
  assert.equal(f.command, -1002)
  assert.equal(f.length, Buffer.byteLength(AUTH_FAIL_REASON))
  assert.equal(f.payload.toString('utf8'), AUTH_FAIL_REASON)
  // Nothing is answered on a connection that did not authenticate.
  c.send(1007, 'SetWiringStatePackInputModel', { State: 1 })
  await sleep(100)
  assert.equal(c.pending(), 0)
  const log = (await control('GET', 'ws/log')).json.entries
  const auth = log.filter((e) => e.direction === 'in' && e.command === 1)
  assert.deepEqual(auth.map((e) => e.message.Token), ['<token>', '<token>'])
})

test('a sign-in elsewhere pushes the older connection out with OtherDeviceLogin; the same token does not', async () => {
  const first = await authed()
  const same = await authed()
  await sleep(50)
  assert.equal(first.pending(), 0)
  token = await signIn()
  await authed()
  for (const c of [first, same]) {
    const f = await c.next()
    assert.deepEqual([f.command, f.bytes], [-1001, 4])
    await c.closedP
  }
})

test('the heartbeat is taken and not answered, and the connection stays open', async () => {
  const c = await authed()
  c.ws.send(Buffer.from([1, 1]))
  c.ws.send(Buffer.from([1, 1]))
  await sleep(100)
  assert.equal(c.pending(), 0)
  assert.equal(c.closed(), false)
  const beats = (await control('GET', 'ws/log')).json.entries.filter((e) => e.kind === 'heartbeat')
  assert.equal(beats.length, 2)
})

const CUSTOMER = '1700000000001'

async function history(userId = CUSTOMER) {
  const res = await fetch(`${srv.url}/api/CsImV2-ImCustomerMsg/GetRecordsByUserId`, {
    method: 'POST',
    headers: { Authorization: token },
    body: JSON.stringify({ UserId: userId, Count: 100, NextId: '' }),
  })
  return (await res.json()).Result.Results
}

async function sessions(cursor = '') {
  const res = await fetch(`${srv.url}/api/CsImV2-ImCustomer/GetSessions`, {
    method: 'POST',
    headers: { Authorization: token },
    body: JSON.stringify({ CursorId: cursor }),
  })
  return (await res.json()).Result
}

const DATE_TEXT = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/

test('SendText and SendAssets: SendMessageResult first, then the echo with the trace id, stored as the cards read it', async () => {
  const c = await authed()
  const quote = { MsgId: 'seed-msg-3', UserName: 'zhangwei88', UserNick: '张伟', Content: '好的，谢谢', MsgRecordId: '900003', UserId: CUSTOMER }
  const quoteJson = JSON.stringify({ Message: '您好', QuoteUserNick: '张伟', QuoteMessage: '好的，谢谢', QuoteMessageId: 'seed-msg-3', QuoteMessageType: 1 })
  const cases = [
    [1000, 'ServerPackSendTextModel', { Id: 'aa-1-pcim', Content: '您好', UserId: CUSTOMER, RobotId: '5001', Quote: quote }, 1, '您好'],
    [1001, 'ServerPackSendAssetsModel', { Id: 'bb-2-pcim', Content: 'res-1_2.png', UserId: CUSTOMER, RobotId: '5001', ResourcesType: 1 }, 2,
      JSON.stringify({ ImagePath: 'res-1_2.png', ThumbImagePath: 'res-1_2.png' })],
    [1001, 'ServerPackSendAssetsModel', { Id: 'cc-3-pcim', Content: 'res-3_4.mp4', UserId: CUSTOMER, ResourcesType: 2 }, 3,
      JSON.stringify({ VideoPath: 'res-3_4.mp4', VideoImagePath: '' })],
  ]
  const echoes = []
  for (const [cmd, type, m, msgType, stored] of cases) {
    c.send(cmd, type, m)
    const r = await c.next()
    assert.equal(r.command, 3001)
    assert.deepEqual(decodeMessage('SendMessageResult', r.payload), { Id: m.Id, IsSuccess: true, Error: '' })
    const e = await c.next()
    assert.equal(e.command, 2000)
    const echo = decodeMessage('CsImReceiveUserMessage', e.payload)
    echoes.push(echo)
    assert.equal(echo.TaraceId, m.Id)
    assert.equal(echo.MsgType, msgType)
    assert.equal(echo.Message, stored)
    assert.equal(echo.User.Id, CUSTOMER)
    assert.equal(echo.QDUserId, '1001')
    assert.equal(echo.IsRobotSend, true)
    assert.equal(echo.UnreadCount, 0)
    if (cmd === 1000) assert.deepEqual(echo.Quote, { UserNick: '张伟', Message: quoteJson })
  }
  assert.deepEqual(echoes[1].ImageData, { ImagePath: 'res-1_2.png', ThumbImagePath: 'res-1_2.png' })
  assert.deepEqual(echoes[2].VideoData, { VideoPath: 'res-3_4.mp4', VideoImagePath: '' })
  // The history keeps the same contents, quote, order and times in the server's date form.
  const kept = (await history()).slice(-3)
  assert.deepEqual(
    kept.map((h) => [h.MsgId, h.Id, h.Message, h.Order, h.Sequence, h.Qoute ?? null]),
    echoes.map((e, i) => [e.MsgId, e.ModelId, cases[i][4], e.Order, e.Sequence, i === 0 ? { UserNick: '张伟', Message: quoteJson } : null]),
  )
  for (const h of kept) for (const t of [h.SendDateTime, h.CreateTime]) assert.match(t, DATE_TEXT)
  c.send(1000, 'ServerPackSendTextModel', { Id: 'dd-pcim', Content: 'x', UserId: '42' })
  const failed = await c.next()
  assert.deepEqual(decodeMessage('SendMessageResult', failed.payload), { Id: 'dd-pcim', IsSuccess: false, Error: '客户不存在' })
})

test('a revoke is answered by ExecuteResult, then the revoke notice to every agent; remove by ExecuteResult', async () => {
  const c = await authed()
  const other = await authed()
  c.send(1000, 'ServerPackSendTextModel', { Id: 't-pcim', Content: '撤回我', UserId: CUSTOMER })
  await c.next()
  const echo = decodeMessage('CsImReceiveUserMessage', (await c.next()).payload)
  const cases = [
    [{ UserId: CUSTOMER, MsgId: echo.MsgId, RequestId: 'r1' }, { Code: 0, Error: '', RequestId: 'r1' }],
    [{ UserId: CUSTOMER, MsgRecordId: echo.ModelId, RequestId: 'r2' }, { Code: 4, Error: '消息已撤回', RequestId: 'r2' }],
    [{ UserId: CUSTOMER, MsgId: 'nope', RequestId: 'r3' }, { Code: 3, Error: '消息不存在', RequestId: 'r3' }],
  ]
  for (const [m, want] of cases) {
    c.send(1003, 'ServerPackRenokeMessageModel', m)
    const f = await c.next()
    assert.equal(f.command, 5000)
    assert.deepEqual(decodeMessage('ServerPackExecuteResultModel', f.payload), want)
    if (want.Code !== 0) continue
    for (const conn of [c, other]) {
      const n = await conn.next()
      assert.equal(n.command, 2000)
      const revoked = decodeMessage('CsImReceiveUserMessage', n.payload)
      assert.deepEqual([revoked.MsgType, revoked.MsgId, revoked.ModelId, revoked.User.Id, revoked.Robot.Id], [12, echo.MsgId, echo.ModelId, CUSTOMER, '5001'])
    }
  }
  assert.equal((await history()).find((h) => h.MsgId === echo.MsgId).IsRevoke, true)
  c.send(1004, 'ServerPackRemoveUserSessionModel', { UserId: CUSTOMER, RequestId: 'rm-1' })
  const f = await c.next()
  assert.deepEqual(decodeMessage('ServerPackExecuteResultModel', f.payload), { Code: 0, Error: '', RequestId: 'rm-1' })
  // Code 0 is a default: it is not on the wire.
  assert.equal(f.payload.includes(0x08), false)
  await sleep(100)
  assert.equal(c.pending() + other.pending(), 0)
})

test('one order: Unix seconds and a running number per customer, the same in push, echo, history and session', async () => {
  const c = await authed()
  const seeded = await history()
  assert.deepEqual(seeded.map((h) => h.Sequence), [1, 2, 3])
  const pushed = []
  for (const text of ['一', '二', '三']) {
    await control('POST', 'ws/customer-message', { userId: CUSTOMER, text })
    pushed.push(decodeMessage('CsImReceiveUserMessage', (await c.next()).payload))
  }
  c.send(1000, 'ServerPackSendTextModel', { Id: 'o-pcim', Content: '回复', UserId: CUSTOMER })
  await c.next()
  pushed.push(decodeMessage('CsImReceiveUserMessage', (await c.next()).payload))
  const nowSec = Date.now() / 1000
  for (const p of pushed) {
    assert.ok(Math.abs(p.Order - nowSec) < 5, `Order ${p.Order} is Unix seconds`)
    assert.equal(p.Order, Number(p.SendDateTime))
  }
  assert.deepEqual(pushed.map((p) => p.Sequence), [4, 5, 6, 7])
  // The badge count: 1, 2, 3 unread, then the agent's reply reads them.
  assert.deepEqual(pushed.map((p) => p.UnreadCount), [1 + 1, 1 + 2, 1 + 3, 0])
  const kept = (await history()).slice(-4)
  assert.deepEqual(kept.map((h) => [h.MsgId, h.Order, h.Sequence]), pushed.map((p) => [p.MsgId, p.Order, p.Sequence]))
  assert.ok(seeded.at(-1).Order < kept[0].Order)
  const session = (await sessions()).Sessions.find((s) => String(s.User.Id) === CUSTOMER)
  assert.deepEqual([session.NewMessage.Message, session.NewMessage.ModelId, session.UnreadCount], ['回复', pushed.at(-1).ModelId, 0])
  // The session's order: milliseconds of the last message's time.
  assert.equal(Math.floor(session.Order / 1000), pushed.at(-1).Order)
})

test('unread counts: SelectSession reads them and keeps them at 0 until LeaveSession; the poll answers each change', async () => {
  const c = await authed()
  await sleep(5)
  const Cursor = String(Date.now())
  const write = async (text) => {
    await control('POST', 'ws/customer-message', { userId: CUSTOMER, text })
    return decodeMessage('CsImReceiveUserMessage', (await c.next()).payload).UnreadCount
  }
  assert.equal(await write('a'), 2)
  const changed = await sessions(Cursor)
  assert.deepEqual(changed.Sessions.map((s) => [String(s.User.Id), s.UnreadCount, s.NewMessage.Message]), [[CUSTOMER, 2, 'a']])
  c.send(1009, 'ServerPackSelectSessionModel', { UserId: CUSTOMER })
  await waitFor(async () => (await sessions(changed.Cursor)).Sessions.some((s) => s.UnreadCount === 0))
  assert.equal(await write('b'), 0)
  c.send(1010, 'ServerPackLeaveSessionModel', { UserId: CUSTOMER })
  await sleep(50)
  assert.equal(await write('c'), 1)
  assert.equal((await sessions()).Sessions.find((s) => String(s.User.Id) === CUSTOMER).UnreadCount, 1)
})

test('a customer arrives: the message, then the reception to the serving agent; the next sign-in lists the customer', async () => {
  const c = await authed()
  const bad = await control('POST', 'ws/arrive', { userId: 1_900_000_000_001, text: '在吗' })
  assert.deepEqual([bad.status, bad.json.error], [400, 'a new customer needs a nick'])
  const arrived = await control('POST', 'ws/arrive', { userId: 1_900_000_000_001, nick: '新客户', text: '在吗', reason: '新会话', unreadType: '呼叫人工' })
  assert.equal(arrived.json.sent, 1)
  const m = decodeMessage('CsImReceiveUserMessage', (await c.next()).payload)
  assert.deepEqual([m.User.Id, m.User.Nick, m.Message, m.UnreadCount], ['1900000000001', '新客户', '在吗', 1])
  const r = await c.next()
  assert.equal(r.command, 2002)
  const reception = decodeMessage('ReceiveCsImReceptionUserData', r.payload)
  assert.deepEqual(
    [reception.UserId, reception.CsUserId, reception.UnreadCount, reception.PushReason, reception.PushMsgId, reception.NewMessage.ModelId],
    ['1900000000001', '1001', 1, '新会话', m.MsgId, m.ModelId],
  )
  assert.equal(reception.UnreadType, '呼叫人工')
  // Every agent learns who holds the customer.
  const holder = decodeMessage('CommonNoticeDataModel', (await c.next()).payload)
  assert.deepEqual([holder.CommandId, holder.Data], [103, '{"UserId":1900000000001,"CsUserId":1001}'])
  const served = (await sessions()).Sessions.find((s) => s.User.Id === '1900000000001')
  assert.deepEqual([served.User.Nick, served.CsUserId, served.UnreadCount], ['新客户', 1001, 1])
  // The push at the next sign-in (a reconnect) still says why the customer waits.
  const again = await authed()
  assert.deepEqual(again.receptions.map((x) => x.UserId), [...SERVED, '1900000000001'])
  assert.deepEqual([again.receptions.at(-1).PushReason, again.receptions.at(-1).UnreadType], ['新会话', '呼叫人工'])
  assert.deepEqual([again.receptions[0].PushReason, again.receptions[0].UnreadType], ['', ''])
  // A finished session leaves the list.
  again.send(1006, 'ServerPackFinishSessionModel', { UserId: '1900000000001' })
  await sleep(50)
  assert.deepEqual((await authed()).receptions.map((x) => x.UserId), SERVED)
  assert.equal((await sessions()).Sessions.find((s) => s.User.Id === '1900000000001').CsUserId, 0)
})

test('a customer id and message ids past 2^53 travel exact: frames, notice JSON, send, echo, revoke', async () => {
  const WIDE = '9007199254740993'
  const c = await authed()
  const pushed = c.receptions.find((r) => r.UserId === WIDE)
  assert.equal(pushed.User.Id, WIDE)
  const seeded = await history(WIDE)
  assert.equal(pushed.NewMessage.ModelId, seeded.at(-1).Id)
  c.send(1000, 'ServerPackSendTextModel', { Id: 'wide-1-pcim', Content: '大号客户你好', UserId: WIDE, RobotId: '5001' })
  assert.deepEqual(decodeMessage('SendMessageResult', (await c.next()).payload), { Id: 'wide-1-pcim', IsSuccess: true, Error: '' })
  const echo = decodeMessage('CsImReceiveUserMessage', (await c.next()).payload)
  assert.equal(echo.User.Id, WIDE)
  assert.ok(BigInt(echo.ModelId) > BigInt(Number.MAX_SAFE_INTEGER), echo.ModelId)
  assert.equal((await history(WIDE)).at(-1).Id, echo.ModelId)
  // The neighbour a double would round to is nobody.
  c.send(1000, 'ServerPackSendTextModel', { Id: 'wide-2-pcim', Content: 'x', UserId: '9007199254740992' })
  assert.equal(decodeMessage('SendMessageResult', (await c.next()).payload).IsSuccess, false)
  c.send(1003, 'ServerPackRenokeMessageModel', { UserId: WIDE, MsgRecordId: echo.ModelId, RequestId: 'wide-r' })
  assert.deepEqual(decodeMessage('ServerPackExecuteResultModel', (await c.next()).payload), { Code: 0, Error: '', RequestId: 'wide-r' })
  assert.equal(decodeMessage('CsImReceiveUserMessage', (await c.next()).payload).ModelId, echo.ModelId)
  await control('POST', 'ws/arrive', { userId: WIDE, text: '还在吗', csUserId: 1002 })
  const live = decodeMessage('CsImReceiveUserMessage', (await c.next()).payload)
  assert.equal(live.User.Id, WIDE)
  // Another agent took the customer: the demo agent gets no 2002, only the notice, digits as they are.
  const holder = await c.next()
  assert.equal(holder.command, 5002)
  assert.equal(decodeMessage('CommonNoticeDataModel', holder.payload).Data, `{"UserId":${WIDE},"CsUserId":1002}`)
})

test('head images are served in any size the client asks for', async () => {
  const head = (await sessions()).Sessions[0].User.HeadUrl
  assert.match(head, /\/0$/)
  for (const url of [head, head.replace(/\/0$/, '/64')]) {
    const res = await fetch(url)
    assert.deepEqual([res.status, res.headers.get('content-type')], [200, 'image/svg+xml'])
    assert.match(await res.text(), /^<svg/)
  }
  assert.equal((await fetch(`${srv.url}/head/nope.svg/64`)).status, 404)
})

test('SetWiringState answers notice 101, a transfer notice 102', async () => {
  const c = await authed()
  c.send(1007, 'SetWiringStatePackInputModel', { State: 1 })
  const n1 = decodeMessage('CommonNoticeDataModel', (await c.next()).payload)
  assert.equal(n1.CommandId, 101)
  assert.deepEqual(JSON.parse(n1.Data), { CsUserId: 1001, State: 1 })
  c.send(1008, 'CsImTransferUserSessionModel', { Reason: '主动退出', RequestId: 'tr-9' })
  const n2 = decodeMessage('CommonNoticeDataModel', (await c.next()).payload)
  assert.equal(n2.CommandId, 102)
  assert.deepEqual(JSON.parse(n2.Data), { RequestId: 'tr-9' })
  for (const cmd of [1005, 1006, 1009, 1010]) c.send(cmd, null)
  await sleep(100)
  assert.equal(c.pending(), 0)
})

test('push: every server command, bare, with a chosen length, notices and raw bytes', async () => {
  const c = await authed()
  const big = '9007199254740993'
  const samples = {
    2000: { User: { Id: big }, Robot: { Id: '5001' }, MsgId: 'm', ModelId: big },
    2001: { UserId: big, UnreadCount: 3 },
    2002: { UserId: big, CsUserId: '1001' },
    2003: { UserId: big, CsImUserId: '1001' },
    2004: { Datas: [{ UserId: big }, { UserId: '2' }], ClientId: 'c' },
    2005: { CurrentWaitUserCount: 4, OfflineWaitUserCount: 5 },
    2006: { UserId: big, Type: 't' },
    3001: { Id: 'x', IsSuccess: true },
    4000: { Id: big, CsUserId: '1001' },
    4001: { CsUserId: '1001', Orders: [{ Id: big, Order: 2 }] },
    5000: { Code: 3, Error: 'e', RequestId: 'r' },
    5002: { CommandId: 100, Data: '{}' },
  }
  for (const [cmd, [, type]] of Object.entries(SERVER_COMMANDS)) {
    const command = Number(cmd)
    const body = type === 'text' ? { command, text: '原因' } : type ? { command, message: samples[command] } : { command, bare: true }
    assert.equal((await control('POST', 'ws/push', body)).json.sent, 1)
    const f = await c.next()
    assert.equal(f.command, command)
    if (!type) assert.equal(f.bytes, 4)
    else if (type === 'text') assert.equal(f.payload.toString('utf8'), '原因')
    else assert.deepEqual(decodeMessage(type, f.payload), decodeMessage(type, encodeMessage(type, samples[command])))
  }
  await control('POST', 'ws/push', { command: 2000, length: -1 })
  const neg = await c.next()
  assert.deepEqual([neg.bytes, neg.length], [8, -1])
  await control('POST', 'ws/push', { notice: { CommandId: 103, Data: { UserId: 7, CsUserId: 1002 } } })
  const n = decodeMessage('CommonNoticeDataModel', (await c.next()).payload)
  assert.deepEqual([n.CommandId, JSON.parse(n.Data)], [103, { UserId: 7, CsUserId: 1002 }])
  await control('POST', 'ws/push', { rawHex: 'd00700' })
  assert.equal((await c.next()).bytes, 3)
  assert.equal((await control('POST', 'ws/push', { command: 1000, message: { a: 1 } })).status, 400)
})

test('withhold, delay and reorder the answers to a command', async () => {
  const c = await authed()
  const send = (id) => c.send(1000, 'ServerPackSendTextModel', { Id: id, Content: 'x', UserId: CUSTOMER })
  await control('POST', 'ws/withhold', { command: 1000 })
  send('w')
  await sleep(150)
  assert.equal(c.pending(), 0)
  await control('POST', 'ws/reorder', { command: 1000 })
  send('o')
  assert.deepEqual([(await c.next()).command, (await c.next()).command], [2000, 3001])
  await control('POST', 'ws/delay', { command: 1000, delayMs: 300 })
  const t0 = Date.now()
  send('d')
  assert.equal((await c.next()).command, 3001)
  assert.ok(Date.now() - t0 >= 280)
  await c.next()
  send('n')
  assert.deepEqual([(await c.next()).command, (await c.next()).command], [3001, 2000])
  assert.equal((await control('POST', 'ws/delay', { command: 77, delayMs: 1 })).status, 400)
})

test('drop ends the socket; fail-address fails GetServerResult the next N times', async () => {
  const c = await authed()
  assert.equal((await control('POST', 'ws/drop', {})).json.dropped, 1)
  await c.closedP
  await control('POST', 'ws/fail-address', { times: 2 })
  const get = async () =>
    (await (await fetch(`${srv.url}/api/CsImV2-ImCustomer/GetServerResult`, { headers: { Authorization: token } })).json())
  assert.equal((await get()).Code, 500)
  assert.equal((await get()).Code, 500)
  const ok = await get()
  assert.equal(ok.Code, 0)
  assert.equal(ok.Result.ServerUrl, srv.url.replace('http:', 'ws:') + '/ws')
})

test('answer frames on their own timing, refusals, and a customer who writes into the history', async () => {
  const c = await authed()
  const send = (id) => c.send(1000, 'ServerPackSendTextModel', { Id: id, Content: 'x', UserId: CUSTOMER, RobotId: '5001' })
  const before = (await history()).length

  // The echo first, the result 300 ms later; then a result with no echo at all.
  await control('POST', 'ws/answer-frames', { command: 1000, frames: [{ delayMs: 300 }, {}] })
  await control('POST', 'ws/answer-frames', { command: 1000, frames: [{}, { withhold: true }] })
  const t0 = Date.now()
  send('e-1-pcim')
  const echo = await c.next()
  assert.equal(echo.command, 2000)
  assert.equal(decodeMessage('CsImReceiveUserMessage', echo.payload).TaraceId, 'e-1-pcim')
  const result = await c.next()
  assert.deepEqual([result.command, decodeMessage('SendMessageResult', result.payload).Id], [3001, 'e-1-pcim'])
  assert.ok(Date.now() - t0 >= 280)
  send('s-2-pcim')
  assert.equal((await c.next()).command, 3001)
  await sleep(150)
  assert.equal(c.pending(), 0)

  await control('POST', 'ws/refuse', { command: 1000, error: '客户已拉黑' })
  send('r-3-pcim')
  const refused = decodeMessage('SendMessageResult', (await c.next()).payload)
  assert.deepEqual([refused.Id, refused.IsSuccess, refused.Error], ['r-3-pcim', false, '客户已拉黑'])
  await sleep(100)
  assert.equal(c.pending(), 0)
  // Both delivered sends are in the history, the refused one is not.
  assert.equal((await history()).length, before + 2)

  const wrote = await control('POST', 'ws/customer-message', { userId: CUSTOMER, text: '还在吗？' })
  assert.equal(wrote.json.sent, 1)
  const pushed = decodeMessage('CsImReceiveUserMessage', (await c.next()).payload)
  assert.deepEqual([pushed.Message, pushed.IsRobotSend, pushed.User.Id], ['还在吗？', false, CUSTOMER])
  await control('POST', 'ws/customer-message', { userId: CUSTOMER, text: '无人时写的', push: false })
  const last = (await history()).slice(-2)
  assert.deepEqual(last.map((m) => [m.Message, m.Id]), [['还在吗？', pushed.ModelId], ['无人时写的', last[1].Id]])
  await sleep(100)
  assert.equal(c.pending(), 0)

  for (const bad of [
    ['ws/answer-frames', { command: 1003, frames: [] }],
    ['ws/answer-frames', { command: 1000, frames: [{ delayMs: -1 }] }],
    ['ws/refuse', { command: 1000 }],
    ['ws/customer-message', { userId: '42', text: 'x' }],
  ])
    assert.equal((await control('POST', ...bad)).status, 400, JSON.stringify(bad))
})

test('fast-reply changes are announced: 4000 after each change, 4001 with the new orders', async () => {
  const c = await authed()
  const api = async (method, path, body) => {
    const res = await fetch(`${srv.url}/api/CsImV2-ImFastReply/${path}`, {
      method,
      headers: { Authorization: token },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    return res.json()
  }
  const added = await api('POST', 'AddMenu', { Title: '新分组' })
  assert.equal(added.Code, 0)
  let f = await c.next()
  assert.equal(f.command, 4000)
  assert.equal(decodeMessage('UpdateRelpyResultModel', f.payload).Id.toString(), String(added.Result))

  assert.equal((await api('POST', 'AddMenu', { Title: '  ' })).Message, '分组标题不能是空！')
  const reply = await api('POST', 'AddReply', { MenuId: added.Result, Message: '好的[微笑]', Resources: [] })
  assert.equal((await c.next()).command, 4000)

  assert.equal((await api('POST', 'SetOrders', { Items: [{ Id: added.Result, Order: 0 }, { Id: 1, Order: 1 }] })).Code, 0)
  f = await c.next()
  assert.equal(f.command, 4001)
  const orders = decodeMessage('UpdateRelpyOrderModel', f.payload).Orders.map((o) => [o.Id.toString(), o.Order])
  assert.deepEqual(orders, [[String(added.Result), 0], ['1', 1]])

  const menus = (await api('GET', 'GetReplys')).Result
  const menu = menus.find((m) => m.Id === added.Result)
  assert.deepEqual([menu.Order, menu.Items.map((i) => i.Id)], [0, [reply.Result]])
  assert.equal((await api('GET', `RemoveMenu?id=${added.Result}`)).Code, 0)
  assert.equal((await c.next()).command, 4000)
})

test('a flood: the customers write in turn, each message stored and pushed, at the rate asked', async () => {
  const c = await authed()
  const OTHER = '1700000000002'
  const before = (await history()).length
  const burst = await control('POST', 'ws/flood', { userIds: [CUSTOMER, OTHER], count: 5, text: '刷屏' })
  assert.equal(burst.status, 200)
  const pushed = []
  for (let i = 0; i < 5; i++) pushed.push(decodeMessage('CsImReceiveUserMessage', (await c.next()).payload))
  assert.deepEqual(
    pushed.map((p) => [p.User.Id, p.Message]),
    [[CUSTOMER, '刷屏 1'], [OTHER, '刷屏 2'], [CUSTOMER, '刷屏 3'], [OTHER, '刷屏 4'], [CUSTOMER, '刷屏 5']],
  )
  assert.equal(burst.json.sent, 5)
  assert.deepEqual(burst.json.last[CUSTOMER], { MsgId: pushed[4].MsgId, ModelId: pushed[4].ModelId, Message: '刷屏 5' })
  assert.deepEqual(burst.json.last[OTHER].Message, '刷屏 4')
  const kept = await history()
  assert.equal(kept.length, before + 3)
  assert.deepEqual(kept.at(-1).Id, pushed[4].ModelId)

  // 30 at 300 a second take about 100 ms, not none.
  const paced = await control('POST', 'ws/flood', { userIds: [OTHER], count: 30, perSecond: 300 })
  assert.equal(paced.json.sent, 30)
  assert.ok(paced.json.ms >= 80 && paced.json.ms < 2000, `${paced.json.ms} ms`)
  for (let i = 0; i < 30; i++) await c.next()
  await sleep(100)
  assert.equal(c.pending(), 0)

  for (const bad of [
    {},
    { userIds: [], count: 1 },
    { userIds: ['42'], count: 1 },
    { userIds: [CUSTOMER], count: 0 },
    { userIds: [CUSTOMER], count: 1.5 },
    { userIds: [CUSTOMER], count: 1, perSecond: 0 },
    { userIds: [CUSTOMER], count: 1, text: 7 },
  ])
    assert.equal((await control('POST', 'ws/flood', bad)).status, 400, JSON.stringify(bad))
})
