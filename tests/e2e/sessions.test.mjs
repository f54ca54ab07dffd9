// The session store in the real main window against the stand-in server:
// 600 server sessions pulled into "sessionv3.db", a reloaded page that starts
// from the stored rows (three local pages, the starred pages, the pull and the
// poll) with the three lists in their orders, and a live customer message
// stored in the database and counted.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { invoke, loadPagesHandle, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'
const FIRST = 1_800_000_000_000
const NEW_CUSTOMER = '1700000000006' // seeded without a session

// The host may be writing: wait for its lock as the host's own connections do.
const sql = (db, query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', db, query], { encoding: 'utf8' }).trim()

// Reads the store in the page: each list as ids, and whether each stands in its order.
function readLists(page) {
  return page.evaluate(async () => {
    const s = await window.__pages.sessionStore()
    const t = (x) => (x.NewMessage ? x.NewMessage.SendTime.getTime() : null)
    const recent = (a, b) => (t(a) !== null && t(b) !== null && t(a) !== t(b) ? t(b) - t(a) : b.Order - a.Order)
    const human = (x) => x.UnreadType === '呼叫人工'
    const wait = (a, b) => (human(a) !== human(b) ? (human(a) ? -1 : 1) : recent(a, b))
    const star = (a, b) => b.Order - a.Order
    const sorted = (list, cmp) => list.every((x, i) => i === 0 || cmp(list[i - 1], x) <= 0)
    return {
      count: s.sessions.length,
      history: s.historySessions.map((x) => x.UserId),
      wait: s.waitSessions.map((x) => x.UserId),
      star: s.starSessions.map((x) => x.UserId),
      inOrder: [sorted(s.historySessions, recent), sorted(s.waitSessions, wait), sorted(s.starSessions, star)],
    }
  })
}

const sessionOf = (page, id) =>
  page.evaluate(async (id) => {
    const s = (await window.__pages.sessionStore()).getSession(id)
    return s ? { UnreadCount: s.UnreadCount, Message: s.NewMessage?.Message, IsStar: s.IsStar, CsimRelpyTime: s.CsimRelpyTime } : null
  }, id)

describe('sessions in the main window', { timeout: 300_000 }, () => {
  let server
  let host
  let main
  let db

  before(async () => {
    server = await startStandIn()
    // 600 customers, the 3 newest served by the signed-in agent (1001), as are the 4 demo
    // customers whose last message is their own.
    await server.control('POST', 'sessions/seed', { count: 597, firstId: FIRST })
    await server.control('POST', 'sessions/seed', { count: 3, firstId: FIRST + 597, csUserId: 1001 })
    host = await startHost()
    main = await openMainWindow(host, server)
    const folder = await main.evaluate(() => window.__pages.agentFolder())
    db = folder + '/sessionv3.db'
  })

  after(async () => {
    if (host) {
      await saveArtifact('sessions-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('the start-up pull stores every server session and records the read time', async () => {
    // 600 seeded + 6 demo sessions.
    await waitUntil(async () => (await readLists(main)).count === 606, '606 sessions', 30_000)
    await waitUntil(() => sql(db, 'SELECT count(*) FROM user_session') === '606', '606 stored rows', 20_000)
    const folder = db.slice(0, -'/sessionv3.db'.length)
    // Written once the pull's last answer is stored, which may come after the rows.
    const readTime = await waitUntil(async () => {
      const t = String(await invoke(main, 'shell:fs|read_text_file', { path: folder + '/last_read_time.txt' }).catch(() => ''))
      return t || null
    }, 'the read time', 20_000)
    assert.match(readTime, /^\d{10}$/)
  })

  it('a reloaded page starts from the 600 stored sessions; the lists stand in order and stars and reply times survive', async () => {
    // Five of the oldest starred, and a reply time on one that lies beyond the three local pages.
    const starred = [0, 1, 2, 3, 4].map((i) => String(FIRST + i))
    for (const id of starred) await invoke(main, 'plugin:user_session_store|set_star', { userId: id, isStar: true })
    const replied = String(FIRST + 10)
    assert.equal(await invoke(main, 'plugin:user_session_store|update_csim_reply_time', { userId: replied, time: 1_700_000_123 }), true)
    // Every row but the replied one newer than it: it is not among the 300 read at start.
    const all = (await invoke(main, 'plugin:user_session_store|get_all')).map((r) => r.UserId).filter((id) => id !== replied && !starred.includes(id))
    for (let i = 0; i < all.length; i += 100) {
      const rows = await Promise.all(all.slice(i, i + 100).map((userId) => invoke(main, 'plugin:user_session_store|get_user_byid', { userId })))
      await invoke(main, 'plugin:user_session_store|updata_batch', { models: rows })
    }

    await main.reload()
    await loadPagesHandle(main)
    let last
    const lists = await waitUntil(async () => {
      const l = (last = await readLists(main).catch((e) => String(e)))
      return l && l.count === 606 && l.wait.length === 8 ? l : null
    }, 'the pull and the first poll after the reload', 40_000).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last && { ...last, history: last.history?.length })}`)
    })
    assert.deepEqual(lists.inOrder, [true, true, true])
    assert.deepEqual([...lists.star].sort(), starred)
    // Served by the agent: the 3 newest seeded customers and 5 demo ones.
    assert.deepEqual(lists.wait.slice(0, 2), [FIRST + 599, FIRST + 598].map(String))
    assert.ok(lists.wait.includes(String(FIRST + 597)))
    // The newest message first in the recent list: the last seeded customer.
    assert.equal(lists.history[0], String(FIRST + 599))
    // The pull and the poll stored the replied customer again without wiping his reply time.
    assert.deepEqual(await sessionOf(main, replied), { UnreadCount: 0, Message: '第11位客户的消息', IsStar: false, CsimRelpyTime: 1_700_000_123 })
    assert.equal(sql(db, `SELECT csim_relpy_time FROM user_session WHERE user_id = '${replied}'`), '1700000123')
    assert.equal(sql(db, "SELECT count(*) FROM user_session WHERE is_star = 1"), '5')
    await saveScreenshot(main, 'sessions-main-after-reload')
  })

  it('a live message of a new customer is stored once and counted; the next goes through the stored row', async () => {
    // The page reloaded before: its link is up again once the one socket left is signed in.
    await waitUntil(async () => {
      const { connections } = await server.control('GET', 'ws/connections')
      return connections.length === 1 && connections[0].authenticated
    }, 'the reloaded page signed in on its socket')
    const first = await server.control('POST', 'ws/customer-message', { userId: NEW_CUSTOMER, text: '在吗？第一条' })
    assert.equal(first.sent, 1)
    await server.control('POST', 'ws/customer-message', { userId: NEW_CUSTOMER, text: '第二条消息' })
    await waitUntil(
      () => sql(db, `SELECT new_msg_content FROM user_session WHERE user_id = '${NEW_CUSTOMER}'`) === '第二条消息',
      'the second message in the stored row',
    )
    assert.equal(sql(db, `SELECT count(*) FROM user_session WHERE user_id = '${NEW_CUSTOMER}'`), '1')
    assert.equal(sql(db, 'SELECT count(*) FROM user_session'), '607')
    // The server's count: his seeded message and these two.
    assert.deepEqual(await sessionOf(main, NEW_CUSTOMER), { UnreadCount: 3, Message: '第二条消息', IsStar: false, CsimRelpyTime: 0 })
    const lists = await readLists(main)
    assert.equal(lists.history[0], NEW_CUSTOMER)
    assert.deepEqual(lists.inOrder, [true, true, true])

    // The server's count raises the badge; once the conversation is open it stays 0.
    await server.control('POST', 'ws/push', { command: 2001, message: { UserId: NEW_CUSTOMER, UnreadCount: 4 } })
    await waitUntil(async () => (await sessionOf(main, NEW_CUSTOMER)).UnreadCount === 4, 'the unread count of 4')
    await main.evaluate(async (id) => {
      const s = await window.__pages.sessionStore()
      s.selectSession(s.getSession(id))
    }, NEW_CUSTOMER)
    await server.control('POST', 'ws/push', { command: 2001, message: { UserId: NEW_CUSTOMER, UnreadCount: 5 } })
    await server.control('POST', 'ws/customer-message', { userId: NEW_CUSTOMER, text: '第三条' })
    await waitUntil(async () => (await sessionOf(main, NEW_CUSTOMER)).Message === '第三条', 'the third message')
    assert.equal((await sessionOf(main, NEW_CUSTOMER)).UnreadCount, 0)
    const frames = (await server.control('GET', 'ws/log')).entries.filter((e) => e.direction === 'in' && [1005, 1009].includes(e.command))
    assert.ok(frames.some((e) => e.command === 1009 && String(e.message.UserId) === NEW_CUSTOMER), JSON.stringify(frames))
    await saveScreenshot(main, 'sessions-main-live-message')
  })
})
