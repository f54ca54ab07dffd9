// A customer text of 5 MB (the stand-in takes bodies up to 8 MB) in the real
// main window: the page keeps answering while its card is drawn, and the text
// stays whole in the card.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'

const CUSTOMER = '1700000000005'
const OTHER = '1700000000001'
const SIZE = 5 << 20
// Lines of mostly Latin with some Chinese, a link among them, and one line of 64 KB without a blank.
const line = (i) => `line ${i} 返利: where is my cashback for order ${i}? https://shop.example/o/${i}`
let text = ''
for (let i = 0; text.length < SIZE - (64 << 10); i++) text += line(i) + (i % 50 === 49 ? '\n\n' : '\n')
text = (text + 'x'.repeat(64 << 10)).slice(0, SIZE)
const digest = createHash('sha256').update(text).digest('hex')

// Runs in the page: the digest of the card's text as drawn (a line break is
// a <br> where the text needed markup).
async function cardDigest() {
  const card = document.querySelector('[data-test=message-list] .huge-message')
  let drawn = ''
  const walk = (node) => {
    for (const n of node.childNodes) {
      if (n.nodeType === Node.TEXT_NODE) drawn += n.data
      else if (n.nodeName === 'BR') drawn += '\n'
      else if (n.nodeName === 'IMG') drawn += n.alt
      else walk(n)
    }
  }
  walk(card)
  const bytes = new TextEncoder().encode(drawn)
  const hash = await crypto.subtle.digest('SHA-256', bytes)
  return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('')
}

describe('a 5 MB customer text', { timeout: 600_000 }, () => {
  let server
  let host
  let main

  before(async () => {
    server = await startStandIn()
    await server.control('POST', 'messages', { userId: Number(CUSTOMER), records: [{ MsgId: 'huge', Message: text }] })
    host = await startHost()
    main = await openMainWindow(host, server)
    await main.waitForSelector(`[data-test=session-item][data-user-id="${OTHER}"]`, { timeout: 30_000 })
  })

  after(async () => {
    if (host) {
      await saveArtifact('huge-text-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('is drawn while the page answers, and is whole in the card and when copied', async () => {
    // A task of the page's own, run between the card's: it counts the turns
    // the page took while the card stood there unfinished.
    await main.evaluate(() => {
      window.__turnsWhileDrawing = 0
      window.__turns = setInterval(() => {
        const card = document.querySelector('[data-test=message-list] .huge-message')
        if (card && card.dataset.complete !== 'true') window.__turnsWhileDrawing++
      }, 0)
    })
    await main.click(`[data-test=session-item][data-user-id="${CUSTOMER}"]`)
    const card = await main.waitForSelector('[data-test=message-list] .huge-message', { timeout: 120_000 })
    await waitUntil(() => card.evaluate((e) => e.dataset.complete === 'true'), 'the whole card', 300_000)
    const turns = await main.evaluate(() => (clearInterval(window.__turns), window.__turnsWhileDrawing))
    assert.ok(turns > 0, 'the page ran other tasks while the card was drawn')
    assert.equal(await main.evaluate(cardDigest), digest)
    // A link in the text is still a link.
    assert.ok(await card.evaluate((e) => e.querySelector('a[href="https://shop.example/o/7"]') !== null))
    await saveScreenshot(main, 'huge-text-card')

    // The menu's copy takes the whole text, not the piece under the mouse.
    await main.evaluate(() => window.getSelection().removeAllRanges())
    const bubble = await main.$('[data-test=message-list] [data-test=text-bubble]')
    const box = await bubble.boundingBox()
    await main.mouse.click(box.x + 20, Math.min(box.y + box.height - 20, 700), { button: 'right' })
    const entry = await waitUntil(async () => {
      for (const o of await main.$$('.n-dropdown-option')) if ((await o.evaluate((e) => e.textContent.trim())) === '复制') return o
      return null
    }, 'the entry 复制')
    await entry.click()
    const copied = await waitUntil(
      () =>
        main.evaluate(async () => {
          const t = await window.__shell.invoke('shell:clipboard|read_text').catch(() => '')
          if (!t) return null
          const hash = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(t))
          return { length: t.length, digest: [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('') }
        }),
      'the copied text',
      60_000,
    )
    assert.deepEqual(copied, { length: text.length, digest })
  })
})
