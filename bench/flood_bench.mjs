// A flood of live messages in the real main window (the host under Xvfb, the
// stand-in server): 50 customers write in turn at 2,000 messages a second for
// 60 s while one of their conversations is open, beside the same traffic at
// 100 a second as the bare reference, each on a fresh host. For each rate:
// the host round trips the page saw during the flood (a store command every
// 100 ms; max and p99), the catch-up (from the last message sent until every
// session shows its customer's last message), and the host's and the web
// engine's resident memory at their highest. Prints figures; never fails on a
// time.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/flood_bench.mjs
// FLOOD_SECONDS shortens the flood; FLOOD_RATES picks the rates (e.g. "2000");
// FLOOD_PROFILE=<folder> saves a DevTools performance trace (timeline and
// CPU samples) of the page over the flood's first 5 s, one file a rate (a
// host built with VORLAN_READABLE_BUILD=1 set keeps the function names in
// it); VORLAN_BIN names another build.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { execFileSync } from 'node:child_process'
import { startHost } from '../tests/e2e/lib/host.mjs'
import { startStandIn } from '../tests/e2e/lib/standin.mjs'
import { openMainWindow } from '../tests/e2e/lib/mainWindow.mjs'
import { sleep, waitUntil } from '../tests/e2e/lib/page.mjs'

const SECONDS = Number(process.env.FLOOD_SECONDS ?? 60)
const CUSTOMERS = 50
const RATES = (process.env.FLOOD_RATES ?? '100,2000').split(',').map(Number)
const PROFILE_DIR = process.env.FLOOD_PROFILE
const PROFILE_MS = Math.min(5000, SECONDS * 500)
const CATCH_UP_LIMIT_MS = 300_000

const rssMiB = (pid) => {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
    return m ? Number(m[1]) / 1024 : 0
  } catch {
    return 0
  }
}

// The web engine's processes under the host (renderers sit below its zygote).
function engineRssMiB(hostPid) {
  let total = 0
  const walk = (pid) => {
    let kids = []
    try {
      kids = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
    } catch {}
    for (const k of kids) {
      total += rssMiB(k)
      walk(k)
    }
  }
  walk(hostPid)
  return total
}

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]
}

async function run(rate) {
  const server = await startStandIn()
  const host = await startHost({ timeout: 600_000 })
  try {
    const { ids } = await server.control('POST', 'sessions/seed', { count: CUSTOMERS, firstId: 1_850_000_000_000 })
    const main = await openMainWindow(host, server)
    const shown = () =>
      main.evaluate(async (ids) => {
        const s = await window.__pages.sessionStore()
        return ids.map((id) => s.getSession(id)?.NewMessage?.Message ?? null)
      }, ids)
    await waitUntil(async () => (await shown()).every((m) => m !== null), 'the 50 sessions', 60_000)
    await main.click(`[data-test=session-item][data-user-id="${ids.at(-1)}"]`)
    await sleep(2000)

    // Round trips as the page sees them: its own delay included.
    await main.evaluate(() => {
      const probe = (window.__floodProbe = { times: [], on: true })
      ;(async () => {
        while (probe.on) {
          const t0 = performance.now()
          await window.__shell.invoke('plugin:user_session_store|is_init')
          probe.times.push(performance.now() - t0)
          await new Promise((r) => setTimeout(r, 100))
        }
      })()
    })
    let hostPeak = rssMiB(host.proc.pid)
    let enginePeak = engineRssMiB(host.proc.pid)
    let sampling = true
    const sampler = (async () => {
      while (sampling) {
        hostPeak = Math.max(hostPeak, rssMiB(host.proc.pid))
        enginePeak = Math.max(enginePeak, engineRssMiB(host.proc.pid))
        await sleep(1000)
      }
    })()

    let traced = Promise.resolve()
    if (PROFILE_DIR) {
      await main.tracing.start({
        path: join(PROFILE_DIR, `flood-${rate}.trace.json`),
        categories: ['devtools.timeline', 'v8.execute', 'disabled-by-default-devtools.timeline', 'disabled-by-default-v8.cpu_profiler'],
      })
      traced = sleep(PROFILE_MS).then(() => main.tracing.stop())
    }
    const flood = await server.control('POST', 'ws/flood', { userIds: ids, count: rate * SECONDS, perSecond: rate })
    const sentAt = Date.now()
    const want = JSON.stringify(ids.map((id) => flood.last[id].Message))
    let caughtUp = null
    while (Date.now() - sentAt < CATCH_UP_LIMIT_MS) {
      if (JSON.stringify(await shown()) === want) {
        caughtUp = Date.now() - sentAt
        break
      }
      await sleep(50)
    }
    await traced
    const times = await main.evaluate(() => {
      window.__floodProbe.on = false
      return window.__floodProbe.times
    })
    sampling = false
    await sampler
    return { rate, sent: flood.sent, floodMs: flood.ms, times, caughtUp, hostPeak, enginePeak }
  } finally {
    await host.close()
    await server.stop()
  }
}

const results = []
for (const rate of RATES) results.push(await run(rate))
console.log(`flood across ${CUSTOMERS} customers for ${SECONDS} s, one conversation open (${process.env.VORLAN_BIN ?? 'this build'})`)
console.log('rate/s   sent    round trips  max ms   p99 ms   catch-up ms   host MiB   engine MiB')
for (const r of results) {
  const line = [
    String(r.rate).padStart(6),
    String(r.sent).padStart(7),
    String(r.times.length).padStart(12),
    percentile(r.times, 100).toFixed(0).padStart(8),
    percentile(r.times, 99).toFixed(0).padStart(8),
    (r.caughtUp === null ? `>${CATCH_UP_LIMIT_MS}` : String(r.caughtUp)).padStart(13),
    r.hostPeak.toFixed(0).padStart(10),
    r.enginePeak.toFixed(0).padStart(12),
  ]
  console.log(line.join(' '))
}
