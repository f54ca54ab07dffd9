// A slice of an agent's working hour in the real main window against the
// stand-in server, driven only through input events (clicks, typing, the
// clipboard's Ctrl+V): customers arrive, write in bursts, the agent opens and
// leaves conversations, answers with text, emoji, a picture and a video,
// quotes, revokes, reopens after a poll and finishes a session. After each
// step the page must show what a person expects: every conversation in the
// server's time order with the newest last, no message twice, badges equal to
// the server's unread counts, loaded pictures, the quoted text, the revoke,
// and no error in the console.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { releaseClipboard, xclipPut } from './lib/clipboard.mjs'
import { encodePng } from './lib/png.mjs'
import { clickSettled, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'
import { untouchedMainPage } from './lib/ring.mjs'

const ZHANG = { id: '1700000000001', nick: '张伟' }
const WANG = { id: '1700000000002', nick: '王芳' }
const LI = { id: '1700000000003', nick: '李娜' }
const CHEN = { id: '1700000000005', nick: '陈静' }
const NEWCOMER = { id: '1900000000001', nick: '新来的顾客' }
const SUN = { id: '9007199254740993', nick: '孙悦' } // an id past 2^53
const ZHAO = { id: '1700000000006', nick: '赵磊' } // no session until the server makes one

const LIST = '[data-test=message-list]'
const EDITOR = '[data-test=send-panel] .ql-editor'
const WAIT_ROW = (id) => `[data-list=waitSession] [data-test=session-item][data-user-id="${id}"]`

// A 120 × 80 picture: green to purple.
const PNG = encodePng(
  120,
  80,
  Array.from({ length: 120 * 80 }, (_, i) => {
    const t = (i % 120) / 119
    return [Math.round(60 + 150 * t), Math.round(180 - 120 * t), Math.round(90 + 140 * t), 255]
  }).flat(),
)

describe('a working hour', { timeout: 360_000 }, () => {
  let server
  let host
  let main
  let token
  let dir
  let step = 0
  const files = {}
  const problems = []

  const api = async (path, body) => {
    const res = await fetch(`${server.url}/api/${path}`, {
      method: 'POST',
      headers: { Authorization: token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
    const envelope = await res.json()
    assert.equal(envelope.Code, 0, JSON.stringify(envelope))
    return envelope.Result
  }
  const history = async (who) => (await api('CsImV2-ImCustomerMsg/GetRecordsByUserId', { UserId: who.id, Count: 100, NextId: '' })).Results
  const serverUnread = async () =>
    new Map((await api('CsImV2-ImCustomer/GetSessions', { CursorId: '' })).Sessions.map((s) => [String(s.User.Id), s.UnreadCount]))
  const framesIn = async (command) =>
    (await server.control('GET', 'ws/log')).entries.filter((e) => e.direction === 'in' && e.command === command)
  const write = (who, text, msgType) => server.control('POST', 'ws/customer-message', { userId: Number(who.id), text, ...(msgType ? { msgType } : {}) })

  const paneNick = () => main.$eval('[data-test=pane-nick]', (e) => e.textContent.trim()).catch(() => '')
  // The conversation as drawn, top to bottom.
  const drawn = () =>
    main.$$eval(`${LIST} [data-list-msg-id]`, (rows) =>
      rows.map((r) => ({
        msgId: r.dataset.listMsgId,
        text: r.querySelector('[data-test=text-bubble]')?.textContent.trim() ?? null,
        emotes: [...r.querySelectorAll('[data-test=text-bubble] img')].map((i) => i.alt),
        quote: r.querySelector('[data-test=quote]')?.textContent.replace(/\s+/g, '') ?? null,
        revoked: !!r.querySelector('[data-test=revoked]'),
        images: [...r.querySelectorAll('[data-test=image-card]')].map((c) => c.querySelector('img')?.naturalWidth ?? -1),
        failed: !!r.querySelector('[data-test=image-failed]'),
        video: !!r.querySelector('[data-test=video-card]'),
        sending: r.querySelector('[data-test=send-state]')?.dataset.state === '0',
      })),
    )
  const badges = () =>
    main.$$eval('[data-list=waitSession] [data-test=session-item]', (rows) =>
      Object.fromEntries(rows.map((r) => [r.dataset.userId, r.querySelector('[data-test=session-badge]')?.textContent.trim() ?? ''])),
    )
  const tagOf = (who) => main.$eval(`${WAIT_ROW(who.id)} [data-test=session-tag]`, (e) => e.textContent.trim()).catch(() => null)
  const atNewestEnd = () => main.$eval(LIST, (el) => el.scrollHeight - el.clientHeight - el.scrollTop <= 5)

  // Messages sent by one key press (a picture and a video): the server keeps
  // them in the order their uploads finished, the open list in the order they
  // were composed; a reopening draws the server's order.
  const oneAction = new Set()
  const canon = (ids, exact) => ids.map((id) => (!exact && oneAction.has(id) ? '<one send>' : id)).join()

  // The open conversation equals the server's history of the customer,
  // oldest first, each message once, the list at its newest end.
  async function conversationIsTheServers(who, what, { exact = false } = {}) {
    const want = (await history(who)).map((h) => h.MsgId)
    const rows = await waitUntil(async () => {
      if ((await paneNick()) !== who.nick || (await main.$('[data-test=list-loading]'))) return null
      const list = await drawn()
      const ids = list.map((r) => r.msgId)
      const same = canon(ids, exact) === canon(want, exact) && [...ids].sort().join() === [...want].sort().join()
      return same && (await atNewestEnd()) ? list : null
    }, `${what}: ${who.nick}'s ${want.length} messages in the server's order`, 20_000).catch(async (e) => {
      throw new Error(`${e.message}\nwant  ${want.join()}\ndrawn ${(await drawn()).map((r) => r.msgId).join()}`)
    })
    assert.equal(new Set(rows.map((r) => r.msgId)).size, rows.length, 'no message twice')
    return rows
  }

  // Every waiting customer's badge is the server's unread count (none for the open conversation).
  async function badgesAreTheServers(what) {
    await waitUntil(async () => {
      const unread = await serverUnread()
      const shown = await badges()
      const open = (await paneNick()) || null
      return Object.entries(shown).every(([id, badge]) => {
        const count = unread.get(id) ?? 0
        const selected = open && [ZHANG, WANG, LI, CHEN, NEWCOMER, SUN, ZHAO].find((c) => c.id === id)?.nick === open
        return badge === (selected || count === 0 ? '' : String(count))
      })
    }, `${what}: the badges to be the server's unread counts`).catch(async (e) => {
      throw new Error(`${e.message}\nshown ${JSON.stringify(await badges())}\nserver ${JSON.stringify([...(await serverUnread())])}`)
    })
  }

  async function shot(name) {
    step += 1
    await saveScreenshot(main, `working-hour-${String(step).padStart(2, '0')}-${name}`)
  }

  // Opens a conversation by clicking its row in the waiting list.
  async function open(who) {
    await main.waitForSelector(WAIT_ROW(who.id), { timeout: 15_000 })
    await clickSettled(main, WAIT_ROW(who.id))
    await waitUntil(async () => (await paneNick()) === who.nick, `${who.nick} to be open`)
    await main.waitForSelector(EDITOR, { timeout: 15_000 })
  }

  async function typeInEditor(text) {
    await main.click(EDITOR)
    await main.keyboard.type(text)
  }

  // The message menu of a drawn message (a right click on its bubble), then one entry.
  async function fromMenu(msgId, label) {
    const bubble = `${LIST} [data-list-msg-id="${msgId}"] [data-test=text-bubble]`
    await main.click(bubble, { button: 'right' })
    const entry = await waitUntil(async () => {
      const options = await main.$$('.n-dropdown-option')
      for (const option of options) {
        if ((await option.evaluate((e) => e.textContent.trim())) === label) return option
      }
      // A right-click that met the bubble while it was drawn anew opened no menu: once more.
      if (options.length === 0) await main.click(bubble, { button: 'right' })
      return null
    }, `the menu entry ${label}`)
    await clickSettled(main, entry)
  }

  // The agent's newest own message in the server's history with this text.
  const ownByText = async (who, text) => (await history(who)).findLast((h) => h.IsRobotSend && h.Message === text)

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'vorlan-hour-'))
    files.png = join(dir, '返利截图.png')
    files.mp4 = join(dir, '开箱视频.mp4')
    await writeFile(files.png, PNG)
    await writeFile(files.mp4, Buffer.alloc(345_678, 7))
    server = await startStandIn()
    token = (await server.signIn()).Token
    host = await startHost()
    main = await openMainWindow(host, server)
    main.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`))
    main.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
    await main.setViewport({ width: 1280, height: 820 })
    await waitUntil(async () => (await server.control('GET', 'ws/connections')).connections.some((c) => c.authenticated), 'the link', 30_000)
  })

  after(async () => {
    releaseClipboard()
    if (host) {
      await saveArtifact('working-hour-host.log', host.output())
      if (server) await saveArtifact('working-hour-frames.json', JSON.stringify((await server.control('GET', 'ws/log').catch(() => ({}))).entries ?? [], null, 1))
      await host.close()
    }
    await server?.stop()
    if (dir) await rm(dir, { recursive: true, force: true })
  })

  // The main page made anew with no input at all: the receptions it is
  // pushed as its link comes up ring.
  it('a sign-in with receptions before any input: the ring plays', async () => {
    const untouched = await untouchedMainPage(main)
    const plays = await waitUntil(async () => {
      const list = await untouched.plays()
      return list?.length > 0 && list.every((p) => p.state !== 'pending') ? list : null
    }, 'the reception sound at sign-in', 20_000)
    assert.deepEqual(plays.filter((p) => p.state !== 'resolved'), [])
    assert.equal(await untouched.read('navigator.userActivation.hasBeenActive'), false)
    await untouched.cdp.detach()
  })

  it('at sign-in the waiting list holds the customers the server pushed, each with its unread count', async () => {
    await clickSettled(main, '[data-test=nav-waitSession]')
    for (const who of [ZHANG, WANG, LI, CHEN, SUN]) await main.waitForSelector(WAIT_ROW(who.id), { timeout: 20_000 })
    await badgesAreTheServers('at sign-in')
    assert.deepEqual(await badges(), { [ZHANG.id]: '1', [WANG.id]: '1', [LI.id]: '1', [CHEN.id]: '1', [SUN.id]: '1' })
    await shot('signed-in')
  })

  it('after the server answers the cursor "0", the poll still brings a customer the server adds', async () => {
    const polls = async () =>
      (await server.control('GET', 'log')).entries.filter((e) => e.action === 'CsImV2-ImCustomer/GetSessions').map((e) => JSON.parse(e.body).CursorId)
    // The start-up pull and the first poll ask from the start and are answered "0";
    // the poll then goes on from the page's own now.
    await waitUntil(async () => (await polls()).some((c) => /^\d{13}$/.test(c)), 'a poll from a time in milliseconds', 20_000)
    assert.ok(!(await main.$(WAIT_ROW(ZHAO.id))))
    const res = await fetch(`${server.url}/api/CsImV2-ImCustomer/CreateSession?userId=${ZHAO.id}`, { headers: { Authorization: token } })
    assert.equal((await res.json()).Code, 0)
    await main.waitForSelector(WAIT_ROW(ZHAO.id), { timeout: 20_000 })
    await badgesAreTheServers('after the poll brought a new customer')
  })

  it('a new customer arrives and another writes a burst: both badges count every message', async () => {
    await server.control('POST', 'ws/arrive', {
      userId: Number(NEWCOMER.id),
      nick: NEWCOMER.nick,
      text: '你好，请问怎么提现？',
      reason: '新会话',
      unreadType: '呼叫人工',
    })
    for (const text of ['在吗', '我的返利还没到', '订单号 20261216001', '麻烦看一下[流泪]', '谢谢']) await write(ZHANG, text)
    await main.waitForSelector(WAIT_ROW(NEWCOMER.id), { timeout: 15_000 })
    await badgesAreTheServers('after the burst')
    assert.equal((await badges())[ZHANG.id], '6')
    assert.equal((await badges())[NEWCOMER.id], '1')
    assert.equal(await tagOf(NEWCOMER), '呼叫人工')
    await shot('arrivals')
  })

  it('a reconnect keeps the "呼叫人工" tag: the reception push at sign-in carries it again', async () => {
    const pushes = async () => (await server.control('GET', 'ws/log')).entries.filter((e) => e.direction === 'out' && e.command === 2004).length
    const before = await pushes()
    await server.control('POST', 'ws/drop', {})
    await waitUntil(async () => (await pushes()) > before, 'the reception push of the new connection', 30_000)
    await main.waitForSelector('[data-test=connection-status]', { hidden: true, timeout: 15_000 })
    // The push has been read once the page shows it; give its handlers a moment.
    await new Promise((r) => setTimeout(r, 1000))
    assert.equal(await tagOf(NEWCOMER), '呼叫人工')
    await badgesAreTheServers('after the reconnect')
  })

  it('opening a conversation shows it in time order, newest last, and reads it', async () => {
    await open(ZHANG)
    await conversationIsTheServers(ZHANG, 'first opening')
    await waitUntil(async () => (await serverUnread()).get(ZHANG.id) === 0, 'the server to count the conversation read')
    await badgesAreTheServers('with the conversation open')
    // Messages that come while it is open join at the newest end and count nothing.
    for (const text of ['还有一个问题', '积分怎么换', '算了先不问了']) await write(ZHANG, text)
    const rows = await conversationIsTheServers(ZHANG, 'a burst while open')
    assert.deepEqual(rows.slice(-3).map((r) => r.text), ['还有一个问题', '积分怎么换', '算了先不问了'])
    assert.equal((await serverUnread()).get(ZHANG.id), 0)
    await badgesAreTheServers('after a burst while open')
    await shot('zhang-open')
  })

  it('the agent answers with text and emoji', async () => {
    await typeInEditor('您好，已经帮您查询 ')
    await main.click('[aria-label=表情]')
    await main.waitForSelector('[data-testid=emote-view] img[alt="[微笑]"]', { visible: true })
    await main.click('[data-testid=emote-view] img[alt="[微笑]"]')
    await main.keyboard.press('Enter')
    await waitUntil(async () => await ownByText(ZHANG, '您好，已经帮您查询 [微笑]'), 'the answer on the server')
    const rows = await conversationIsTheServers(ZHANG, 'after the answer')
    const mine = rows.at(-1)
    assert.deepEqual([mine.text, mine.emotes], ['您好，已经帮您查询', ['[微笑]']])
    await waitUntil(async () => !(await drawn()).at(-1).sending, 'the answer to be confirmed')
    await shot('answered')
  })

  it('the agent quotes a customer message; the sent bubble shows the quoted text', async () => {
    const quoted = (await history(ZHANG)).find((h) => h.Message === '我的返利还没到')
    await fromMenu(quoted.MsgId, '引用')
    await main.waitForSelector('[data-test=quote-bar]')
    await typeInEditor('返利预计明天到账')
    await main.keyboard.press('Enter')
    await waitUntil(async () => await ownByText(ZHANG, '返利预计明天到账'), 'the quoting answer on the server')
    const rows = await conversationIsTheServers(ZHANG, 'after the quote')
    assert.equal(rows.at(-1).text.startsWith('返利预计明天到账'), true)
    await waitUntil(async () => (await drawn()).at(-1).quote === '张伟：我的返利还没到', 'the quoted text in the sent bubble')
    await shot('quoted')
  })

  it('the agent sends a picture and a video; both are drawn, the picture loaded', async () => {
    const before = (await history(ZHANG)).length
    await xclipPut([files.png, files.mp4].map((p) => pathToFileURL(p).href).join('\r\n') + '\r\n', 'text/uri-list')
    await main.focus(EDITOR)
    await main.keyboard.down('Control')
    await main.keyboard.press('KeyV')
    await main.keyboard.up('Control')
    await main.waitForSelector(`${EDITOR} img.chat-video`, { timeout: 15_000 })
    await main.keyboard.press('Enter')
    const sent = await waitUntil(async () => {
      const list = await history(ZHANG)
      return list.length === before + 2 ? list.slice(-2) : null
    }, 'the picture and the video on the server', 60_000)
    assert.deepEqual(sent.map((h) => h.MsgType).sort(), [2, 3])
    for (const h of sent) oneAction.add(h.MsgId)
    const rows = await conversationIsTheServers(ZHANG, 'after the picture and the video')
    // One Enter sent both; the server numbers them as their uploads finish, so
    // either may come first once the echoes put them in the server's order.
    const last = rows.slice(-2)
    assert.equal(last.filter((r) => r.video).length, 1, 'one video card')
    assert.equal(last.filter((r) => r.images.length === 1).length, 1, 'one picture card')
    await waitUntil(async () => (await drawn()).slice(-2).some((r) => r.images[0] > 0), 'the sent picture to load')
    await waitUntil(async () => (await drawn()).slice(-2).every((r) => !r.sending), 'both sends to be confirmed', 30_000)
    await shot('picture-video')
  })

  it('the agent revokes an answer; the bubble shows it within 3 s', async () => {
    await typeInEditor('这条发错了')
    await main.keyboard.press('Enter')
    const wrong = await waitUntil(async () => await ownByText(ZHANG, '这条发错了'), 'the wrong answer on the server')
    await conversationIsTheServers(ZHANG, 'after the wrong answer')
    await waitUntil(async () => !(await drawn()).at(-1).sending, 'the wrong answer to be confirmed')
    await fromMenu(wrong.MsgId, '撤回')
    const t0 = Date.now()
    await waitUntil(async () => (await drawn()).find((r) => r.msgId === wrong.MsgId)?.revoked, 'the revoke to show', 3000)
    assert.ok(Date.now() - t0 <= 3000)
    assert.equal((await history(ZHANG)).find((h) => h.MsgId === wrong.MsgId).IsRevoke, true)
    await conversationIsTheServers(ZHANG, 'after the revoke')
    await shot('revoked')
  })

  it('the agent moves to another customer, whose picture loads, while the first writes again', async () => {
    await open(WANG)
    const rows = await conversationIsTheServers(WANG, 'opening the second customer')
    await waitUntil(async () => (await drawn()).filter((r) => r.images.length).every((r) => r.images.every((w) => w > 0)), "王芳's picture to load")
    assert.equal(rows.filter((r) => r.images.length).length, 1)
    await write(ZHANG, '好的，明天再看')
    await write(ZHANG, 'demo-image-1.svg', 2)
    await badgesAreTheServers('while another conversation is open')
    assert.equal((await badges())[ZHANG.id], '2')
    await shot('wang-open')
  })

  it('after a poll the first conversation reopens in order, pictures loaded, quote and revoke kept', async () => {
    const since = Date.now()
    await waitUntil(
      async () => (await server.control('GET', 'log')).entries.some((e) => e.action === 'CsImV2-ImCustomer/GetSessions' && e.time > since),
      'a session poll',
      20_000,
    )
    await badgesAreTheServers('after the poll')
    await open(ZHANG)
    const rows = await conversationIsTheServers(ZHANG, 'the reopening', { exact: true })
    await waitUntil(async () => {
      const pictures = (await drawn()).filter((r) => r.images.length)
      return pictures.length === 2 && pictures.every((r) => r.images.every((w) => w > 0))
    }, 'every picture card to load after the reopening')
    assert.equal(rows.some((r) => r.failed), false)
    assert.equal(rows.find((r) => r.text?.startsWith('返利预计明天到账')).quote, '张伟：我的返利还没到')
    assert.equal(rows.filter((r) => r.revoked).length, 1)
    assert.equal(rows.filter((r) => r.video).length, 1)
    await badgesAreTheServers('after the reopening')
    await shot('zhang-reopened')
  })

  it('the agent finishes the session: the customer leaves the waiting list', async () => {
    await clickSettled(main, '[data-test=finish-session]')
    await waitUntil(async () => (await framesIn(1006)).some((f) => f.message.UserId === ZHANG.id), 'the finish frame')
    await waitUntil(async () => !(await main.$(WAIT_ROW(ZHANG.id))), '张伟 to leave the waiting list')
    await badgesAreTheServers('after finishing')
    await shot('finished')
    assert.deepEqual(problems, [])
  })
})
