// The chat-record window of one customer in the real host against the
// stand-in server's 5,000-message history: the first search, a typed keyword
// with markup characters searched and marked literally, paging at the oldest
// end, the context panel with its older page, and a found message with a
// quote: drawn with it, and copied from its menu.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { invoke, settle, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'

const CUSTOMER = '1700000000001'
const LABEL = `chatRecord-${CUSTOMER}`

describe('chat-record window', { timeout: 180_000 }, () => {
  let server
  let host
  let page
  const pageErrors = []

  // Bodies of the requests the server got for one action, in order.
  const requests = async (action) =>
    (await server.control('GET', 'log')).entries.filter((e) => e.action.endsWith(action)).map((e) => JSON.parse(e.body))
  const shownCount = () => page.$$eval('[data-test=record-list] [data-test=record-message]', (l) => l.length)

  before(async () => {
    server = await startStandIn()
    host = await startHost()
    const main = await openMainWindow(host, server)
    // The window is opened from a stored session, as the agent opens it from one.
    await waitUntil(
      async () => (await settle(main, 'plugin:user_session_store|get_user_byid', { userId: CUSTOMER })).value?.UserNick === '张伟',
      'the customer stored by the main window',
    )
    await server.control('DELETE', 'log')
    await invoke(main, 'shell:window|create', {
      label: LABEL,
      url: `#/chatRecord?userId=${CUSTOMER}`,
      title: '张伟 - 聊天记录',
      width: 550,
      height: 680,
      center: true,
      focus: true,
      decorations: false,
      transparent: false,
    })
    page = await host.pageFor(new RegExp(`#/chatRecord\\?userId=${CUSTOMER}$`), 20_000)
    page.on('pageerror', (e) => pageErrors.push(String(e)))
    page.on('console', (m) => m.type() === 'error' && pageErrors.push(m.text()))
  })

  after(async () => {
    if (host) {
      await saveArtifact('chat-record-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('opens with the newest 20 messages of the last three months, index 0', async () => {
    await waitUntil(async () => (await shownCount()) === 20, '20 results')
    const [first] = await requests('SearchMessageByUser')
    assert.deepEqual([first.UserId, first.Keyword, first.Count, first.Index], [CUSTOMER, '', 20, 0])
    const months = (new Date(first.End) - new Date(first.Start)) / 86_400_000
    assert.ok(months >= 89 && months <= 92, `range of ${months} days`)
    assert.equal(await page.$eval('.record-nick', (e) => e.textContent), '张伟')
  })

  it('searches a typed keyword once, 800 ms after the last key, and marks it literally', async () => {
    await page.type('[data-test=record-keyword] input', '(2026)', { delay: 60 })
    await waitUntil(async () => (await requests('SearchMessageByUser')).some((r) => r.Keyword === '(2026)'), 'the keyword search')
    await waitUntil(async () => (await shownCount()) === 20, '20 matches')
    const searches = (await requests('SearchMessageByUser')).slice(1)
    assert.deepEqual(searches.map((r) => [r.Keyword, r.Index]), [['(2026)', 1]])
    const marks = await page.$$eval('[data-test=record-list] span[style*="color: red"]', (l) => l.map((e) => e.textContent))
    assert.equal(marks.length, 20)
    assert.ok(marks.every((t) => t === '(2026)'))
    await saveScreenshot(page, 'chat-record-keyword')
  })

  it('asks for the next page at the oldest end', async () => {
    await page.$eval('[data-test=record-list]', (el) => el.scrollTo({ top: -el.scrollHeight }))
    await waitUntil(async () => (await shownCount()) === 40, '40 matches')
    assert.deepEqual((await requests('SearchMessageByUser')).slice(1).map((r) => r.Index), [1, 2])
  })

  it('opens the context around a find and pages older messages at its top', async () => {
    await page.click('[data-test=record-context]')
    await waitUntil(() => page.$eval('[data-test=context-panel] .selected', () => true).catch(() => false), 'the selected record')
    const [around] = await requests('GetContextMessageByUser')
    assert.deepEqual([around.Direction, around.Count], [2, 20])
    assert.equal(await page.$eval('[data-test=record-list]', (e) => getComputedStyle(e).display), 'none')
    await page.$eval('[data-test=context-panel]', (el) => el.scrollTo({ top: 0 }))
    await waitUntil(async () => (await requests('GetContextMessageByUser')).some((r) => r.Direction === 0), 'the older page')
    const older = (await requests('GetContextMessageByUser')).find((r) => r.Direction === 0)
    assert.equal(older.Count, 10)
    await saveScreenshot(page, 'chat-record-context')
  })

  it('draws a found message with its quote and copies its text from the menu', async () => {
    await page.click('.record-back')
    const sent = new Date()
    const found = {
      Id: '880001', QdUserId: 0, UserId: CUSTOMER, MsgId: 'quoted-1', MsgType: 1, Message: '引用了上面那句：返利到账了吗',
      AnalysisMessage: '', IsRobotSend: false, Other: '', Order: 1, IsRevoke: false, Sequence: 1,
      SendDateTime: sent.toISOString(), CreateTime: sent.toISOString(),
      Robot: { Id: 1, Username: 'robot01', Nick: '返利小助手', RobotType: 0, HeadUrl: '' },
      Qoute: { UserNick: '张伟', Message: JSON.stringify({ QuoteMessage: '我的订单返利什么时候到账？', QuoteMessageId: 'q-1' }) },
    }
    await server.control('POST', 'script', {
      action: 'CsImV2-ImCustomerMsg/SearchMessageByUser',
      body: JSON.stringify({ Code: 0, Result: [found], Message: '' }),
    })
    await page.$eval('[data-test=record-keyword] input', (e) => e.select())
    await page.type('[data-test=record-keyword] input', '引用')
    await waitUntil(async () => (await shownCount()) === 1, 'the one quoted find')
    const quote = await page.$eval('[data-test=record-list] [data-test=quote]', (e) => e.textContent.trim())
    assert.equal(quote, '张伟：我的订单返利什么时候到账？')
    assert.deepEqual(pageErrors.filter((e) => e.includes('useChatContext')), [])
    await saveScreenshot(page, 'chat-record-quote')

    const bubble = await page.$('[data-test=record-list] [data-test=text-bubble]')
    await bubble.click({ button: 'right' })
    const entries = () => page.$$eval('.n-dropdown-option', (els) => els.map((e) => e.textContent.trim()))
    await waitUntil(async () => (await entries()).length > 0, 'the message menu')
    assert.deepEqual(await entries(), ['复制'])
    await saveScreenshot(page, 'chat-record-menu')
    await page.click('.n-dropdown-option')
    await waitUntil(
      async () => (await invoke(page, 'shell:clipboard|read_text')) === '引用了上面那句：返利到账了吗',
      'the copied text on the clipboard',
    )
  })

  it('draws a message of a type it does not know on the grey card', async () => {
    const sent = new Date()
    const odd = {
      Id: '880002', QdUserId: 0, UserId: CUSTOMER, MsgId: 'odd-1', MsgType: 987, Message: '{}',
      AnalysisMessage: '', IsRobotSend: false, Other: '', Order: 1, IsRevoke: false, Sequence: 1,
      SendDateTime: sent.toISOString(), CreateTime: sent.toISOString(),
      Robot: { Id: 1, Username: 'robot01', Nick: '返利小助手', RobotType: 0, HeadUrl: '' },
    }
    await server.control('POST', 'script', {
      action: 'CsImV2-ImCustomerMsg/SearchMessageByUser',
      body: JSON.stringify({ Code: 0, Result: [odd], Message: '' }),
    })
    await page.$eval('[data-test=record-keyword] input', (e) => e.select())
    await page.type('[data-test=record-keyword] input', '未知')
    const card = '[data-test=record-list] [data-test=unknown]'
    await waitUntil(() => page.$(card).then(Boolean), 'the unknown-type card')
    assert.equal(await shownCount(), 1)
    assert.equal(await page.$eval(card, (e) => getComputedStyle(e).backgroundColor), 'rgb(245, 245, 245)')
    await saveScreenshot(page, 'chat-record-unknown')
  })
})
