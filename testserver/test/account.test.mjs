import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startServer } from '../src/main.mjs'
import { DEMO_ACCOUNT } from '../src/data.mjs'

let srv
let token
const CUSTOMER = '1700000000001'

async function call(method, path, body) {
  const res = await fetch(`${srv.url}/api/${path}`, {
    method,
    headers: { Authorization: token },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const json = await res.json()
  assert.equal(json.Code, 0, `${path}: ${json.Message}`)
  return json.Result
}

before(async () => {
  srv = await startServer({ port: 0 })
  const res = await fetch(`${srv.url}/api/UserAuthorization-User/Login`, {
    method: 'POST',
    body: JSON.stringify({ Username: DEMO_ACCOUNT.username, Password: DEMO_ACCOUNT.password }),
  })
  token = (await res.json()).Result.Token
})
after(() => srv.close())

test('each ledger pages by 20 with its page count, and a page past the end is empty', async () => {
  const cases = [
    ['User-PointsRecordDB/GetPointsRecords', { SearchType: 2, Keyword: CUSTOMER }, (r) => r.Datas[0]?.PointsRecordInfos ?? []],
    ['User-TiXianFunction/GetTiXianRecords', { SearchType: 3, Keyword: CUSTOMER }, (r) => r.Datas[0]?.TiXianRecordInfos ?? []],
    ['User-LianMengOrderDB/GetUserOrders', { SearchType: -1, UserId: CUSTOMER, Keyword: '' }, (r) => r.Datas],
  ]
  for (const [path, body, rowsOf] of cases) {
    const sizes = []
    for (const PageIndex of [1, 2, 3, 4]) {
      const r = await call('POST', path, { ...body, PageIndex, PageSize: 20 })
      assert.equal(r.PageNumber, 3, path)
      sizes.push(rowsOf(r).length)
    }
    assert.deepEqual(sizes.slice(0, 2), [20, 20], path)
    assert.ok(sizes[2] > 0 && sizes[2] < 20, path)
    assert.equal(sizes[3], 0, path)
  }
})

test('an action changes the record once; a second one on the same record is refused', async () => {
  const page = await call('POST', 'User-TiXianFunction/GetTiXianRecords', { SearchType: 3, PageIndex: 1, PageSize: 20, Keyword: CUSTOMER })
  const open = page.Datas[0].TiXianRecordInfos.find((r) => r.VerifyStatus === 1)
  assert.deepEqual(await call('GET', `User-TiXianFunction/Audit?id=${open.Id}`), { IsOK: true, Message: '' })
  const again = await call('GET', `User-TiXianFunction/Audit?id=${open.Id}`)
  assert.equal(again.IsOK, false)
  assert.equal(await call('POST', 'User-TiXianFunction/UpdateNotAuditRemark', { Id: open.Id, Remark: 'x' }), false)

  const orders = await call('POST', 'User-LianMengOrderDB/GetUserOrders', { SearchType: -1, PageIndex: 1, PageSize: 20, UserId: CUSTOMER, Keyword: '第2单' })
  assert.equal(orders.Datas.length, 1)
  const o = orders.Datas[0]
  assert.equal(await call('POST', 'User-LianMengOrderDB/UnBindUser', { LianMengType: o.LianMengType, OrderId: o.Id }), true)
  assert.equal(await call('POST', 'User-LianMengOrderDB/UnBindUser', { LianMengType: o.LianMengType, OrderId: o.Id }), false)
})

test('search pages the newest matches first, literally, within the range; context pages around, older and newer', async () => {
  const End = new Date()
  const Start = new Date(End.getTime() - 365 * 86_400_000)
  const search = (Keyword, Index) => call('POST', 'CsImV2-ImCustomerMsg/SearchMessageByUser', { UserId: CUSTOMER, Keyword, Count: 20, Index, Start, End })
  const first = await search('(2026)', 0)
  assert.equal(first.length, 20)
  assert.ok(first.every((r) => r.Message.includes('(2026)')))
  assert.deepEqual((await search('(2026)', 1)).map((r) => r.Id), first.map((r) => r.Id))
  const second = await search('(2026)', 2)
  assert.ok(second[0].Order < first.at(-1).Order)
  assert.deepEqual(await search('no such text at all', 0), [])

  const ctx = (MsgId, Direction, Count) => call('POST', 'CsImV2-ImCustomerMsg/GetContextMessageByUser', { UserId: CUSTOMER, MsgId, Direction, Count, Start, End })
  const target = first[5]
  const around = await ctx(target.Id, 2, 20)
  assert.equal(around.length, 20)
  assert.ok(around.some((r) => r.Id === target.Id))
  const older = await ctx(around[0].Id, 0, 10)
  assert.equal(older.length, 10)
  assert.ok(older.every((r) => r.Order < around[0].Order))
  const newer = await ctx(around.at(-1).Id, 1, 10)
  assert.ok(newer.every((r) => r.Order > around.at(-1).Order))
})

test('contact search finds customers by nickname or account, at most Count', async () => {
  const hits = await call('POST', 'CsImV2-ImCustomer/SearchUser', { Keyword: '张', Count: 20 })
  assert.ok(hits.length >= 1)
  assert.ok(hits.every((h) => h.User.Nick.includes('张') || h.User.UserName.includes('张')))
  assert.ok(hits.every((h) => typeof h.Robot.Nick === 'string'))
  assert.deepEqual(await call('POST', 'CsImV2-ImCustomer/SearchUser', { Keyword: 'zhangwei88', Count: 1 }).then((l) => l.map((h) => h.User.UserName)), ['zhangwei88'])
})
