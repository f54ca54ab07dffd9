import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startServer, parseArgs } from '../src/main.mjs'
import { DEMO_ACCOUNT } from '../src/data.mjs'

let srv
let token

async function call(method, path, { body, auth = token, headers = {} } = {}) {
  const res = await fetch(`${srv.url}/api/${path}`, {
    method,
    headers: { ...(auth ? { Authorization: auth } : {}), ...headers },
    body: body === undefined ? undefined : typeof body === 'string' || body instanceof FormData ? body : JSON.stringify(body),
  })
  const text = await res.text()
  let json = null
  try {
    json = JSON.parse(text)
  } catch {}
  return { status: res.status, text, json }
}

async function control(method, path, body) {
  const res = await fetch(`${srv.url}/__test/${path}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return { status: res.status, json: await res.json() }
}

async function signIn() {
  const r = await call('POST', 'UserAuthorization-User/Login', {
    auth: null,
    body: { Username: DEMO_ACCOUNT.username, Password: DEMO_ACCOUNT.password, DeviceType: 'csimapp', IsSaveLogin: true, IsForce: false },
  })
  return r.json.Result.Token
}

before(async () => {
  srv = await startServer({ port: 0 })
})
after(() => srv.close())
beforeEach(async () => {
  await control('POST', 'reset')
  token = await signIn()
})

test('sign-in answers the token and the agent id, and refuses wrong passwords', async () => {
  const cases = [
    { user: DEMO_ACCOUNT.username, pass: DEMO_ACCOUNT.password, code: 0 },
    { user: DEMO_ACCOUNT.username, pass: 'wrong', code: 1, message: '账号或密码错误' },
    { user: 'nobody', pass: DEMO_ACCOUNT.password, code: 1, message: '账号或密码错误' },
  ]
  for (const c of cases) {
    const r = await call('POST', 'UserAuthorization-User/Login', { auth: null, body: { Username: c.user, Password: c.pass } })
    assert.equal(r.status, 200)
    assert.equal(r.json.Code, c.code, c.user + '/' + c.pass)
    if (c.code === 0) {
      assert.match(r.json.Result.Token, /^[0-9a-f]{48}$/)
      assert.equal(r.json.Result.UserId, 1001)
    } else {
      assert.equal(r.json.Message, c.message)
      assert.equal(r.json.Result, null)
    }
  }
})

test('actions other than sign-in, file download and the backend version need a valid token', async () => {
  const cases = [
    { auth: null, code: 401 },
    { auth: 'not-a-token', code: 401 },
    { auth: 'Bearer ' + 'x', code: 401 },
    { auth: 'TOKEN', code: 0 },
  ]
  for (const c of cases) {
    const r = await call('GET', 'CsImV2-ImSystemConfig/GetConfig', { auth: c.auth === 'TOKEN' ? token : c.auth })
    assert.equal(r.json.Code, c.code, String(c.auth))
  }
  const file = await fetch(`${srv.url}/api/Resources-Resources/GetNoLogin?fileId=demo-image-1.svg`)
  assert.equal(file.status, 200)
  const version = await call('GET', 'ApplicationUpdate-Update/GetServiceVersionInfo', { auth: null })
  assert.equal(version.json.Code, 0)
  assert.equal(file.headers.get('content-type'), 'image/svg+xml')
  assert.match(await file.text(), /^<svg /)
})

test('each first-view action answers the fields the pages read', async () => {
  const sessions = await call('POST', 'CsImV2-ImCustomer/GetSessions', { body: { CursorId: '' } })
  assert.equal(sessions.json.Code, 0)
  const s = sessions.json.Result.Sessions[0]
  assert.deepEqual(Object.keys(s.User).sort(), ['HeadUrl', 'Id', 'Nick', 'UserName'])
  assert.deepEqual(Object.keys(s.Robot).sort(), ['HeadUrl', 'Id', 'Nick', 'RobotType', 'Username'])
  assert.deepEqual(Object.keys(s.NewMessage).sort(), ['Message', 'ModelId', 'MsgType', 'SendTime'])
  assert.match(s.NewMessage.SendTime, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
  assert.deepEqual(
    [...new Set(sessions.json.Result.Sessions.map((x) => x.Robot.RobotType))].sort(),
    [0, 1, 2],
  )

  const checks = [
    ['GET', 'CsImV2-ImCustomer/GetServerResult', undefined, (r) => assert.equal(r.ServerUrl, `ws://${new URL(srv.url).host}/ws`)],
    ['GET', 'CsImV2-ImSystemConfig/GetConfig', undefined, (r) => assert.equal(r.IsChatDetailed, true)],
    ['GET', 'CsImV2-ImUserInfo/GetAllUsers', undefined, (r) => assert.deepEqual(Object.keys(r[0]), ['Id', 'Avatar', 'Nick'])],
    ['GET', 'ApplicationUpdate-Update/GetServiceVersionInfo', undefined, (r) => assert.match(r.Version, /^\d+\.\d+\.\d+\.\d+$/)],
    ['GET', 'CsImV2-ImFastReply/GetReplys', undefined, (r) => {
      assert.ok(r.length >= 2)
      assert.deepEqual(Object.keys(r[0].Items[0]).sort(), ['Id', 'MenuId', 'Message', 'Order', 'Resources'])
      assert.equal(r[0].Items[0].MenuId, r[0].Id)
    }],
    ['GET', 'CsImV2-ImCustomer/GetUserDetailsInfo?userId=1700000000001', undefined, (r) => {
      assert.equal(r.UserId, '1700000000001')
      assert.equal(typeof r.Group.GroupName, 'string')
      assert.equal(typeof r.FatherUser.Nick, 'string')
    }],
    ['POST', 'CsImV2-ImCustomerMsg/GetRecordsByUserId', { UserId: '1700000000001', Count: 100, NextId: '' }, (r) => {
      assert.equal(r.Results.length, 3)
      assert.equal(r.Results[0].Message, '你好，我的订单返利什么时候到账？')
      assert.equal(r.Results[1].IsRobotSend, true)
    }],
  ]
  for (const [method, path, body, check] of checks) {
    const r = await call(method, path, { body })
    assert.equal(r.json.Code, 0, path + ': ' + r.json.Message)
    check(r.json.Result)
  }
})

const sessionsAt = async (CursorId) => (await call('POST', 'CsImV2-ImCustomer/GetSessions', { body: { CursorId } })).json.Result
const pause = (ms) => new Promise((r) => setTimeout(r, ms))

test('the session cursor is a time in milliseconds; the start-up pull gets every session and "0"', async () => {
  for (const cursor of ['', '0']) {
    const all = await sessionsAt(cursor)
    assert.equal(all.Cursor, '0', `cursor "${cursor}"`)
    assert.equal(all.Sessions.length, 6)
  }
  await pause(5)
  // The poll goes on from its own "now": nothing has changed since.
  const now = String(Date.now())
  assert.deepEqual(await sessionsAt(now), { Cursor: now, Sessions: [] })
  const created = await call('GET', 'CsImV2-ImCustomer/CreateSession?userId=1700000000006')
  assert.equal(created.json.Result.User.Nick, '赵磊')
  assert.equal(created.json.Result.CsUserId, 1001)
  const after = await sessionsAt(now)
  assert.deepEqual(after.Sessions.map((x) => x.User.Id), ['1700000000006'])
  assert.ok(Number(after.Cursor) >= Number(now) && Number(after.Cursor) <= Date.now(), after.Cursor)
  // At or after the cursor's millisecond: a change in that same millisecond is not lost.
  assert.deepEqual((await sessionsAt(after.Cursor)).Sessions.map((x) => x.User.Id), ['1700000000006'])
  await pause(5)
  await call('GET', 'CsImV2-ImCustomer/CreateSession?userId=1700000000002')
  const next = await sessionsAt(after.Cursor)
  assert.deepEqual(next.Sessions.map((x) => x.User.Id), ['1700000000006', '1700000000002'])
  assert.ok(Number(next.Cursor) > Number(after.Cursor))
  const unknown = await call('GET', 'CsImV2-ImCustomer/CreateSession?userId=42')
  assert.deepEqual([unknown.json.Code, unknown.json.Message], [1, '用户不存在'])
})

test('message records page backwards with NextId', async () => {
  const page1 = await call('POST', 'CsImV2-ImCustomerMsg/GetRecordsByUserId', { body: { UserId: '1700000000002', Count: 2, NextId: '' } })
  assert.equal(page1.json.Result.Results.length, 2)
  assert.notEqual(page1.json.Result.NextId, '')
  const page2 = await call('POST', 'CsImV2-ImCustomerMsg/GetRecordsByUserId', { body: { UserId: '1700000000002', Count: 2, NextId: page1.json.Result.NextId } })
  assert.deepEqual(page2.json.Result.Results.map((m) => m.Message), ['提现一直显示未审核'])
  assert.equal(page2.json.Result.NextId, '')
})

test('scripts shape the next answers of one action, then it answers normally', async () => {
  const cases = [
    { script: { code: 5, message: '服务繁忙', times: 2 }, expect: [{ status: 200, code: 5, message: '服务繁忙' }, { status: 200, code: 5, message: '服务繁忙' }] },
    { script: { status: 502 }, expect: [{ status: 502, code: 0 }] },
    { script: { status: 503, body: 'upstream down' }, expect: [{ status: 503, text: 'upstream down' }] },
    { script: { body: '{"Result":1}' }, expect: [{ status: 200, text: '{"Result":1}' }] },
  ]
  for (const c of cases) {
    const r0 = await control('POST', 'script', { action: 'CsImV2-ImSystemConfig/GetConfig', ...c.script })
    assert.equal(r0.status, 200)
    for (const e of c.expect) {
      const r = await call('GET', 'CsImV2-ImSystemConfig/GetConfig')
      assert.equal(r.status, e.status, JSON.stringify(c.script))
      if (e.text !== undefined) assert.equal(r.text, e.text)
      else {
        assert.equal(r.json.Code, e.code)
        if (e.message) assert.equal(r.json.Message, e.message)
      }
    }
    const normal = await call('GET', 'CsImV2-ImSystemConfig/GetConfig')
    assert.deepEqual([normal.status, normal.json.Code], [200, 0])
  }
  // Other actions are not touched by a script.
  await control('POST', 'script', { action: 'CsImV2-ImSystemConfig/GetConfig', code: 9 })
  const other = await call('GET', 'CsImV2-ImUserInfo/GetAllUsers')
  assert.equal(other.json.Code, 0)
})

test('a delay script holds the answer back', async () => {
  await control('POST', 'script', { action: 'ApplicationUpdate-Update/GetServiceVersionInfo', delayMs: 300 })
  const t0 = Date.now()
  const r = await call('GET', 'ApplicationUpdate-Update/GetServiceVersionInfo')
  assert.ok(Date.now() - t0 >= 290)
  assert.equal(r.json.Code, 0)
})

test('bad scripts are refused with a reason', async () => {
  const cases = [
    [{}, 'action is required'],
    [{ action: 'A/B' }, 'script changes nothing: give code, status, body or delayMs'],
    [{ action: 'A/B', status: 99 }, 'status must be an HTTP status code'],
    [{ action: 'A/B', code: 1, times: 0 }, 'times must be a positive integer'],
  ]
  for (const [s, err] of cases) {
    const r = await control('POST', 'script', s)
    assert.deepEqual([r.status, r.json.error], [400, err])
  }
})

test('the log keeps method, path, query, token header and body of each request', async () => {
  await control('DELETE', 'log')
  await call('POST', 'CsImV2-ImCustomerMsg/GetRecordsByUserId', { body: { UserId: '1700000000001', Count: 1, NextId: '' } })
  await call('GET', 'CsImV2-ImCustomer/CreateSession?userId=1700000000001', { auth: null })
  const { json } = await control('GET', 'log')
  assert.equal(json.entries.length, 2)
  assert.deepEqual(
    json.entries.map((e) => [e.method, e.action, e.authorization, e.body, e.query]),
    [
      ['POST', 'CsImV2-ImCustomerMsg/GetRecordsByUserId', token, '{"UserId":"1700000000001","Count":1,"NextId":""}', {}],
      ['GET', 'CsImV2-ImCustomer/CreateSession', '', '', { userId: '1700000000001' }],
    ],
  )
})

test('unknown actions, action names in another case and wrong methods answer 404 and 405', async () => {
  for (const path of ['CsImV2-Nothing/Here', 'csimv2-imsystemconfig/getconfig', 'CsImV2-ImSystemConfig/getConfig', 'CSIMV2-IMSYSTEMCONFIG/GETCONFIG']) {
    const a = await call('GET', path)
    assert.deepEqual([a.status, a.json.Code], [404, 404], path)
  }
  const open = await call('POST', 'userauthorization-user/login', { auth: null, body: { Username: DEMO_ACCOUNT.username, Password: DEMO_ACCOUNT.password } })
  assert.equal(open.status, 404)
  const file = await fetch(`${srv.url}/api/resources-resources/getnologin?fileId=demo-image-1.svg`)
  assert.equal(file.status, 404)
  const b = await call('GET', 'CsImV2-ImCustomer/GetSessions')
  assert.deepEqual([b.status, b.json.Code], [405, 405])
})

test('with a state file, a restarted server keeps its tokens and sessions; without, it forgets them', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'stand-in-state-'))
  const stateFile = join(dir, 'state.json')
  const previous = srv
  try {
    for (const keeps of [true, false]) {
      srv = await startServer({ port: 0, stateFile: keeps ? stateFile : undefined })
      const kept = await signIn()
      const created = await call('GET', 'CsImV2-ImCustomer/CreateSession?userId=1700000000006', { auth: kept })
      assert.equal(created.json.Code, 0)
      const before = await call('POST', 'CsImV2-ImCustomer/GetSessions', { auth: kept, body: { CursorId: '' } })
      const oldUrl = srv.url
      await srv.close()
      srv = await startServer({ port: 0, stateFile: keeps ? stateFile : undefined })
      const again = await call('POST', 'CsImV2-ImCustomer/GetSessions', { auth: kept, body: { CursorId: '' } })
      if (keeps) {
        assert.equal(again.json.Code, 0)
        // The same sessions; their head images now live on the new port.
        assert.deepEqual(again.json.Result, JSON.parse(JSON.stringify(before.json.Result).replaceAll(oldUrl, srv.url)))
        // The change times carry on: a poll from after the last change finds nothing.
        const later = String(Date.now() + 1)
        const since = await call('POST', 'CsImV2-ImCustomer/GetSessions', { auth: kept, body: { CursorId: later } })
        assert.deepEqual(since.json.Result.Sessions, [])
      } else {
        assert.equal(again.json.Code, 401)
      }
      await srv.close()
    }
  } finally {
    srv = previous
    await rm(dir, { recursive: true, force: true })
  }
})

test('options: --port, --host and --state, with and without "="', () => {
  assert.deepEqual(parseArgs(['--state', '/tmp/s.json']), { port: 5080, host: '127.0.0.1', stateFile: '/tmp/s.json' })
  assert.deepEqual(parseArgs([]), { port: 5080, host: '127.0.0.1' })
  assert.deepEqual(parseArgs(['--port', '6000', '--host', '0.0.0.0']), { port: 6000, host: '0.0.0.0' })
  assert.deepEqual(parseArgs(['--port=0']), { port: 0, host: '127.0.0.1' })
  assert.throws(() => parseArgs(['--port', 'x']), /--port must be/)
  assert.throws(() => parseArgs(['--verbose']), /unknown option --verbose/)
})

test('a test can replace a customer history with any records and files', async () => {
  const set = await control('POST', 'messages', {
    userId: 1700000000002,
    records: [{ MsgType: 2, Message: '{"ImagePath":"pic-1","ThumbImagePath":"pic-1"}' }, { IsRobotSend: true, Message: '<b>x</b>' }],
    files: { 'pic-1': { contentType: 'image/svg+xml', text: '<svg xmlns="http://www.w3.org/2000/svg"/>' } },
  })
  assert.equal(set.status, 200)
  const r = await call('POST', 'CsImV2-ImCustomerMsg/GetRecordsByUserId', { body: { UserId: '1700000000002', Count: 100, NextId: '' } })
  const got = r.json.Result.Results
  assert.deepEqual(got.map((m) => [m.Id, m.MsgType, m.Message, m.IsRobotSend, m.QdUserId]), [
    [set.json.ids[0], 2, '{"ImagePath":"pic-1","ThumbImagePath":"pic-1"}', false, 0],
    [set.json.ids[1], 1, '<b>x</b>', true, 1001],
  ])
  assert.ok(got[0].Order < got[1].Order)
  const file = await fetch(`${srv.url}/api/Resources-Resources/GetNoLogin?fileId=pic-1`)
  assert.equal(file.headers.get('content-type'), 'image/svg+xml')
  const bad = await control('POST', 'messages', { userId: 1, records: [] })
  assert.deepEqual([bad.status, bad.json.error], [400, 'no such customer'])
})
