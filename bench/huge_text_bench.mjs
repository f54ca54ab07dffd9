// A customer text of 256 KB and of 1 MB in the real main window: the longest
// task from the click that opens its conversation until the whole text is in
// the card, beside the same text laid out in a plain div of the card's width
// in the same window and run.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/huge_text_bench.mjs
//
// --sizes 256,1024 (KB), --runs 3 and --plain-runs (as many) pick the texts and the runs of each;
// --plain-limit-s 1200 bounds the wait for one plain div.
// --trace DIR records a DevTools trace of each card run there and prints where
// its longest tasks went.
// VORLAN_BIN picks another build (the baseline). Prints figures only; it never fails on a time.
import { mkdir } from 'node:fs/promises'
import { loadavg } from 'node:os'
import { join } from 'node:path'
import { startHost } from '../tests/e2e/lib/host.mjs'
import { startStandIn } from '../tests/e2e/lib/standin.mjs'
import { sleep, waitUntil } from '../tests/e2e/lib/page.mjs'
import { openMainWindow } from '../tests/e2e/lib/mainWindow.mjs'
import { longestTasks, TRACE_CATEGORIES } from './traceTasks.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name)
  return i >= 0 ? process.argv[i + 1] : fallback
}
// One customer per size, each with its one huge text.
const SIZES_KB = arg('--sizes', '256,1024').split(',').map(Number)
const CUSTOMERS = Object.fromEntries(SIZES_KB.map((kb, i) => [String(1700000000005 - i), kb << 10]))
const RUNS = Number(arg('--runs', '3'))
const PLAIN_RUNS = Number(arg('--plain-runs', String(RUNS)))
// How long a plain div's layout may hold the page before its figure is given as "over" that.
const PLAIN_LIMIT_MS = Number(arg('--plain-limit-s', '1200')) * 1000
const TRACE_DIR = arg('--trace', '')
// The plain div's layout of a 1 MB text holds the page for minutes: every
// call into the page may wait that long.
const PAGE_CALL_MS = 30 * 60_000
const OTHER = '1700000000001'
const LIST = '[data-test=message-list]'

/** A text of `size` characters without a line break, Chinese and Latin mixed. */
const UNIT = '请问我的返利什么时候到账 order 20261216 '
const hugeText = (size) => UNIT.repeat(Math.ceil(size / UNIT.length)).slice(0, size)

// Runs in the page: the longest tasks from now on, read by longestSince().
function watchTasks() {
  window.__benchTasks = []
  window.__benchObserver?.disconnect()
  window.__benchObserver = new PerformanceObserver((l) => window.__benchTasks.push(...l.getEntries().map((e) => e.duration)))
  window.__benchObserver.observe({ entryTypes: ['longtask'] })
}
const longest = (page) => page.evaluate(() => Math.max(0, ...window.__benchTasks))

// Runs in the page: the text in a plain div of the bubble's width.
function plainDiv(text) {
  document.getElementById('bench-plain')?.remove()
  const div = document.createElement('div')
  div.id = 'bench-plain'
  div.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:600px;overflow:auto;white-space:pre-wrap;font-size:14px;z-index:9999;background:#fff'
  div.textContent = text
  document.body.appendChild(div)
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
}

const server = await startStandIn()
let host
try {
  for (const [userId, size] of Object.entries(CUSTOMERS))
    await server.control('POST', 'messages', { userId: Number(userId), records: [{ MsgId: `huge-${size}`, Message: hugeText(size) }] })
  host = await startHost({ timeout: PAGE_CALL_MS })
  const main = await openMainWindow(host, server)
  const load = () => loadavg().map((l) => l.toFixed(1)).join(' ')
  if (TRACE_DIR) await mkdir(TRACE_DIR, { recursive: true })
  sizes: for (const [userId, size] of Object.entries(CUSTOMERS)) {
    // Each figure is printed as it is measured: the plain div at 1 MB can take many minutes.
    for (let run = 0; run < RUNS; run++) {
      await main.waitForSelector(`[data-test=session-item][data-user-id="${OTHER}"]`, { timeout: 30_000 })
      await main.click(`[data-test=session-item][data-user-id="${OTHER}"]`)
      await sleep(500)
      await main.evaluate(watchTasks)
      const trace = TRACE_DIR && join(TRACE_DIR, `card-${size >> 10}KB-${run + 1}.json`)
      if (trace) await main.tracing.start({ path: trace, categories: TRACE_CATEGORIES })
      // The customer's row comes with a session list that carries his text.
      await main.waitForSelector(`[data-test=session-item][data-user-id="${userId}"]`, { timeout: 60_000 })
      const t0 = Date.now()
      await main.click(`[data-test=session-item][data-user-id="${userId}"]`)
      // A card drawn in pieces says when it is complete: reading a text of
      // megabytes on every poll would be a long task of the bench's own.
      await waitUntil(
        () =>
          main.$$eval(
            `${LIST} [data-test=text-bubble]`,
            (bs, n) =>
              bs.some((b) => {
                const pieces = b.querySelector('[data-complete]')
                return pieces ? pieces.dataset.complete === 'true' : b.textContent.length >= n
              }),
            size,
          ),
        `the ${size}-character card`,
        120_000,
      )
      const whole = Date.now() - t0
      await sleep(500)
      const card = await longest(main)
      const seen = await main.$$eval(`${LIST} [data-test=text-bubble]`, (bs) => bs.map((b) => b.textContent.length))
      if (!seen.includes(size)) throw new Error(`no card of ${size} characters: bubbles of ${JSON.stringify(seen)} characters`)
      console.log(`${size >> 10} KB card, run ${run + 1}: longest task ${Math.round(card)} ms, whole text in the card after ${whole} ms (load ${load()})`)
      if (trace) {
        await main.tracing.stop()
        for (const task of await longestTasks(trace)) {
          console.log(`  task of ${task.ms.toFixed(1)} ms: ${task.parts.map((p) => `${p.name} ${p.ms.toFixed(1)}`).join('; ')}`)
          for (const f of task.script) console.log(`    script ${f.ms.toFixed(1)} ms in ${f.name}`)
        }
      }
    }
    await main.click(`[data-test=session-item][data-user-id="${OTHER}"]`)
    await sleep(500)
    for (let run = 0; run < PLAIN_RUNS; run++) {
      await main.evaluate(watchTasks)
      const t0 = Date.now()
      const laidOut = main.evaluate(plainDiv, hugeText(size))
      if (!(await Promise.race([laidOut.then(() => true), sleep(PLAIN_LIMIT_MS).then(() => false)]))) {
        // The page is held by that one task; nothing more can be measured in it.
        console.log(`${size >> 10} KB bare (plain div), run ${run + 1}: one task still laying it out after ${PLAIN_LIMIT_MS} ms (load ${load()})`)
        break sizes
      }
      const drawn = Date.now() - t0
      await sleep(500)
      const plain = await longest(main)
      await main.evaluate(() => document.getElementById('bench-plain')?.remove())
      console.log(`${size >> 10} KB bare (plain div), run ${run + 1}: longest task ${Math.round(plain)} ms, drawn after ${drawn} ms (load ${load()})`)
    }
  }
} finally {
  await host?.close()
  await server.stop()
}
