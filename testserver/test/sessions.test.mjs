import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { startServer } from '../src/main.mjs'
import { DEMO_ACCOUNT } from '../src/data.mjs'

let srv
let token

async function api(method, path, body) {
  const res = await fetch(`${srv.url}/api/${path}`, {
    method,
    headers: { Authorization: token ?? '' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return (await res.json()).Result
}

async function control(method, path, body) {
  const res = await fetch(`${srv.url}/__test/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) })
  return { status: res.status, json: await res.json() }
}

before(async () => {
  srv = await startServer({ port: 0 })
})
after(() => srv.close())
beforeEach(async () => {
  await control('POST', 'reset')
  token = undefined
  token = (await api('POST', 'UserAuthorization-User/Login', { Username: DEMO_ACCOUNT.username, Password: DEMO_ACCOUNT.password })).Token
})

test('seeded customers come with sessions; the cursor gives only what changed since', async () => {
  const seeded = await control('POST', 'sessions/seed', { count: 600, firstId: 1_800_000_000_000, csUserId: 1001 })
  assert.equal(seeded.json.ids.length, 600)
  const all = await api('POST', 'CsImV2-ImCustomer/GetSessions', { CursorId: '' })
  assert.equal(all.Cursor, '0')
  assert.equal(all.Sessions.length, 606)
  const last = all.Sessions.at(-1)
  assert.equal(last.User.Id, '1800000000599')
  assert.equal(last.CsUserId, 1001)
  assert.equal(last.NewMessage.Message, '第600位客户的消息')
  await new Promise((r) => setTimeout(r, 5))
  const now = String(Date.now())
  assert.equal((await api('POST', 'CsImV2-ImCustomer/GetSessions', { CursorId: now })).Sessions.length, 0)
  const created = await api('GET', 'CsImV2-ImCustomer/CreateSession?userId=1800000000000')
  assert.equal(created.User.Id, '1800000000000')
  const after = await api('POST', 'CsImV2-ImCustomer/GetSessions', { CursorId: now })
  assert.deepEqual(after.Sessions.map((s) => s.User.Id), ['1800000000000'])
})

test('ids past 2^53 are kept to the digit: seeded, in sessions and in the history', async () => {
  const wide = await control('POST', 'sessions/seed', { count: 2, firstId: '9223372036854775806' })
  assert.deepEqual(wide.json.ids, ['9223372036854775806', '9223372036854775807'])
  const all = await api('POST', 'CsImV2-ImCustomer/GetSessions', { CursorId: '' })
  const ids = all.Sessions.map((s) => s.User.Id)
  for (const id of ['9007199254740993', ...wide.json.ids]) assert.ok(ids.includes(id), id)
  const seededWide = all.Sessions.find((s) => s.User.Id === '9007199254740993')
  assert.equal(seededWide.User.Nick, '孙悦')
  const history = await api('POST', 'CsImV2-ImCustomerMsg/GetRecordsByUserId', { UserId: '9007199254740993', Count: 100, NextId: '' })
  assert.ok(history.Results.length > 0)
  for (const r of history.Results) {
    assert.equal(r.UserId, '9007199254740993')
    assert.ok(BigInt(r.Id) > BigInt(Number.MAX_SAFE_INTEGER), r.Id)
  }
  assert.equal(seededWide.NewMessage.ModelId, history.Results.at(-1).Id)
  const details = await api('GET', 'CsImV2-ImCustomer/GetUserDetailsInfo?userId=9007199254740993')
  assert.equal(details.UserId, '9007199254740993')
  // The neighbour a double would round to is nobody.
  const rounded = await fetch(`${srv.url}/api/CsImV2-ImCustomer/CreateSession?userId=9007199254740992`, { headers: { Authorization: token } })
  assert.deepEqual(await rounded.json(), { Code: 1, Result: null, Message: '用户不存在' })
})

test('scripted pages answer the next GetSessions calls in order, then the normal answer returns', async () => {
  await control('POST', 'sessions/seed', { count: 3, firstId: 10 })
  const r = await control('POST', 'sessions/pages', [
    { Cursor: '0', Sessions: [] },
    { Cursor: '77', seeded: [10, 11] },
  ])
  assert.equal(r.json.pending, 2)
  assert.deepEqual(await api('POST', 'CsImV2-ImCustomer/GetSessions', { CursorId: '' }), { Cursor: '0', Sessions: [] })
  const second = await api('POST', 'CsImV2-ImCustomer/GetSessions', { CursorId: '' })
  assert.deepEqual([second.Cursor, second.Sessions.map((s) => s.User.Id)], ['77', ['10', '11']])
  assert.equal((await api('POST', 'CsImV2-ImCustomer/GetSessions', { CursorId: '' })).Sessions.length, 9)
})

test('bad controls are refused with a reason', async () => {
  for (const [path, body, error] of [
    ['sessions/seed', { count: 0 }, 'count must be 1 to 20000'],
    ['sessions/seed', { count: 1, firstId: -4 }, 'firstId must be a whole number from 1 to 2^63 - 1 (a digit text past 2^53)'],
    ['sessions/seed', { count: 1, firstId: 2 ** 60 }, 'firstId must be a whole number from 1 to 2^63 - 1 (a digit text past 2^53)'],
    ['sessions/seed', { count: 1, firstId: '9223372036854775808' }, 'firstId must be a whole number from 1 to 2^63 - 1 (a digit text past 2^53)'],
    ['sessions/pages', [{ Cursor: '1', seeded: [1] }], 'seeded must be [from, to]'],
  ]) {
    const r = await control('POST', path, body)
    assert.deepEqual([r.status, r.json.error], [400, error])
  }
})
