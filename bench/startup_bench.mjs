// Start-up, windows and memory of the program beside a bare Qt WebEngine
// program (bench/bare_webview.cpp) that shows a small local page, measured
// in the same run, runs alternating. Prints figures only; it never fails on
// a time.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/startup_bench.mjs [runs]
//
// VORLAN_BIN picks the program (default build/vorlan), BARE_BIN the bare
// one (default build/bench/bare_webview).
//
// Times are taken from the pages' own navigation and paint timings (the
// renderer's clock against the moment the bench acted), so the DevTools
// connection's latency does not enter them:
//   launch -> first paint      the first window shown (the splash; the bare view)
//   launch -> sign-in loaded   the load event of the sign-in page (the bare page)
//   launch -> sign-in form     the sign-in view in the page (a mutation observer
//                              set as soon as the page is reachable; in a run where
//                              the view was there before it, the moment it was seen;
//                              the bare reference is its page's load event)
//   sign-in page scripts       the scripts the sign-in page has fetched once the
//                              network is quiet after its form is shown (KiB)
//   sign-in click -> main      the load event of the main page
//   new window                 the request to open one -> its page's load event
//   new window -> view shown   the request -> the page's app mounted over its
//                              loader (its "app-mounted" mark; a build without
//                              the mark: the first frame the bench sees without
//                              the loader, counted as seen late); the bare
//                              reference is its page's load event
//   memory of three windows    resident and proportional set sizes summed over
//                              the program's processes (main window and two more)
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { repoRoot, startHost } from '../tests/e2e/lib/host.mjs'
import { startStandIn } from '../tests/e2e/lib/standin.mjs'
import { invoke, sleep, waitUntil } from '../tests/e2e/lib/page.mjs'

const runs = Number(process.argv[2] || 5)
const bareBin = process.env.BARE_BIN || join(repoRoot, 'build', 'bench', 'bare_webview')
const LOGIN_URL = /^http:\/\/localhost:\d+\/(index\.html)?#\/login$/
const SPLASH_URL = /\/splashscreen\.html$/
const MAIN_URL = /^http:\/\/localhost:\d+\/?(#\/?)?$/
const RECORD_URL = /#\/chatRecord/
// Resident memory settles a moment after the last page has loaded.
const SETTLE_MS = 3000

/** Absolute times (epoch ms) of the page's load event end and first contentful paint. */
async function timings(page) {
  await page.waitForFunction(() => performance.getEntriesByType('navigation')[0]?.loadEventEnd > 0, {
    polling: 50,
    timeout: 60_000,
  })
  return page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0]
    const paint = performance.getEntriesByName('first-contentful-paint')[0]
    return {
      loaded: performance.timeOrigin + nav.loadEventEnd,
      painted: paint ? performance.timeOrigin + paint.startTime : null,
    }
  })
}

async function firstPaint(page) {
  return waitUntil(
    () =>
      page.evaluate(() => {
        const paint = performance.getEntriesByName('first-contentful-paint')[0]
        return paint ? performance.timeOrigin + paint.startTime : 0
      }),
    'a first paint',
    60_000,
  )
}

/** KiB of the scripts `page` has fetched. */
function scriptKiB(page) {
  return page.evaluate(
    () =>
      performance
        .getEntriesByType('resource')
        .filter((e) => new URL(e.name).pathname.endsWith('.js'))
        .reduce((sum, e) => sum + e.decodedBodySize, 0) / 1024,
  )
}

/** Absolute time (epoch ms) at which the app of `page` mounted over its loader, and whether the bench only saw it late. */
function appMounted(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const look = () => {
          const mark = performance.getEntriesByName('app-mounted')[0]
          if (mark) return resolve({ at: performance.timeOrigin + mark.startTime, late: false })
          if (!document.querySelector('.app-loading') && document.readyState === 'complete')
            return resolve({ at: performance.timeOrigin + performance.now(), late: true })
          requestAnimationFrame(look)
        }
        look()
      }),
  )
}

/** Resident and proportional set sizes (MiB) summed over the process group of `pid`. */
async function memoryOf(pgid) {
  const { readdir } = await import('node:fs/promises')
  let rss = 0
  let pss = 0
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8')
      // Fields after the command's closing parenthesis: state ppid pgrp ...
      const pgrp = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2])
      if (pgrp !== pgid) continue
      const rollup = await readFile(`/proc/${name}/smaps_rollup`, 'utf8')
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] || 0)
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] || 0)
    } catch {
      // The process ended meanwhile.
    }
  }
  return { rss: rss / 1024, pss: pss / 1024 }
}

/** Watches for `selector` in the page from as early as the bench can reach it. */
async function watchFor(host, url, selector) {
  const target = await host.browser.waitForTarget((t) => t.type() === 'page' && url.test(t.url()), { timeout: 60_000 })
  const page = await target.page()
  await page.waitForFunction((u) => new RegExp(u).test(location.href), { polling: 10, timeout: 60_000 }, url.source)
  const late = await page.evaluate((sel) => {
    const now = () => performance.timeOrigin + performance.now()
    if (document.querySelector(sel)) {
      window.__benchShown = now()
      return true
    }
    new MutationObserver((_, observer) => {
      if (!document.querySelector(sel)) return
      window.__benchShown = now()
      observer.disconnect()
    }).observe(document, { childList: true, subtree: true })
    return false
  }, selector)
  return { late, shown: () => page.waitForFunction(() => window.__benchShown, { polling: 50, timeout: 60_000 }).then((h) => h.jsonValue()) }
}

async function typeInto(page, testid, text) {
  const field = `[data-testid=login-${testid}] input`
  await page.click(field)
  await page.$eval(field, (input) => input.select())
  await page.keyboard.press('Backspace')
  await page.type(field, text)
}

async function programRun(server) {
  const t0 = Date.now()
  const host = await startHost()
  try {
    // Both at once: the sign-in page closes the splash as soon as it is up.
    const watching = watchFor(host, LOGIN_URL, '[data-testid=login-view]')
    // Awaited below; a failure meanwhile must not end the bench unseen.
    watching.catch(() => {})
    const painted = await host.pageFor(SPLASH_URL, 60_000).then(firstPaint)
    const form = await watching
    const login = await host.pageFor(LOGIN_URL, 60_000)
    const signInLoaded = (await timings(login)).loaded
    const formShown = await form.shown()
    await login.waitForNetworkIdle({ idleTime: 500, timeout: 30_000 })
    const scripts = await scriptKiB(login)
    await typeInto(login, 'address', server.url)
    await typeInto(login, 'username', 'kefu01')
    await typeInto(login, 'password', 'demo-pass-01')
    const t1 = Date.now()
    await login.click('[data-testid=login-submit]')
    const main = await host.pageFor(MAIN_URL, 60_000)
    const mainLoaded = (await timings(main)).loaded
    await waitUntil(async () => !host.browser.targets().some((t) => LOGIN_URL.test(t.url())), 'the login window to close', 60_000)

    const windowTimes = []
    const viewTimes = []
    let viewLate = false
    for (const label of ['bench-record-1', 'bench-record-2']) {
      const t2 = Date.now()
      await invoke(main, 'shell:window|create', { label, url: `#/chatRecord?bench=${label}`, width: 800, height: 600 })
      const page = await host.pageFor((u) => RECORD_URL.test(u) && u.includes(label), 60_000)
      const view = await appMounted(page)
      viewTimes.push(view.at - t2)
      viewLate ||= view.late
      windowTimes.push((await timings(page)).loaded - t2)
    }
    await sleep(SETTLE_MS)
    const memory = await memoryOf(host.proc.pid)
    return {
      paint: painted - t0,
      launch: signInLoaded - t0,
      form: formShown - t0,
      formLate: form.late,
      scripts,
      signIn: mainLoaded - t1,
      window: Math.min(...windowTimes),
      view: Math.min(...viewTimes),
      viewLate,
      ...memory,
    }
  } finally {
    await host.close()
  }
}

async function bareRun(pageUrl) {
  const t0 = Date.now()
  const host = await startHost({ bin: bareBin, args: [pageUrl] })
  try {
    const first = await host.pageFor(() => true, 60_000)
    const { loaded } = await timings(first)
    const painted = await firstPaint(first)
    const windowTimes = []
    for (let i = 0; i < 2; i++) {
      const before = new Set(host.browser.targets())
      const t2 = Date.now()
      process.kill(host.proc.pid, 'SIGUSR1')
      const target = await host.browser.waitForTarget((t) => t.type() === 'page' && !before.has(t), { timeout: 60_000 })
      const page = await target.page()
      windowTimes.push((await timings(page)).loaded - t2)
    }
    await sleep(SETTLE_MS)
    const memory = await memoryOf(host.proc.pid)
    const window = Math.min(...windowTimes)
    return { paint: painted - t0, launch: loaded - t0, form: loaded - t0, window, view: window, ...memory }
  } finally {
    await host.close()
  }
}

// A run the harness loses (a page whose frame puppeteer drops on a loaded
// machine) is run again, up to twice, and said so.
async function again(run) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await run()
    } catch (e) {
      if (attempt === 3) throw e
      process.stderr.write(`run lost (${e.message}), running it again\n`)
    }
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

async function main() {
  const page = '<!doctype html><meta charset="utf-8"><title>bare</title><p>a local page</p>'
  const local = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
    res.end(page)
  })
  await new Promise((r) => local.listen(0, '127.0.0.1', r))
  const pageUrl = `http://127.0.0.1:${local.address().port}/page.html`
  const server = await startStandIn()
  const program = []
  const bare = []
  try {
    for (let i = 0; i < runs; i++) {
      // Alternating, so that a slow spell of the machine touches both.
      program.push(await again(() => programRun(server)))
      bare.push(await again(() => bareRun(pageUrl)))
      process.stderr.write(`run ${i + 1}/${runs} done\n`)
    }
  } finally {
    await server.stop()
    local.close()
  }
  const m = (rows, key) => median(rows.map((r) => r[key]))
  const line = (what, key, unit, target) => {
    const p = m(program, key)
    const b = m(bare, key)
    console.log(
      `${what.padEnd(34)} program ${p.toFixed(0).padStart(6)} ${unit}   bare ${b.toFixed(0).padStart(6)} ${unit}   x${(p / b).toFixed(2)}   ${target}`,
    )
  }
  console.log(`medians of ${runs} runs each, alternating`)
  line('launch -> first paint', 'paint', 'ms', '(target x1.2)')
  line('launch -> sign-in page loaded', 'launch', 'ms', '(target x1.2)')
  const late = program.filter((r) => r.formLate).length
  line('launch -> sign-in form shown', 'form', 'ms', late ? `(seen late in ${late} runs)` : '')
  console.log(`${'sign-in page scripts'.padEnd(34)} program ${m(program, 'scripts').toFixed(0).padStart(6)} KiB  (target < 700 KB)`)
  console.log(`${'sign-in click -> main page loaded'.padEnd(34)} program ${m(program, 'signIn').toFixed(0).padStart(6)} ms`)
  line('new window opened', 'window', 'ms', '(target < 500 ms)')
  const viewLate = program.filter((r) => r.viewLate).length
  line('new window -> view shown', 'view', 'ms', viewLate ? `(seen late in ${viewLate} runs)` : '')
  line('resident memory, three windows', 'rss', 'MiB', '(target x1.2)')
  line('proportional memory, three windows', 'pss', 'MiB', '')
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})
