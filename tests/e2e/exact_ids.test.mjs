// A customer whose id, and whose messages' ids, are past 2^53, in the real
// main window: the stand-in sends them as 64-bit integers in frames, bare
// numbers in notice JSON and texts in HTTP answers. Each must come back to
// the digit: in the host's row, in the history drawn, in a send and in a star.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { clickSettled, invoke, settle, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'

const SUN = { id: '9007199254740993', nick: '孙悦' }
// What a double makes of the id: a different customer.
const ROUNDED = String(Number(SUN.id))
const LIST = '[data-test=message-list]'
const ROW = `[data-test=session-item][data-user-id="${SUN.id}"]`
const EDITOR = '[data-test=send-panel] .ql-editor'

describe('ids past 2^53', { timeout: 240_000 }, () => {
  let server
  let host
  let main
  let token
  const problems = []

  const history = async () => {
    const res = await fetch(`${server.url}/api/CsImV2-ImCustomerMsg/GetRecordsByUserId`, {
      method: 'POST',
      headers: { Authorization: token },
      body: JSON.stringify({ UserId: SUN.id, Count: 100, NextId: '' }),
    })
    return (await res.json()).Result.Results
  }
  const row = () => invoke(main, 'plugin:user_session_store|get_user_byid', { userId: SUN.id })
  const noRowOfTheRoundedId = () => settle(main, 'plugin:user_session_store|get_user_byid', { userId: ROUNDED })
  // Receptions and the start-up pull go on arriving after sign-in, each moving
  // rows down under the pointer; a click waits for the waiting list to hold
  // still over a few looks.
  const waitingListStill = async () => {
    const look = () =>
      main.$$eval('[data-list=waitSession] [data-test=session-item]', (rows) =>
        rows.map((r) => `${r.dataset.userId}@${r.getBoundingClientRect().top}`).join(),
      )
    let last = await look()
    let same = 0
    await waitUntil(async () => {
      const now = await look()
      same = now === last ? same + 1 : 0
      last = now
      return same >= 3
    }, 'the waiting list to hold still')
  }
  const drawnIds = () => main.$$eval(`${LIST} [data-list-msg-id]`, (rows) => rows.map((r) => r.dataset.listMsgId))

  before(async () => {
    assert.notEqual(ROUNDED, SUN.id)
    server = await startStandIn()
    token = (await server.signIn()).Token
    host = await startHost()
    main = await openMainWindow(host, server)
    main.on('pageerror', (e) => problems.push(e.message))
    await main.setViewport({ width: 1280, height: 820 })
  })

  after(async () => {
    if (host) {
      await saveArtifact('exact-ids-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('the reception push and the pulled session give one row under the exact id', async () => {
    await clickSettled(main, '[data-test=nav-waitSession]')
    await main.waitForSelector(`[data-list=waitSession] ${ROW}`, { timeout: 30_000 })
    await waitUntil(async () => (await row())?.UserNick === SUN.nick, "the host's row of the customer", 20_000)
    const stored = await row()
    assert.equal(stored.UserId, SUN.id)
    assert.equal(stored.NewMsgModelId, (await history()).at(-1).Id)
    assert.deepEqual(await noRowOfTheRoundedId(), { ok: false, error: 'RecordNotFound Error: 未找到记录' })
    assert.equal(await main.$$eval(`[data-test=session-item][data-user-id="${ROUNDED}"]`, (r) => r.length), 0)
  })

  it('opening the conversation asks for the exact id and draws its history', async () => {
    await waitingListStill()
    await server.control('DELETE', 'log')
    await clickSettled(main, `[data-list=waitSession] ${ROW}`)
    const want = (await history()).map((h) => h.MsgId)
    await waitUntil(async () => (await drawnIds()).join() === want.join(), 'the history of the customer', 20_000)
    const asked = (await server.control('GET', 'log')).entries.filter((e) => e.action === 'CsImV2-ImCustomerMsg/GetRecordsByUserId')
    assert.ok(asked.length > 0)
    for (const e of asked) assert.equal(JSON.parse(e.body).UserId, SUN.id)
    const selected = (await server.control('GET', 'ws/log')).entries.filter((e) => e.direction === 'in' && e.command === 1009)
    assert.deepEqual(selected.map((e) => e.message.UserId), [SUN.id])
  })

  it('a send goes out under the exact id and its echo is drawn, confirmed, with its wide record id', async () => {
    await main.click(EDITOR)
    await main.keyboard.type('孙先生您好，返利已到账')
    await main.keyboard.press('Enter')
    await waitUntil(async () => (await history()).some((h) => h.Message === '孙先生您好，返利已到账'), 'the send on the server')
    const sent = (await server.control('GET', 'ws/log')).entries.filter((e) => e.direction === 'in' && e.command === 1000)
    assert.deepEqual(sent.map((e) => e.message.UserId), [SUN.id])
    const stored = (await history()).at(-1)
    assert.ok(BigInt(stored.Id) > BigInt(Number.MAX_SAFE_INTEGER), stored.Id)
    await waitUntil(async () => {
      const last = await main.$$eval(`${LIST} [data-list-msg-id]`, (rows) => {
        const r = rows.at(-1)
        return r && { text: r.querySelector('[data-test=text-bubble]')?.textContent.trim(), sending: r.querySelector('[data-test=send-state]')?.dataset.state === '0' }
      })
      return last?.text === '孙先生您好，返利已到账' && !last.sending
    }, 'the confirmed answer', 15_000)
    await waitUntil(async () => (await row())?.NewMsgContent === '孙先生您好，返利已到账', 'the row to carry the answer')
    await saveScreenshot(main, 'exact-ids-sent')
  })

  it('a star is kept under the exact id', async () => {
    await waitingListStill()
    await main.click(`[data-list=waitSession] ${ROW}`, { button: 'right' })
    const entry = await waitUntil(async () => {
      for (const o of await main.$$('.n-dropdown-option')) if ((await o.evaluate((e) => e.textContent.trim())) === '星标') return o
      return null
    }, 'the entry 星标')
    await clickSettled(main, entry)
    await waitUntil(async () => (await row())?.IsStar === true, 'the row to be starred')
    assert.deepEqual(await noRowOfTheRoundedId(), { ok: false, error: 'RecordNotFound Error: 未找到记录' })
  })

  it("another agent's hold, told in a notice's big-number JSON, locks the send panel", async () => {
    await server.control('POST', 'ws/arrive', { userId: SUN.id, text: '还在吗', csUserId: 1002 })
    await waitUntil(
      async () => (await main.$eval('[data-test=send-lock]', (e) => e.textContent.trim()).catch(() => '')) === '【客服阿强】正在接待此客户',
      'the lock text of the send panel',
    )
    await saveScreenshot(main, 'exact-ids-locked')
    assert.deepEqual(problems, [])
  })
})
