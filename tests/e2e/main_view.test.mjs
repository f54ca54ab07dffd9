// The main view in the real main window against the stand-in server: the
// three lists filled from the server's sessions, the waiting list's groups
// and tabs, the badges, the star menu, the conversation pane's header, texts
// that try to break out of a session row, and the exit dialog's hand-over.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { clickSettled, invoke, loadPagesHandle, openMainWindow, waitUntil } from './lib/page.mjs'
import { AGENT_ID, INJECTION, INJECTION_HEADS, LONG_NAME, scriptSessions, serverSessions } from './lib/sessionSeed.mjs'

const DAY = 86_400_000
const BIG_UNREAD_ID = '1800000000000'
const wsLog = async (server) => (await server.control('GET', 'ws/log')).entries

// 150 sessions the agent serves and 30 of a colleague: recent 180, waiting 150.
function seed(now) {
  const yesterday = new Date(now - DAY)
  yesterday.setHours(23, 59, 0, 0)
  return serverSessions(180, {
    now,
    make: (i) => {
      const o = { CsUserId: i < 150 ? AGENT_ID : 1002 }
      if (i === 0) Object.assign(o, { Nick: LONG_NAME, UnreadCount: 150 })
      if (i === 1) Object.assign(o, { Nick: '王小明', UnreadCount: 7, SendTime: yesterday.getTime() })
      if (i === 2) Object.assign(o, { Nick: '三天前的客户', SendTime: now - 3 * DAY, MsgType: 2, Message: '{"ImagePath":"a"}' })
      if (i >= 3 && i < 3 + INJECTION.length) {
        const text = INJECTION[i - 3]
        Object.assign(o, { Nick: text, Message: text, UserName: text, UnreadCount: 3 })
      }
      if (i >= 20 && i < 20 + INJECTION_HEADS.length) o.HeadUrl = INJECTION_HEADS[i - 20]
      return o
    },
  })
}

const rows = (page, list) =>
  page.$$eval(`[data-list=${list}] [data-test=session-item]`, (els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect()
      const text = (sel) => e.querySelector(`[data-test=${sel}]`)?.textContent.trim() ?? null
      return {
        id: e.dataset.userId,
        nick: text('session-nick'),
        time: text('session-time'),
        badge: text('session-badge'),
        tag: text('session-tag'),
        preview: text('session-preview'),
        star: !!e.querySelector('[data-test=session-star]'),
        bg: getComputedStyle(e).backgroundColor,
        left: r.left,
        right: r.right,
        height: r.height,
      }
    }),
  )
const listScroller = (list) => `[data-test=session-scroller][data-list=${list}] .n-scrollbar-container`
// Scrolls the list until the row of `id` is drawn; its fields.
async function findRow(page, list, id) {
  for (let top = 0; ; top += 300) {
    const found = (await rows(page, list)).find((r) => r.id === id)
    if (found) return found
    const more = await page.$eval(
      listScroller(list),
      (el, t) => {
        if (t >= el.scrollHeight) return false
        el.scrollTop = t
        return true
      },
      top,
    )
    if (!more) assert.fail(`no row ${id} in ${list}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}
const scrollTop = (page, list) => page.$eval(listScroller(list), (el) => (el.scrollTop = 0))
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.trim())
const clickNav = (page, key) => page.click(`[data-test=nav-${key}]`)

describe('main view', { timeout: 300_000 }, () => {
  let server
  let host
  let main
  let signIn
  const now = Date.now()

  before(async () => {
    server = await startStandIn()
    signIn = await server.signIn()
    // The customers exist on the server too, so their histories and details answer.
    await server.control('POST', 'sessions/seed', { count: 180, firstId: 1800000000000 })
    await server.control('POST', 'sessions/seed', { count: 3, firstId: 1900000000001 })
    await scriptSessions(server, seed(now))
    host = await startHost()
    main = await openMainWindow(host, server.url, signIn)
    await main.setViewport({ width: 1200, height: 760 })
  })

  after(async () => {
    if (host) {
      await saveArtifact('main-view-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('starts: closes the sign-in window, shows itself and fills the recent list', async () => {
    await waitUntil(async () => (await rows(main, 'historySession')).length > 5, 'the recent list', 30_000)
    assert.deepEqual(await invoke(main, 'shell:window|labels'), ['mian'])
    assert.equal(await invoke(main, 'shell:window|is_visible', { label: 'mian' }), true)
    assert.equal(await text(main, '[data-test=pane-empty]'), '请选择会话')
    // The poll names the agent on 150 sessions: the badge stops at "99+".
    await waitUntil(async () => (await text(main, '[data-test=nav-wait-badge]').catch(() => '')).includes('99+'), 'the 99+ badge')
    await waitUntil(async () => (await main.$('[data-test=work-state]')) !== null, 'the work state', 20_000)
    assert.equal(await text(main, '[data-test=work-state]'), '接待中')
    assert.match(await text(main, '[data-test=wait-count]'), /^\d+人$/)
    await saveScreenshot(main, 'main-view-recent')
  })

  it('draws recent rows 62 px high, with their times and no unread badges', async () => {
    const list = await rows(main, 'historySession')
    assert.ok(list.every((r) => Math.round(r.height) === 62), JSON.stringify(list.map((r) => r.height)))
    assert.ok(list.every((r) => r.badge === null && r.tag === null))
    const big = await findRow(main, 'historySession', BIG_UNREAD_ID)
    assert.equal(big.nick, LONG_NAME)
    assert.match(big.time, /^\d\d:\d\d$/)
    assert.equal(big.badge, null)
    assert.equal((await findRow(main, 'historySession', '1800000000001')).time, '昨天 23:59')
    const three = new Date(now - 3 * DAY)
    const md = `${String(three.getMonth() + 1).padStart(2, '0')}/${String(three.getDate()).padStart(2, '0')}`
    const old = await findRow(main, 'historySession', '1800000000002')
    assert.equal(old.time, `更早 ${md}`)
    assert.equal(old.preview, '[图片]')
    await scrollTop(main, 'historySession')
  })

  it('the recent list draws only the rows about its view, and keeps them in view when a row below moves to the top', async () => {
    const scroller = listScroller('historySession')
    const place = 10 * 62
    const height = await main.$eval(scroller, (el, top) => ((el.scrollTop = top), el.clientHeight), place)
    await loadPagesHandle(main)
    const ids = (list = 'historySessions') => main.evaluate(async (l) => (await window.__pages.sessionStore())[l].map((s) => s.UserId), list)
    // The row drawn at the view's top edge.
    const topRow = () =>
      main.$eval(scroller, (el) => {
        const box = el.getBoundingClientRect()
        return document.elementFromPoint(box.left + 20, box.top + 31)?.closest('[data-test=session-item]')?.dataset.userId
      })
    const before = await ids()
    await waitUntil(async () => (await topRow()) === before[10], 'the eleventh row at the top of the view')
    const drawn = (await rows(main, 'historySession')).length
    assert.ok(drawn <= Math.ceil(height / 62) + 1 + 8, `${drawn} rows drawn for a view of ${height} px`)
    // A colleague's customer: the waiting list, which later cases read, stays as it is.
    const waiting = new Set(await ids('waitSessions'))
    const mover = before.findLast((id) => !waiting.has(id))
    await server.control('POST', 'ws/customer-message', { userId: mover, text: '从列表底部来' })
    await waitUntil(async () => (await ids())[0] === mover, 'the moved session at the head of the list')
    // The rows under the view stay put: the scroller moves down by the row that came in above them.
    await waitUntil(async () => (await main.$eval(scroller, (el) => el.scrollTop)) === place + 62, 'the view kept on its rows')
    assert.equal(await topRow(), before[10])
    await scrollTop(main, 'historySession')
    await waitUntil(async () => (await topRow()) === mover, 'the moved session drawn at the top')
  })

  it('the waiting list shows the unread badges, "99+" from 99 up', async () => {
    await clickNav(main, 'waitSession')
    await waitUntil(async () => (await rows(main, 'waitSession')).length > 5, 'the waiting list')
    assert.equal((await findRow(main, 'waitSession', BIG_UNREAD_ID)).badge, '99+')
    assert.equal((await findRow(main, 'waitSession', '1800000000001')).badge, '7')
    await scrollTop(main, 'waitSession')
    await saveScreenshot(main, 'main-view-waiting')
  })

  it('the waiting list sorts by how long the customer waits, in three groups and under two tabs', async () => {
    const nowSec = Math.round(Date.now() / 1000)
    const waits = [
      { id: '1900000000001', nick: '呼叫人工的客户', wait: 300, type: '呼叫人工', reason: '客户要求人工服务' },
      { id: '1900000000002', nick: '绑定失败的客户', wait: 1800, type: '绑定失败', reason: '' },
      { id: '1900000000003', nick: '提现失败的客户', wait: 7200, type: '提现失败', reason: '' },
    ]
    // Stored before their receptions arrive: the reply times come from the agent's own rows.
    await invoke(main, 'plugin:user_session_store|updata_batch', {
      models: waits.map((w) => ({
        Id: 0, UserId: w.id, UserHeadUrl: '', UserNick: w.nick, UserUserName: 'u' + w.id,
        RobotId: '5001', RobotUserName: 'robot_0', RobotNick: '返利小助手', RobotRobotType: 0, RobotHeadUrl: '',
        SessionOrder: Date.now(), NewMsgType: 1, NewMsgContent: '在吗', NewMsgTime: Date.now(), UpdateTime: Date.now(),
        IsStar: false, StarTime: 0, CsimRelpyTime: nowSec - w.wait, NewMsgModelId: '0',
      })),
    })
    for (const w of waits) {
      const sent = await server.control('POST', 'ws/push', {
        command: 2002,
        message: {
          CsUserId: String(AGENT_ID), UserId: w.id, UnreadCount: 2, UnreadType: w.type, PushReason: w.reason,
          PushMsgId: '', NewMessage: { Message: '在吗', SendTime: String(nowSec - w.wait - 60), MsgType: 1 },
          UserMessage: { Message: '在吗', SendTime: String(nowSec - w.wait - 60), MsgType: 1 },
        },
      })
      assert.equal(sent.sent, 1)
    }
    const counts = () =>
      main.$$eval('[data-test=wait-group]', (els) =>
        Object.fromEntries(els.map((e) => [e.dataset.group, e.querySelector('[data-test=wait-group-count]').textContent])),
      )
    // The no-reply times are brought up to date every 5 s.
    await waitUntil(async () => {
      const c = await counts()
      return c.late === '（1）' && c.older === '（1）' ? c : null
    }, 'the groups to hold the late customers', 20_000)
    // 150 served sessions, the customer who called for a human, and the 4 demo
    // customers the server pushed as receptions at sign-in.
    assert.equal((await counts()).recent, '（156）')
    const human = await findRow(main, 'waitSession', '1900000000001')
    assert.equal(human.tag, '呼叫人工')
    await scrollTop(main, 'waitSession')
    await saveScreenshot(main, 'main-view-waiting-all')

    await main.click('[data-test=wait-tab-1]')
    await waitUntil(async () => (await counts()).recent === '（1）', 'the human tab')
    assert.deepEqual(await counts(), { recent: '（1）', late: '（0）', older: '（0）' })
    const only = await rows(main, 'waitSession')
    assert.deepEqual(only.map((r) => [r.id, r.tag]), [['1900000000001', '呼叫人工']])
    assert.equal(
      await main.$eval('[data-user-id="1900000000001"] [data-test=session-tag]', (e) => getComputedStyle(e).backgroundColor),
      'rgb(250, 81, 81)',
    )
    await saveScreenshot(main, 'main-view-waiting-human')

    await main.click('[data-test=wait-tab-2]')
    await waitUntil(async () => (await counts()).recent === '（155）', 'the other tab')
    assert.deepEqual(await counts(), { recent: '（155）', late: '（1）', older: '（1）' })
    await main.click('[data-group=late] [data-test=wait-group-head]')
    await waitUntil(async () => (await rows(main, 'waitSession')).length === 1, 'the late group to open')
    const late = (await rows(main, 'waitSession'))[0]
    assert.deepEqual([late.id, late.tag, late.badge], ['1900000000002', '绑定失败', '2'])
    await saveScreenshot(main, 'main-view-waiting-late')
    await main.click('[data-group=older] [data-test=wait-group-head]')
    await waitUntil(async () => (await rows(main, 'waitSession'))[0]?.id === '1900000000003', 'the older group to open')
    // An empty group says so.
    await main.click('[data-test=wait-tab-1]')
    await waitUntil(async () => (await main.$('[data-group=older] [data-test=session-empty]')) !== null, 'an empty group')
    assert.equal(await text(main, '[data-group=older] [data-test=session-empty]'), '无会话')
    await saveScreenshot(main, 'main-view-waiting-empty-group')
    await main.click('[data-test=wait-tab-0]')
    await main.click('[data-group=recent] [data-test=wait-group-head]')
    await waitUntil(async () => (await main.$('[data-group=recent].open')) !== null, 'the recent group to open')
    // The open group closes on a second click, leaving every group closed.
    await main.click('[data-group=recent] [data-test=wait-group-head]')
    await waitUntil(async () => (await main.$$('[data-test=wait-group].open')).length === 0, 'every group closed')
    await saveScreenshot(main, 'main-view-waiting-closed')
    await main.click('[data-group=recent] [data-test=wait-group-head]')
    await waitUntil(async () => (await main.$('[data-group=recent].open')) !== null, 'the recent group open again')
  })

  it('the star menu stars and unstars a session, in memory and in the agent\'s store', async () => {
    await clickNav(main, 'starSession')
    await waitUntil(async () => (await main.$('[data-list=starSession][data-test=session-empty]')) !== null, 'an empty star list')
    await saveScreenshot(main, 'main-view-star-empty')
    await clickNav(main, 'historySession')
    const id = '1800000000001'
    await findRow(main, 'historySession', id)
    const menuItems = () => main.$$eval('.n-dropdown-option', (els) => els.map((e) => e.textContent.trim()))
    await main.click(`[data-user-id="${id}"]`, { button: 'right' })
    await waitUntil(async () => (await menuItems()).length === 1, 'the menu')
    assert.deepEqual(await menuItems(), ['星标'])
    await saveScreenshot(main, 'main-view-star-menu')
    await clickSettled(main, '.n-dropdown-option')
    await waitUntil(async () => (await findRow(main, 'historySession', id)).star, 'the star mark')
    const stored = await invoke(main, 'plugin:user_session_store|get_user_bystar', { index: 0 })
    assert.deepEqual(stored.map((r) => r.UserId), [id])
    await clickNav(main, 'starSession')
    await waitUntil(async () => (await rows(main, 'starSession')).length === 1, 'the star list')
    await main.click(`[data-user-id="${id}"]`, { button: 'right' })
    await waitUntil(async () => (await menuItems()).join() === '取消星标', 'the cancel entry')
    await clickSettled(main, '.n-dropdown-option')
    await waitUntil(async () => (await main.$('[data-list=starSession][data-test=session-empty]')) !== null, 'the star list to empty')
    assert.deepEqual(await invoke(main, 'plugin:user_session_store|get_user_bystar', { index: 0 }), [])
    // A click outside closes the menu without a choice.
    await clickNav(main, 'historySession')
    await waitUntil(async () => (await rows(main, 'historySession')).some((r) => r.id === BIG_UNREAD_ID), 'the recent list drawn again')
    await main.click(`[data-user-id="${BIG_UNREAD_ID}"]`, { button: 'right' })
    await waitUntil(async () => (await menuItems()).length === 1, 'the menu again')
    await main.mouse.click(700, 400)
    await waitUntil(async () => (await menuItems()).length === 0, 'the menu to close')
  })

  it('selecting a session shows its header and the four tabs, the conversation first', async () => {
    await clickNav(main, 'waitSession')
    await main.click('[data-test=wait-tab-1]')
    await waitUntil(async () => (await rows(main, 'waitSession')).length === 1, 'the human tab')
    await main.click('[data-user-id="1900000000001"]')
    await waitUntil(async () => (await main.$('[data-test=pane-header]')) !== null, 'the header')
    assert.equal(await text(main, '[data-test=pane-nick]'), '呼叫人工的客户')
    assert.equal(await text(main, '[data-test=pane-reason]'), '客户要求人工服务')
    assert.equal(
      await main.$eval('[data-test=pane-reason]', (e) => getComputedStyle(e).color),
      'rgb(255, 112, 41)',
    )
    const row = (await rows(main, 'waitSession'))[0]
    assert.equal(row.bg, 'rgb(200, 198, 198)')
    assert.equal(row.badge, null)
    const tabs = await main.$$eval('[data-test=pane-tabs] [role=tab]', (els) => els.map((e) => [e.textContent.trim(), e.getAttribute('aria-selected')]))
    assert.deepEqual(tabs, [['对话', 'true'], ['订单记录', 'false'], ['提现记录', 'false'], ['积分明细', 'false']])
    await saveScreenshot(main, 'main-view-selected')
    await main.click('[data-test=pane-tab-2]')
    await waitUntil(async () => (await main.$('[data-tab="2"]')) !== null, 'the orders tab')
    await main.click('[data-test=pane-copy]')
    await waitUntil(async () => (await main.$$eval('.n-message', (els) => els.map((e) => e.textContent.trim()))).includes('用户账号复制成功！'), 'the copy toast')
    assert.equal(await invoke(main, 'plugin:clipboard|read_text'), 'u1900000000001')
    // Another customer opens on the conversation; the orders tab stays made.
    await main.click('[data-test=wait-tab-0]')
    await main.click(`[data-user-id="${BIG_UNREAD_ID}"]`)
    await waitUntil(async () => (await text(main, '[data-test=pane-nick]')) === LONG_NAME, 'the second customer')
    assert.equal(await main.$eval('[data-test=pane-tab-1]', (e) => e.getAttribute('aria-selected')), 'true')
    assert.notEqual(await main.$('[data-tab="2"]'), null)
    await saveScreenshot(main, 'main-view-selected-long-name')
  })

  it('texts from the server stay text, load nothing from outside but the head images it names, and keep the rows in shape', async () => {
    await clickNav(main, 'historySession')
    const column = await main.$eval('[data-test=session-column]', (e) => e.getBoundingClientRect().toJSON())
    for (let i = 0; i < INJECTION.length; i++) {
      const id = String(1800000000003 + i)
      const r = await findRow(main, 'historySession', id)
      assert.equal(r.nick, INJECTION[i])
      assert.equal(r.preview, INJECTION[i].replace(/[\r\n]+/g, ''))
      assert.ok(r.left >= column.left - 0.5 && r.right <= column.right + 0.5, `row ${id} spills: ${JSON.stringify(r)}`)
      assert.equal(Math.round(r.height), 62)
      const inside = await main.$eval(`[data-user-id="${id}"]`, (row) => {
        const box = row.getBoundingClientRect()
        return [...row.querySelectorAll('[data-test]')].every((e) => {
          const b = e.getBoundingClientRect()
          return b.right <= box.right + 0.5 && b.left >= box.left - 0.5 && b.bottom <= box.bottom + 0.5
        })
      })
      assert.ok(inside, `a part of row ${id} leaves it`)
      if (i === 1) await saveScreenshot(main, 'main-view-injection-rows')
    }
    // The reason tags and push reasons of waiting sessions carry the same texts.
    const n = INJECTION.length
    for (let i = 0; i < n; i++) {
      const sent = await server.control('POST', 'ws/push', {
        command: 2006,
        message: { UserId: String(1800000000003 + i), Type: INJECTION[i], Reason: INJECTION[(i + 1) % n], MsgId: '', UnreadCount: 3 },
      })
      assert.equal(sent.sent, 1)
    }
    await clickNav(main, 'waitSession')
    for (let i = 0; i < n; i++) {
      const id = String(1800000000003 + i)
      const r = await waitUntil(async () => {
        const row = await findRow(main, 'waitSession', id)
        return row.tag === INJECTION[i] ? row : null
      }, `the tag of ${id}`)
      assert.ok(r.left >= column.left - 0.5 && r.right <= column.right + 0.5, `waiting row ${id} spills`)
      if (i === 1) await saveScreenshot(main, 'main-view-injection-tags')
    }
    // Back to the first of them: the list has scrolled past it.
    await findRow(main, 'waitSession', '1800000000003')
    await main.click('[data-list=waitSession] [data-user-id="1800000000003"]')
    await waitUntil(async () => (await text(main, '[data-test=pane-nick]')) === INJECTION[0], 'the header of a hostile name')
    assert.equal(await text(main, '[data-test=pane-reason]'), INJECTION[1])
    const header = await main.$eval('[data-test=pane-header]', (h) => {
      const box = h.getBoundingClientRect()
      return [...h.children].every((e) => e.getBoundingClientRect().right <= box.right + 0.5)
    })
    assert.ok(header, 'a part of the header leaves it')
    await saveScreenshot(main, 'main-view-injection-header')
    const report = await main.evaluate(() => ({
      pwned: window.__pwned ?? null,
      markup: document.querySelectorAll(
        '[data-test=session-column] script, [data-test=session-column] a, [data-test=session-column] [onerror], [data-test=session-column] [onload], [data-test=pane-header] script, [data-test=pane-header] [onerror]',
      ).length,
      loads: performance.getEntriesByType('resource').map((e) => e.name),
      images: [...document.images].map((i) => i.src),
    }))
    assert.equal(report.pwned, null)
    assert.equal(report.markup, 0)
    const local = (u) => u.startsWith('data:') || /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?\//.test(u)
    // Head images are the server's web addresses (a CDN's), shown as they are;
    // the other hostile heads (script, markup, an SVG with a handler) load nothing.
    const outside = (list) => [...new Set(list.filter((u) => !local(u)))]
    assert.ok(outside(report.loads).every((u) => u === 'https://evil.example/head.png'), JSON.stringify(report.loads))
    // (An address that fails to load falls back to the default avatar: when is up to the network.)
    assert.ok(outside(report.images).every((u) => u === 'https://evil.example/head.png'), JSON.stringify(report.images))
    assert.deepEqual(report.images.filter((u) => u.includes('GetNoLogin?fileId=http')), [])
  })

  it('the title bar: work state, waiting count and its hover text, sound, maximise', async () => {
    const options = () => main.$$eval('.n-dropdown-option', (els) => els.map((e) => e.textContent.trim()))
    const choose = async (label) => {
      const items = await main.$$('.n-dropdown-option')
      for (const it of items) if ((await it.evaluate((e) => e.textContent.trim())) === label) return it.click()
      assert.fail(`no menu entry ${label}`)
    }
    await server.control('DELETE', 'ws/log')
    await main.click('[data-test=work-state]')
    await waitUntil(async () => (await options()).length === 2, 'the work-state menu')
    assert.deepEqual(await options(), ['接待中（会分配新客户）', '不接待（不分配新客户）'])
    await choose('不接待（不分配新客户）')
    await waitUntil(async () => (await text(main, '[data-test=work-state]')) === '不接待', 'the new work state')
    assert.equal(await main.$eval('[data-test=work-state]', (e) => getComputedStyle(e).color), 'rgb(221, 84, 107)')
    const sentState = await waitUntil(
      async () => (await wsLog(server)).find((e) => e.direction === 'in' && e.command === 1007),
      'SetWiringState',
    )
    assert.deepEqual(sentState.message, { State: 1 })
    await main.click('[data-test=work-state]')
    await waitUntil(async () => (await options()).length === 2, 'the work-state menu again')
    await choose('接待中（会分配新客户）')
    await waitUntil(async () => (await text(main, '[data-test=work-state]')) === '接待中', 'receiving again')

    await server.control('POST', 'ws/push', { command: 2005, message: { CurrentWaitUserCount: 3, OfflineWaitUserCount: 4 } })
    await waitUntil(async () => (await text(main, '[data-test=wait-count]')) === '7人', 'the waiting count')
    await main.hover('[data-test=wait-count]')
    await waitUntil(async () => (await text(main, '[data-test=wait-count-hover]').catch(() => '')) === '当前服务器等待分配：7人', 'the hover text')
    await saveScreenshot(main, 'main-view-wait-count-hover')

    const configFile = () =>
      main.evaluate(async () => {
        const path = (await (await window.__loadPages()).agentFolder()) + '/globalConfig.json'
        return JSON.parse(await window.__shell.invoke('shell:fs|read_text_file', { path }))
      })
    await main.click('[data-test=sound]')
    await waitUntil(async () => (await options()).join() === '响铃,静音', 'the sound menu')
    await choose('静音')
    await waitUntil(async () => (await text(main, '[data-test=sound]')) === '静音', 'the sound label')
    await waitUntil(async () => (await configFile()).isMessageRemind === false, 'the saved setting')
    await main.click('[data-test=sound]')
    await waitUntil(async () => (await options()).length === 2, 'the sound menu again')
    await choose('响铃')
    await waitUntil(async () => (await configFile()).isMessageRemind === true, 'the sound back on')

    const maximised = () => invoke(main, 'shell:window|is_maximized')
    assert.equal(await maximised(), false)
    await main.click('[data-test=win-maximise]')
    await waitUntil(async () => (await maximised()) === true, 'the window to maximise')
    await main.click('[data-test=win-maximise]')
    await waitUntil(async () => (await maximised()) === false, 'the window to restore')
  })

  it('exit: cancel keeps the program; the hand-over notice ends it, even after a cancel', async () => {
    const dialogText = () => main.$eval('[data-test=exit-dialog]', (e) => e.textContent).catch(() => null)
    await main.click('[data-test=win-exit]')
    await waitUntil(async () => (await dialogText())?.includes('您确定要退出吗？'), 'the exit dialog')
    assert.ok((await dialogText()).includes('未接待完成的客户，立即分配给其他同事'))
    assert.equal(await main.$eval('[data-test=exit-transfer] input', (e) => e.checked).catch(async () =>
      main.$eval('[data-test=exit-transfer]', (e) => e.getAttribute('aria-checked') === 'true')), true)
    await saveScreenshot(main, 'main-view-exit-dialog')
    await clickSettled(main, '[data-test=exit-cancel]')
    await waitUntil(async () => (await dialogText()) === null, 'the dialog to close')

    await server.control('POST', 'ws/withhold', { command: 1008 })
    await server.control('DELETE', 'ws/log')
    await main.click('[data-test=win-exit]')
    await waitUntil(async () => (await dialogText()) !== null, 'the exit dialog again')
    await clickSettled(main, '[data-test=exit-confirm]')
    const request = await waitUntil(async () => (await wsLog(server)).find((e) => e.direction === 'in' && e.command === 1008), 'the hand-over request')
    assert.equal(request.message.Reason, '主动退出')
    assert.match(request.message.RequestId, /^[0-9a-f]{32}$/)
    assert.equal(await main.$eval('[data-test=exit-confirm]', (e) => e.disabled), true)
    await saveScreenshot(main, 'main-view-exit-busy')
    await clickSettled(main, '[data-test=exit-cancel]')
    await waitUntil(async () => (await dialogText()) === null, 'the dialog to close again')
    assert.equal(host.proc.exitCode, null)
    await server.control('POST', 'ws/push', { notice: { CommandId: 102, Data: { RequestId: request.message.RequestId } } })
    const ended = await Promise.race([host.exited, new Promise((r) => setTimeout(() => r(null), 15_000))])
    assert.deepEqual(ended, { code: 0, signal: null })
  })
})
