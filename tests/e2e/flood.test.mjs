// Bursts of live messages in the real main window against the stand-in
// server: 50 customers write 1,000 messages at once, then the customer whose
// conversation is open writes 510 more. Afterwards every session shows its
// customer's last message, the local database holds it too, and the open
// conversation holds the newest 500 of its customer, in order, each once.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'

const FIRST = 1_850_000_000_000
const CUSTOMERS = 50
const BURST = 1000
const ALONE = 510
const LIST = '[data-test=message-list]'

const sql = (db, query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', db, query], { encoding: 'utf8' }).trim()

// What each session shows as its newest message, by customer id.
const summaries = (page, ids) =>
  page.evaluate(async (ids) => {
    const s = await window.__pages.sessionStore()
    return Object.fromEntries(ids.map((id) => [id, s.getSession(id)?.NewMessage?.Message ?? null]))
  }, ids)

describe('a flood of live messages', { timeout: 300_000 }, () => {
  let server
  let host
  let main
  let db
  let ids

  before(async () => {
    server = await startStandIn()
    ids = (await server.control('POST', 'sessions/seed', { count: CUSTOMERS, firstId: FIRST })).ids
    host = await startHost()
    main = await openMainWindow(host, server)
    db = (await main.evaluate(() => window.__pages.agentFolder())) + '/sessionv3.db'
    await waitUntil(async () => Object.values(await summaries(main, ids)).every((m) => m !== null), 'the 50 sessions', 30_000)
  })

  after(async () => {
    if (host) {
      await saveArtifact('flood-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('keeps every last message and the newest 500 of the open conversation', async () => {
    const open = ids.at(-1)
    await main.click(`[data-test=session-item][data-user-id="${open}"]`)
    await waitUntil(async () => (await main.$$(`${LIST} [data-list-msg-id]`)).length === 1 && !(await main.$('[data-test=list-loading]')), 'the open conversation')

    const burst = await server.control('POST', 'ws/flood', { userIds: ids, count: BURST, text: '刷屏' })
    const alone = await server.control('POST', 'ws/flood', { userIds: [open], count: ALONE, text: '独白' })
    assert.deepEqual([burst.sent, alone.sent], [BURST, ALONE])
    const want = Object.fromEntries(ids.map((id) => [id, id === open ? alone.last[id].Message : burst.last[id].Message]))

    await waitUntil(async () => JSON.stringify(await summaries(main, ids)) === JSON.stringify(want), 'every last message in its session', 60_000).catch(
      async (e) => {
        const shown = await summaries(main, ids)
        throw new Error(`${e.message}: ${ids.filter((id) => shown[id] !== want[id]).map((id) => `${id} ${shown[id]} ≠ ${want[id]}`).slice(0, 5).join('; ')}`)
      },
    )
    const stored = () =>
      Object.fromEntries(sql(db, 'SELECT user_id, new_msg_content FROM user_session').split('\n').map((l) => l.split('|')))
    const allStored = (rows) => ids.every((id) => rows[id] === want[id])
    await waitUntil(() => allStored(stored()), 'every last message stored', 20_000).catch(
      (e) => {
        const rows = stored()
        throw new Error(`${e.message}: ${ids.filter((id) => rows[id] !== want[id]).map((id) => `${id} ${rows[id]} ≠ ${want[id]}`).slice(0, 5).join('; ')}`)
      },
    )

    // The open customer's newest 500 of his own 510, oldest first.
    const newest = Array.from({ length: 500 }, (_, k) => `独白 ${ALONE - 499 + k}`)
    const texts = () => main.$$eval(`${LIST} [data-list-msg-id]`, (rows) => rows.map((r) => r.querySelector('[data-test=text-bubble]')?.textContent.trim() ?? null))
    await waitUntil(async () => (await texts()).at(-1) === newest.at(-1), 'the newest message drawn', 20_000)
    assert.deepEqual(await texts(), newest)
    const msgIds = await main.$$eval(`${LIST} [data-list-msg-id]`, (rows) => rows.map((r) => r.dataset.listMsgId))
    assert.equal(new Set(msgIds).size, 500)
    assert.equal(msgIds.at(-1), alone.last[open].MsgId)
    assert.equal(
      await main.evaluate(async (open) => (await window.__pages.conversation()).cacheMessage.getByUserId(open).length, open),
      500,
    )
    await saveScreenshot(main, 'flood-after')
  })
})
