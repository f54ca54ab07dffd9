// How message texts look and copy in the real main window: every CRLF, CR
// or LF is one line break, and a copy from the message menu keeps each emoji
// as its code, for a part of a message too.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { clickSettled, invoke, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'

const LI = '1700000000003'
const LIST = '[data-test=message-list]'
const BREAKS = [
  ['lf', '第一行\n第二行'],
  ['crlf', '第一行\r\n第二行'],
  ['cr', '第一行\r第二行'],
  ['three', '第一行\n\n第二行'],
]
const bubble = (msgId) => `${LIST} [data-list-msg-id="${msgId}"] [data-test=text-bubble]`

describe('message texts', { timeout: 240_000 }, () => {
  let server
  let host
  let main
  let ids

  before(async () => {
    server = await startStandIn()
    const set = await server.control('POST', 'messages', {
      userId: Number(LI),
      records: [...BREAKS.map(([, Message]) => ({ Message })), { Message: '客服回复第47条[微笑]', IsRobotSend: true }],
    })
    ids = set.msgIds
    host = await startHost()
    main = await openMainWindow(host, server)
    await main.setViewport({ width: 1280, height: 820 })
    await main.waitForSelector(`[data-test=session-item][data-user-id="${LI}"]`, { timeout: 30_000 })
    await clickSettled(main, `[data-test=session-item][data-user-id="${LI}"]`)
    await waitUntil(async () => (await main.$$(`${LIST} [data-list-msg-id]`)).length === ids.length, 'the conversation', 20_000)
  })

  after(async () => {
    if (host) {
      await saveArtifact('text-rules-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('draws CRLF, a lone CR and LF as one line break each', async () => {
    const heights = {}
    for (const [i, [name]] of BREAKS.entries())
      heights[name] = await main.$eval(bubble(ids[i]), (e) => Math.round(e.getBoundingClientRect().height))
    await saveScreenshot(main, 'text-rules-breaks')
    assert.equal(heights.crlf, heights.lf, JSON.stringify(heights))
    assert.equal(heights.cr, heights.lf, JSON.stringify(heights))
    assert.ok(heights.three > heights.lf, JSON.stringify(heights))
    const texts = await main.$eval(bubble(ids[1]), (e) => e.innerText)
    assert.equal(texts, '第一行\n第二行')
  })

  async function copyFromMenu(target) {
    await main.click(target, { button: 'right' })
    const entry = await waitUntil(async () => {
      for (const o of await main.$$('.n-dropdown-option')) if ((await o.evaluate((e) => e.textContent.trim())) === '复制') return o
      return null
    }, 'the entry 复制')
    await entry.click()
  }

  it('copies a message with its emoji codes, the whole of it and a part of it', async () => {
    const emoji = bubble(ids.at(-1))
    await main.evaluate(() => window.getSelection().removeAllRanges())
    await copyFromMenu(emoji)
    await waitUntil(async () => (await invoke(main, 'shell:clipboard|read_text')) === '客服回复第47条[微笑]', 'the whole text copied')
    // From inside the text to past the picture.
    await main.$eval(emoji, (e) => {
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT)
      const text = walker.nextNode()
      const img = e.querySelector('img')
      const range = document.createRange()
      range.setStart(text, text.data.indexOf('第'))
      range.setEndAfter(img)
      const s = window.getSelection()
      s.removeAllRanges()
      s.addRange(range)
    })
    await copyFromMenu(`${emoji} img`)
    await waitUntil(async () => (await invoke(main, 'shell:clipboard|read_text')) === '第47条[微笑]', 'the part copied')
  })
})
