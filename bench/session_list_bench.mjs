// A 10,000-session recent list in the real main window, scrolled from its
// top to its end one step per frame: frame times of the virtual list, beside
// the same records drawn as plain divs in the same window and run.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/session_list_bench.mjs [fill]
//
// With `fill`, only the time until the list is filled (no scroll): quick
// enough to alternate builds many times.
//
// Prints figures only; it never fails on a time.
import { startHost } from '../tests/e2e/lib/host.mjs'
import { startStandIn } from '../tests/e2e/lib/standin.mjs'
import { scrollEndToEnd } from './pageScroll.mjs'
import { openMainWindow, waitUntil } from '../tests/e2e/lib/page.mjs'
import { LONG_NAME, scriptSessions, serverSessions } from '../tests/e2e/lib/sessionSeed.mjs'

const COUNT = 10_000
const STEP_PX = 310 // five rows a frame
const FILL_ONLY = process.argv[2] === 'fill'


// Runs in the page: the same records as plain divs (a drawn row's markup,
// filled with each record's texts), over the list at the same place and size.
function drawPlainDivs(records) {
  // This tree's scroller, or an older build's virtual list.
  const list = document.querySelector('[data-test=session-scroller][data-list=historySession] .n-scrollbar-container, [data-list=historySession] .v-vl, .v-vl[data-list=historySession]')
  const box = list.getBoundingClientRect()
  const host = document.createElement('div')
  host.id = 'bench-plain'
  Object.assign(host.style, {
    position: 'fixed', left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`,
    height: `${box.height}px`, overflowY: 'auto', background: '#eeedec', zIndex: 9999,
  })
  const sample = document.querySelector('[data-test=session-item]')
  const fill = (row, sel, text) => {
    const el = row.querySelector(`[data-test=${sel}]`)
    if (el) el.textContent = text
  }
  for (const [id, nick, preview] of records) {
    const row = sample.cloneNode(true)
    row.dataset.userId = id
    fill(row, 'session-nick', nick)
    fill(row, 'session-preview', preview)
    host.appendChild(row)
  }
  document.body.appendChild(host)
  return host.children.length
}

function figures(gaps) {
  const sorted = [...gaps].sort((a, b) => a - b)
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]
  const over = gaps.filter((g) => g > 16.7).length
  return {
    frames: gaps.length,
    over16ms: over,
    overShare: `${((over / Math.max(1, gaps.length)) * 100).toFixed(1)} %`,
    p50: q(0.5).toFixed(1),
    p95: q(0.95).toFixed(1),
    max: sorted.at(-1).toFixed(1),
  }
}

const server = await startStandIn()
let host
try {
  const signIn = await server.signIn()
  const sessions = serverSessions(COUNT, {
    make: (i) => ({ CsUserId: 1002, Nick: i % 7 === 0 ? LONG_NAME : undefined, UnreadCount: i % 5 }),
  })
  await scriptSessions(server, sessions)
  // One scroll end to end may take minutes under software rendering.
  host = await startHost({ timeout: 600_000 })
  // From the host's start, as the figure has always been taken: the sign-in
  // page's load and the splash are in it. The share after the main window
  // was requested is printed beside it.
  const started = Date.now()
  let requested
  const main = await openMainWindow(host, server.url, signIn, { timeout: 30_000, onRequest: () => (requested = Date.now()) })
  await main.setViewport({ width: 1200, height: 760 })
  // This tree's scroller, or an older build's virtual list.
  const scroller = '[data-test=session-scroller][data-list=historySession] .n-scrollbar-container, [data-list=historySession] .v-vl, .v-vl[data-list=historySession]'
  await waitUntil(
    () => main.$eval(scroller, (el, n) => el.scrollHeight >= n * 62, COUNT).catch(() => false),
    `${COUNT} sessions in the recent list`,
    120_000,
  )
  const done = Date.now()
  const filled = `${done - started} ms after the program was started (${done - requested} ms after the main window was requested)`
  if (FILL_ONLY) {
    console.log(`recent list of ${COUNT} sessions filled ${filled}`)
  } else {
    const virtual = figures(await main.$eval(scroller, scrollEndToEnd, STEP_PX))
    const records = sessions.map((x) => [String(x.User.Id), x.User.Nick, x.NewMessage.Message])
    const drawn = await main.evaluate(drawPlainDivs, records)
    const plain = figures(await main.$eval('#bench-plain', scrollEndToEnd, STEP_PX))
    console.log(`recent list of ${COUNT} sessions, ${STEP_PX} px per frame, filled ${filled}`)
    console.log('virtual list (the main view)   ', JSON.stringify(virtual))
    console.log(`plain divs (${drawn} rows, bare)`, JSON.stringify(plain))
  }
} finally {
  await host?.close()
  await server.stop()
}
