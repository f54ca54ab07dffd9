// The conversation tab in the real main window against the stand-in server:
// one card of every message type, hostile texts in every field of every card,
// and a 500-message conversation fed live, scrolled to its top and back.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { clickInList, frames, sleep, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'
import { everyTypeRecords, FILES, hostileRecords, manyRecords } from './lib/conversationSeed.mjs'

const ZHANG = '1700000000001' // WeChat robot
const LI = '1700000000003' // WeCom robot
const CHEN = '1700000000005' // QQ robot
const LIU = '1700000000004'
// One history page whose newest message quotes its oldest.
const FAR = [
  ...manyRecords(99, 'far'),
  {
    MsgId: 'far-quote',
    Message: '最上面那条',
    Qoute: { UserNick: '刘洋', Message: JSON.stringify({ QuoteMessage: '第1条', QuoteMessageId: 'far-1', QuoteMessageType: 1 }) },
  },
]
const LIST = '[data-test=message-list]'

const cardCount = (page) => page.$$eval(`${LIST} [data-list-msg-id]`, (els) => els.length)
const toasts = (page) => page.$$eval('.n-message', (els) => els.map((e) => e.textContent.trim()))
const scrollState = (page) =>
  page.$eval(LIST, (el) => ({ top: el.scrollTop, height: el.scrollHeight, client: el.clientHeight, width: el.scrollWidth, clientWidth: el.clientWidth }))
const atBottom = (s) => s.height - s.client - s.top <= 5
const floatText = (page, test) => page.$eval(`[data-test=${test}]`, (e) => e.textContent.trim()).catch(() => null)

async function openCustomer(page, userId, rows) {
  await page.click(`[data-test=session-item][data-user-id="${userId}"]`)
  await waitUntil(async () => (await cardCount(page)) === rows && !(await page.$('[data-test=list-loading]')), `${rows} cards of ${userId}`, 20_000)
  await waitUntil(async () => atBottom(await scrollState(page)), 'the list at its newest end')
}

const row = (msgId) => `${LIST} [data-list-msg-id="${msgId}"]`
const rowText = (page, msgId, inner = '') => page.$eval(`${row(msgId)} ${inner}`, (e) => e.textContent.trim())

describe('conversation tab', { timeout: 300_000 }, () => {
  let server
  let host
  let main
  const requests = []

  before(async () => {
    server = await startStandIn()
    await server.control('POST', 'messages', { userId: Number(ZHANG), records: everyTypeRecords(), files: FILES })
    await server.control('POST', 'messages', { userId: Number(LI), records: hostileRecords(), files: FILES })
    await server.control('POST', 'messages', { userId: Number(CHEN), records: manyRecords(100) })
    await server.control('POST', 'messages', { userId: Number(LIU), records: FAR })
    host = await startHost()
    main = await openMainWindow(host, server)
    main.on('request', (r) => requests.push(r.url()))
    await main.waitForSelector(`[data-test=session-item][data-user-id="${ZHANG}"]`, { timeout: 30_000 })
  })

  after(async () => {
    if (host) {
      await saveArtifact('conversation-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('draws one card of every message type with its sizes and texts', async () => {
    await openCustomer(main, ZHANG, everyTypeRecords().length)
    const box = (msgId, test) =>
      main.$eval(`${row(msgId)} [data-test=${test}]`, (e) => {
        const r = e.getBoundingClientRect()
        return [Math.round(r.width), Math.round(r.height)]
      })
    await waitUntil(async () => (await box('all-3', 'image-card'))[0] === 170, 'the wide picture to load')
    await waitUntil(async () => (await box('all-4', 'image-card'))[1] === 170, 'the tall picture to load')
    assert.deepEqual(await box('all-3', 'image-card'), [170, 94])
    assert.deepEqual(await box('all-4', 'image-card'), [100, 170])
    assert.deepEqual(await box('all-5', 'video-card'), [110, 180])
    assert.deepEqual(await box('all-9', 'voice-bar'), [120, 36])
    assert.equal(await rowText(main, 'all-9', '[data-test=voice-bar]'), '15"')
    await waitUntil(async () => (await box('all-10', 'sticker'))[0] === 120, 'the sticker')
    assert.deepEqual(await box('all-10', 'sticker'), [120, 120])
    assert.deepEqual(await box('all-6', 'link-card'), [215, 90])
    assert.match(await rowText(main, 'all-6', '[data-test=link-card]'), /^618 返利狂欢节\s*全场最高返 50%/)
    assert.match(await rowText(main, 'all-7', '[data-test=link-card]'), /^新人专享 & 首单立减\s*注册即送/)
    assert.deepEqual(await box('all-8', 'mini-program-card'), [215, 100])
    assert.match(await rowText(main, 'all-8', '[data-test=mini-program-card]'), /返利商城\s*每日签到领积分\s*小程序$/)
    assert.match(await rowText(main, 'all-11', '[data-test=contact-card]'), /推荐的朋友小李\s*个人名片/)
    assert.match(await rowText(main, 'all-12', '[data-test=contact-card]'), /老客户王姐\s*个人名片/)
    const unknown = { 9: '转账', 10: '红包', 11: '文件', 13: '共享位置', 14: '邀请进群', 99: '未知' }
    for (const [t, name] of Object.entries(unknown)) {
      assert.equal(await rowText(main, `all-t${t}`, '[data-test=unknown]'), `【${name}】无法解析此类型消息`)
    }
    assert.equal(await rowText(main, 'all-21', '[data-test=revoked]'), '已撤回')
    assert.equal(await rowText(main, 'all-19', '[data-test=quote]'), '张伟：你好[微笑]，这个商品的返利怎么算？')
    assert.equal(await rowText(main, 'all-20', '[data-test=quote]'), '张伟：【小程序】很久以前的话')
    assert.equal(await main.$(`${row('all-22')} [data-test=quote-jump]`), null)
    // Emoji become pictures, the address a link; nothing else is markup.
    assert.equal(await main.$$eval(`${row('all-1')} .emote-img`, (els) => els.length), 1)
    assert.equal(await main.$eval(`${row('all-1')} a`, (a) => a.getAttribute('href')), 'https://shop.example/item?id=1')
    assert.match(await main.$eval('[data-test=more-banner]', (e) => e.textContent), /更多消息，请使用消息记录器查看/)
    await waitUntil(async () => /当前余额：\d+元/.test(await floatText(main, 'user-details')), 'the details strip')
    assert.match(await floatText(main, 'user-details'), /正在审核：\d+元.*提现次数：\d+次.*有效邀请：\d+人.*订单总数：\d+笔.*累计提现：\d+元.*当前分组：\S+.*上级信息：推荐人小王/s)
    await saveScreenshot(main, 'conversation-every-type-bottom')
    await main.$eval(LIST, (el) => (el.scrollTop = 0))
    await sleep(300)
    await saveScreenshot(main, 'conversation-every-type-top')
  })

  it('stays at its newest end when its cards or its own height change under it', async () => {
    // What two pictures loading close together do on a slow machine: the first
    // shrinks its card (the browser pulls the list up and owes a scroll event),
    // the second grows its card before that event is sent.
    await main.$eval(LIST, (el) => (el.scrollTop = el.scrollHeight))
    await waitUntil(async () => atBottom(await scrollState(main)), 'the list at its newest end')
    await frames(main, 2)
    await main.$eval(LIST, (el) => {
      const [a, b] = el.querySelectorAll('[data-test=image-card]')
      a.style.height = `${a.offsetHeight - 6}px`
      void el.scrollHeight
      b.style.height = `${b.offsetHeight + 70}px`
    })
    await frames(main, 3)
    const s = await scrollState(main)
    assert.ok(atBottom(s), `at the newest end: ${JSON.stringify(s)}`)
    assert.equal(await floatText(main, 'bottom-button'), null)
    // A shorter window makes a shorter list.
    await main.$eval(LIST, (el) => (el.style.height = `${el.clientHeight - 120}px`))
    await frames(main, 3)
    const shorter = await scrollState(main)
    await main.$eval(LIST, (el) => (el.style.height = ''))
    assert.ok(atBottom(shorter), `at the newest end of the shorter list: ${JSON.stringify(shorter)}`)
  })

  it('jumps to a quoted message, highlights it for 1.2 s, and says when it is too far', async () => {
    await main.$eval(LIST, (el) => (el.scrollTop = el.scrollHeight))
    await clickInList(main, `${row('all-19')} [data-test=quote-jump]`)
    const bg = () => main.$eval(row('all-1'), (e) => getComputedStyle(e).backgroundColor)
    await waitUntil(async () => (await bg()) === 'rgb(227, 227, 227)', 'the highlight')
    const top = await main.$eval(row('all-1'), (e) => e.getBoundingClientRect().top)
    const list = await main.$eval(LIST, (e) => {
      const r = e.getBoundingClientRect()
      return { top: r.top, bottom: r.bottom }
    })
    assert.ok(top >= list.top && top < list.bottom, `the quoted message is in view (${top} in ${list.top}..${list.bottom})`)
    await waitUntil(async () => (await bg()) === 'rgba(0, 0, 0, 0)', 'the highlight to clear', 4000)
    await main.$eval(LIST, (el) => (el.scrollTop = el.scrollHeight))
    await clickInList(main, `${row('all-20')} [data-test=quote-jump]`)
    await waitUntil(async () => (await toasts(main)).includes('无法找到消息，太远的消息无法跳转'), 'the too-far toast')
  })

  it('describes the robot in its hover card', async () => {
    // A scroll of the list closes the card and forgets the chip, and a late one (a picture above laid out,
    // the list keeping its place) may come after the pointer came to rest: bring the chip into view, let
    // the scroll event pass, rest on it, and rest on it again while no card came.
    const chip = `${row('all-1')} [data-test=person-chip]`
    const robotKind = () => floatText(main, 'robot-kind')
    let shown = false
    for (let attempt = 0; attempt < 5 && !shown; attempt++) {
      await main.mouse.move(5, 5)
      await main.$eval(chip, (e) => e.scrollIntoView({ block: 'center' }))
      await frames(main, 2)
      await main.hover(chip)
      shown = await waitUntil(async () => (await robotKind()) !== null, 'the hover card', 2000).then(() => true, () => false)
    }
    assert.equal(await robotKind(), '个人微信', 'the WeChat robot card')
    await saveScreenshot(main, 'conversation-robot-card')
    // The list's one hover card stays while the pointer moves onto it (its copy buttons), and goes when it leaves.
    const card = await (await main.$('[data-test=person-card]')).boundingBox()
    await main.mouse.move(card.x + card.width / 2, card.y + card.height / 2)
    await sleep(500)
    assert.equal(await floatText(main, 'robot-kind'), '个人微信')
    await main.mouse.move(5, 5)
    await waitUntil(async () => (await floatText(main, 'robot-kind')) === null, 'the hover card to close')
  })

  it('lands a jump on a quoted message far above the rows laid out so far', async () => {
    await openCustomer(main, LIU, FAR.length)
    await clickInList(main, `${row('far-quote')} [data-test=quote-jump]`)
    const bg = () => main.$eval(row('far-1'), (e) => getComputedStyle(e).backgroundColor)
    await waitUntil(async () => (await bg()) === 'rgb(227, 227, 227)', 'the highlight')
    await frames(main, 3)
    const at = await main.$eval(row('far-1'), (e) => {
      const r = e.getBoundingClientRect()
      const list = e.closest('[data-test=message-list]').getBoundingClientRect()
      return { top: r.top, bottom: r.bottom, listTop: list.top, listBottom: list.bottom }
    })
    assert.ok(at.top >= at.listTop && at.bottom <= at.listBottom, `the quoted message is whole in view: ${JSON.stringify(at)}`)
    assert.equal(await floatText(main, 'bottom-button'), '回底部')
  })

  it('keeps hostile texts as text in every card: nothing runs, nothing loads from outside but the web pictures shares name, the layout holds', async () => {
    requests.length = 0
    await openCustomer(main, LI, hostileRecords().length)
    await sleep(1500)
    assert.equal(await main.evaluate(() => window.__pwned), undefined)
    const outside = requests.filter((u) => {
      if (/^(data|blob|asset):/.test(u)) return false
      const h = new URL(u).hostname
      return h !== 'localhost' && h !== '127.0.0.1'
    })
    // A share's picture is a web address shown as it is (only message files are
    // server file ids); no other hostile address (script, data, markup) loads.
    assert.deepEqual([...new Set(outside)], outside.length ? ['https://evil.example/x.png'] : [])
    const s = await scrollState(main)
    assert.ok(s.width <= s.clientWidth, `no sideways overflow (${s.width} > ${s.clientWidth})`)
    const overflow = await main.$$eval(`${LIST} [data-test=talk-card]`, (cards) => {
      const right = cards[0].parentElement.closest('[data-test=message-list]').getBoundingClientRect().right
      return cards.filter((c) => c.getBoundingClientRect().right > right + 1).length
    })
    assert.equal(overflow, 0)
    assert.equal(await main.$$eval(`${LIST} script, ${LIST} b, ${LIST} svg[onload], ${LIST} img[onerror]`, (e) => e.length), 0)
    const text0 = await rowText(main, 'bad-text-0', '[data-test=text-bubble]')
    assert.equal(text0, '<img src=x onerror="window.__pwned=1">')
    assert.match(await rowText(main, 'bad-xml-0', '[data-test=link-card]'), /&b;/)
    assert.doesNotMatch(await rowText(main, 'bad-xml-0', '[data-test=link-card]'), /AAAA/)
    assert.equal(await rowText(main, 'bad-external', '[data-test=unknown]'), '【链接】无法解析此类型消息')
    await saveScreenshot(main, 'conversation-hostile')
    await clickInList(main, `${row('bad-link-0')} [data-test=link-card]`)
    await waitUntil(async () => (await toasts(main)).includes('无效地址'), 'the invalid-address toast')
    assert.equal(await main.evaluate(() => window.__pwned), undefined)
  })

  it('keeps the newest 500 of a live conversation and scrolls to its top and back', async () => {
    await openCustomer(main, CHEN, 100)
    for (let i = 0; i < 401; i++) await server.control('POST', 'ws/customer-message', { userId: CHEN, text: `实时消息 ${i + 1}` })
    await waitUntil(async () => (await rowText(main, await lastId(main))).includes('实时消息 401'), 'the 401st live message', 60_000)
    assert.equal(await cardCount(main), 500)
    const first = await main.$eval(`${LIST} [data-list-msg-id]`, (e) => e.dataset.listMsgId)
    assert.equal(first, 'many-2')
    assert.ok(atBottom(await scrollState(main)), 'followed the live messages')
    await saveScreenshot(main, 'conversation-500-bottom')

    await main.$eval(LIST, (el) => (el.scrollTop = 0))
    await waitUntil(async () => (await floatText(main, 'bottom-button')) === '回底部', 'the back-to-bottom button')
    assert.ok(await main.$eval('[data-test=more-banner]', (e) => e.getBoundingClientRect().height > 0))
    await saveScreenshot(main, 'conversation-500-top')

    const before = (await scrollState(main)).top
    const listBox = await main.$eval(LIST, (e) => {
      const r = e.getBoundingClientRect()
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
    })
    await main.mouse.move(listBox.x, listBox.y)
    await main.mouse.wheel({ deltaY: 100 })
    await waitUntil(async () => (await scrollState(main)).top !== before, 'the wheel step')
    assert.equal((await scrollState(main)).top - before, 150)

    await server.control('POST', 'ws/customer-message', { userId: CHEN, text: '读旧消息时来的新消息' })
    await waitUntil(async () => (await floatText(main, 'bottom-button')) === '有1条新消息', 'the new-message count')
    await main.click('[data-test=bottom-button]')
    await waitUntil(async () => atBottom(await scrollState(main)), 'back at the newest end')
    await waitUntil(async () => (await floatText(main, 'bottom-button')) === null, 'the button to go')
    assert.equal(await cardCount(main), 500)
  })

  it('draws a long conversation from its newest end and keeps the reading place while the rest comes in', async () => {
    // Clicks the customer and reports, frame by frame, what the frame before painted.
    const open = (scrollUp) => main.evaluate(([userId, list, up]) => new Promise((resolve) => {
      const el = document.querySelector(list)
      const seen = []
      const centre = () => {
        const box = el.getBoundingClientRect()
        return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('[data-list-msg-id]')?.dataset.listMsgId
      }
      const tick = () => {
        const rows = el.querySelectorAll('[data-list-msg-id]').length
        seen.push({ rows, atEnd: el.scrollHeight - el.clientHeight - el.scrollTop <= 5, centre: centre() })
        if (seen.length === 1 && up) setTimeout(() => (el.scrollTop -= up)) // as a wheel turn would, between frames
        // Drawing adds cards in every frame until all are in.
        if (seen.length > 5 && seen.slice(-5).every((f) => f.rows === rows)) return resolve(seen)
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
      document.querySelector(`[data-test=session-item][data-user-id="${userId}"]`).click()
    }), [CHEN, LIST, scrollUp])
    const away = async () => {
      await main.click(`[data-test=session-item][data-user-id="${ZHANG}"]`)
      await waitUntil(async () => (await cardCount(main)) < 100, 'another conversation')
    }

    await away()
    const pinned = await open(0)
    assert.ok(pinned[0].rows > 0 && pinned[0].rows < 100, `first frame drew ${pinned[0].rows}`)
    const all = pinned.at(-1).rows
    assert.ok(all >= 500, `${all} drawn`)
    assert.ok(pinned.filter((f) => f.rows > 0 && f.rows < all).length >= 2, 'drawn over several frames')
    assert.deepEqual(pinned.filter((f) => !f.atEnd), [], 'at the newest end in every frame')

    await away()
    const read = await open(300)
    const settled = read.findIndex((f, i) => i > 0 && !f.atEnd && f.rows < all)
    assert.ok(settled > 0, 'scrolled up while drawing')
    assert.ok(read.slice(settled).every((f) => !f.atEnd && f.centre === read[settled].centre), JSON.stringify(read))
    await main.click('[data-test=bottom-button]')
    await waitUntil(async () => atBottom(await scrollState(main)), 'back at the newest end')
  })

  it('describes a QQ robot as QQ', async () => {
    await main.hover(`${row(await lastId(main))} [data-test=person-chip]`)
    await waitUntil(async () => (await floatText(main, 'robot-kind')) === 'QQ', 'the QQ robot card')
    await main.mouse.move(5, 5)
  })

  it('marks the first message that came while the customer was not open', async () => {
    const sent = await server.control('POST', 'ws/customer-message', { userId: ZHANG, text: '我还在等回复' })
    await sleep(500)
    await openCustomer(main, ZHANG, everyTypeRecords().length + 1)
    assert.equal(await floatText(main, 'note-button'), '未处理消息')
    const noted = `${LIST} [data-list-record-id="${sent.message.ModelId}"]`
    assert.equal(await main.$eval(noted, (e) => getComputedStyle(e).backgroundColor), 'rgb(227, 227, 227)')
    await saveScreenshot(main, 'conversation-unread-note')
    await main.click('[data-test=note-button]')
    await waitUntil(async () => (await floatText(main, 'note-button')) === null, 'the note button to go')
  })
})

async function lastId(page) {
  return page.$$eval(`${LIST} [data-list-msg-id]`, (els) => els.at(-1).dataset.listMsgId)
}
