// A conversation of M messages in the real main window: opened from the
// message cache (ms to the first frame that shows its newest end, ms until
// all its cards are drawn) and scrolled from its top to its end one step per frame,
// beside the same records drawn as plain divs in the same window and run, and
// the growth of each figure from one size to the next.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/conversation_bench.mjs --messages 100,500
// VORLAN_BIN names another build's program (a baseline) to measure.
// --trace FILE records a DevTools performance trace of the last opening at the
// largest size (open it in the DevTools performance panel); --trace-scroll FILE
// the same of the scroll through the cards. --settle MS waits that long after
// the last opening before the scroll, as an agent who reads first.
//
// The cards and the plain divs are timed in turn, each after the page is
// quiet with the garbage of the last one collected; besides the ratio of the
// medians it prints the median of the ratios of each opening and the plain
// list drawn after it.
//
// Prints figures only; it never fails on a time.
import { startHost } from '../tests/e2e/lib/host.mjs'
import { startStandIn } from '../tests/e2e/lib/standin.mjs'
import { frames as paintedFrames, waitUntil } from '../tests/e2e/lib/page.mjs'
import { openMainWindow } from '../tests/e2e/lib/mainWindow.mjs'
import { manyRecords } from '../tests/e2e/lib/conversationSeed.mjs'
import { scrollEndToEnd } from './pageScroll.mjs'

const CHEN = '1700000000005'
const OTHER = '1700000000001'
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name)
  return i >= 0 ? process.argv[i + 1] : fallback
}
const SIZES = arg('--messages', '500').split(',').map(Number)
const HISTORY = 100
const OPENINGS = Number(arg('--openings', '5'))
const TRACE = arg('--trace', undefined)
const TRACE_SCROLL = arg('--trace-scroll', undefined)
const SETTLE_MS = Number(arg('--settle', '0'))
const STEP_PX = 120
const LIST = '[data-test=message-list]'

// Runs in the page: clicks a session and times, from the click, the start of
// the first frame after one that painted its newest record at the list's
// newest end, and the same for the first one that painted all its rows (as
// the plain divs below are timed).
function timeOpening([userId, rows, newestId, list]) {
  return new Promise((resolve) => {
    let painted, all
    const tick = () => {
      const now = performance.now() - t0
      const el = document.querySelector(list)
      const items = el ? el.querySelectorAll('[data-list-msg-id]') : []
      const atEnd = el && el.scrollTop > 0 && el.scrollHeight - el.clientHeight - el.scrollTop <= 5
      if (items.length && items[items.length - 1].dataset.listMsgId === newestId && atEnd) painted ??= now
      if (items.length === rows) all ??= now
      if (painted !== undefined && all !== undefined) return resolve({ painted, all })
      requestAnimationFrame(tick)
    }
    // Asked for before the click, so that each tick runs ahead of the list's
    // own frame work and sees what the frame before it painted.
    const t0 = performance.now()
    requestAnimationFrame(tick)
    document.querySelector(`[data-test=session-item][data-user-id="${userId}"]`).click()
  })
}

// Runs in the page: the same texts as plain divs over the list, timed the same way.
function timePlain([texts, list]) {
  document.getElementById('bench-plain')?.remove()
  const box = document.querySelector(list).getBoundingClientRect()
  return new Promise((resolve) => {
    const t0 = performance.now()
    const host = document.createElement('div')
    host.id = 'bench-plain'
    Object.assign(host.style, {
      position: 'fixed', left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`,
      height: `${box.height}px`, overflowY: 'auto', background: '#f5f5f5', zIndex: 9999,
    })
    for (const text of texts) {
      const row = document.createElement('div')
      row.style.cssText = 'padding:8px 16px;font-size:14px;line-height:1.6;white-space:pre-wrap'
      row.textContent = text
      host.appendChild(row)
    }
    document.body.appendChild(host)
    host.scrollTop = host.scrollHeight
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const t = performance.now() - t0
      resolve({ painted: t, all: t })
    }))
  })
}


const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
function frames(gaps) {
  const sorted = [...gaps].sort((a, b) => a - b)
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]
  const over = gaps.filter((g) => g > 16.7).length
  return { frames: gaps.length, over16ms: over, p50: q(0.5).toFixed(1), p95: q(0.95).toFixed(1), max: sorted.at(-1).toFixed(1) }
}
const openings = (list) => ({
  newestEndShownMs: median(list.map((o) => o.painted)).toFixed(1),
  allDrawnMs: median(list.map((o) => o.all)).toFixed(1),
  runs: list.length,
})

async function measure(ROWS) {
  const server = await startStandIn()
  let host
  try {
    const history = manyRecords(Math.min(HISTORY, ROWS))
    await server.control('POST', 'messages', { userId: Number(CHEN), records: history })
    host = await startHost()
    const main = await openMainWindow(host, server)
    await main.waitForSelector(`[data-test=session-item][data-user-id="${CHEN}"]`, { timeout: 30_000 })
    await main.click(`[data-test=session-item][data-user-id="${CHEN}"]`)
    await waitUntil(() => main.$$eval(`${LIST} [data-list-msg-id]`, (e, n) => e.length === n, history.length), 'the fetched history', 30_000)
    const live = []
    for (let i = 0; i < ROWS - history.length; i++) {
      const text = `实时消息 ${i + 1}`
      live.push(text)
      await server.control('POST', 'ws/customer-message', { userId: CHEN, text })
    }
    await waitUntil(() => main.$$eval(`${LIST} [data-list-msg-id]`, (e, n) => e.length === n, ROWS), `${ROWS} messages`, 60_000)

    // The newest end as an opening from the cache draws it.
    await main.click(`[data-test=session-item][data-user-id="${OTHER}"]`)
    await waitUntil(() => main.$$eval(`${LIST} [data-list-msg-id]`, (e) => e.length > 0 && e.length < 50), 'the other conversation', 30_000)
    await main.click(`[data-test=session-item][data-user-id="${CHEN}"]`)
    await waitUntil(() => main.$$eval(`${LIST} [data-list-msg-id]`, (e, n) => e.length === n, ROWS), `${ROWS} messages again`, 30_000)
    const newestId = await main.$$eval(`${LIST} [data-list-msg-id]`, (e) => e.at(-1).dataset.listMsgId)
    const texts = [...history.map((r) => r.Message), ...live]
    // Both sides are measured alike: a plain list drawn once untimed, as the
    // cards were opened once above; then each timed opening of the cards and
    // of the plain list in turn, so that both meet the machine's load of the
    // same moment; and before each, what the last one left is taken away and
    // its garbage collected, outside the time.
    await main.evaluate(timePlain, [texts, LIST])
    const cdp = await main.target().createCDPSession()
    const quiet = async () => {
      await paintedFrames(main, 2)
      await cdp.send('HeapProfiler.collectGarbage')
      await paintedFrames(main, 2)
    }
    const cards = []
    const plainOpen = []
    for (let i = 0; i < OPENINGS; i++) {
      await main.evaluate(() => document.getElementById('bench-plain')?.remove())
      await main.click(`[data-test=session-item][data-user-id="${OTHER}"]`)
      await waitUntil(() => main.$$eval(`${LIST} [data-list-msg-id]`, (e) => e.length > 0 && e.length < 50), 'the other conversation', 30_000)
      await quiet()
      const traced = TRACE && ROWS === Math.max(...SIZES) && i === OPENINGS - 1
      if (traced) await main.tracing.start({ path: TRACE, screenshots: false })
      cards.push(await main.evaluate(timeOpening, [CHEN, ROWS, newestId, LIST]))
      if (traced) await main.tracing.stop()
      await quiet()
      plainOpen.push(await main.evaluate(timePlain, [texts, LIST]))
    }
    await main.evaluate(() => document.getElementById('bench-plain')?.remove())
    if (SETTLE_MS) await new Promise((resolve) => setTimeout(resolve, SETTLE_MS))
    const traceScroll = TRACE_SCROLL && ROWS === Math.max(...SIZES)
    if (traceScroll) await main.tracing.start({ path: TRACE_SCROLL, screenshots: false })
    const scrolled = frames(await main.$eval(LIST, scrollEndToEnd, STEP_PX))
    if (traceScroll) await main.tracing.stop()

    await main.evaluate(timePlain, [texts, LIST])
    const plainScrolled = frames(await main.$eval('#bench-plain', scrollEndToEnd, STEP_PX))

    const pairs = (of) => {
      const r = cards.map((c, i) => c[of] / plainOpen[i][of]).sort((a, b) => a - b)
      return { median: median(r).toFixed(2), min: r[0].toFixed(2), max: r.at(-1).toFixed(2) }
    }
    return { rows: ROWS, cards: openings(cards), plain: openings(plainOpen), pairs: { painted: pairs('painted'), all: pairs('all') }, scrolled, plainScrolled }
  } finally {
    await host?.close()
    await server.stop()
  }
}

const results = []
for (const m of SIZES) results.push(await measure(m))
console.log(`conversation opened from the cache, ${process.env.VORLAN_BIN ?? "this tree's build"}; median of ${OPENINGS} openings, scrolled ${STEP_PX} px per frame ${SETTLE_MS} ms after the last`)
results.forEach((r, i) => {
  const prev = results[i - 1]
  const growth = (of) => (prev ? `  x${(Number(of(r)) / Number(of(prev))).toFixed(2)} from ${prev.rows}` : '')
  console.log(`M = ${r.rows}`)
  console.log(`  newest end shown: cards ${r.cards.newestEndShownMs} ms   bare (plain divs) ${r.plain.newestEndShownMs} ms   ratio ${(r.cards.newestEndShownMs / r.plain.newestEndShownMs).toFixed(2)}x${growth((x) => x.cards.newestEndShownMs)}`)
  console.log(`  all drawn:        cards ${r.cards.allDrawnMs} ms   bare (plain divs) ${r.plain.allDrawnMs} ms   ratio ${(r.cards.allDrawnMs / r.plain.allDrawnMs).toFixed(2)}x${growth((x) => x.cards.allDrawnMs)}`)
  console.log(`  opening by opening (each beside the plain list drawn after it): newest end x${r.pairs.painted.median} (x${r.pairs.painted.min}-x${r.pairs.painted.max}), all drawn x${r.pairs.all.median} (x${r.pairs.all.min}-x${r.pairs.all.max})`)
  console.log('  scroll: cards', JSON.stringify(r.scrolled), ' plain', JSON.stringify(r.plainScrolled))
})
console.log('JSON ' + JSON.stringify(results))
