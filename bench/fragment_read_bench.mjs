// vorlan|fragment_read_file of 32 MiB and 64 MiB slices (by default) through the real
// road (page -> web channel -> host, and back as a message that says where the
// page fetches the answer's text from once), beside a bare reference in the
// same run: the same page parsing an answer text of the same form and size
// that it already holds (the one cost the road cannot take away). Runs
// alternate. Prints figures only; it never fails on a time.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/fragment_read_bench.mjs [runs] [MiB,MiB...]
//
// A slice whose answer the road refuses is reported with the refusal.
// Host memory: the main process's peak resident size during the call (its
// high-water mark is reset just before, through /proc/PID/clear_refs) less
// its resident size before it.
import { randomBytes } from 'node:crypto'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startHost } from '../tests/e2e/lib/host.mjs'
import { LOGIN_URL } from '../tests/e2e/lib/page.mjs'

const runs = Number(process.argv[2] || 3)
const sizes = (process.argv[3] || '32,64').split(',').map(Number)

const kib = async (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(await readFile(`/proc/${pid}/status`, 'utf8'))[1])
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const dir = await mkdtemp(join(tmpdir(), 'vorlan-fragment-bench-'))
// With DevTools' network tracking on (puppeteer's default), the engine copies
// every response body to DevTools as it arrives, which no user's program
// pays: it took most of the answer's transfer.
const host = await startHost({ timeout: 180_000, connect: { networkEnabled: false } })
try {
  const page = await host.pageFor(LOGIN_URL, 60_000)
  await page.waitForFunction(() => typeof window.__shell?.invoke === 'function', { polling: 100, timeout: 60_000 })
  const pid = host.proc.pid
  const figures = {}
  for (const mib of sizes) {
    const path = join(dir, `${mib}.bin`)
    await writeFile(path, randomBytes(mib << 20))
    figures[mib] = { hostMs: [], growthMib: [], bareMs: [], textMib: 0, refused: null }
  }
  for (let run = 0; run < runs; run++) {
    for (const mib of sizes) {
      const f = figures[mib]
      // ---- through the road ----
      await writeFile(`/proc/${pid}/clear_refs`, '5')
      const before = await kib(pid, 'VmRSS')
      const r = await page.evaluate(async (p, length) => {
        const t0 = performance.now()
        try {
          const answer = await window.__shell.invoke('plugin:vorlan|fragment_read_file', { path: p, offset: 0, length })
          return { ms: performance.now() - t0, readLen: answer.readLen, first: answer.datas.length }
        } catch (e) {
          return { refused: String(e) }
        }
      }, join(dir, `${mib}.bin`), mib << 20)
      const peak = await kib(pid, 'VmHWM')
      if (r.refused) f.refused = r.refused
      else if (r.readLen !== mib << 20 || r.first !== mib << 20) throw new Error(`short answer: ${JSON.stringify(r)}`)
      else f.hostMs.push(r.ms)
      f.growthMib.push((peak - before) / 1024)
      // ---- bare: the page parses an answer of the same form it holds ----
      const bare = await page.evaluate((length) => {
        const bytes = new Uint8Array(length)
        for (let at = 0; at < length; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536))
        let text = '{"datas":['
        for (let at = 0; at < length; at += 1 << 20) text += (at ? ',' : '') + bytes.subarray(at, at + (1 << 20)).join(',')
        text += `],"readLen":${length}}`
        const t0 = performance.now()
        const answer = JSON.parse(text)
        return { ms: performance.now() - t0, size: text.length, ok: answer.datas.length === length }
      }, mib << 20)
      if (!bare.ok) throw new Error('bare parse gave a short array')
      f.bareMs.push(bare.ms)
      f.textMib = bare.size / (1 << 20)
    }
  }
  console.log(`fragment_read_file, ${runs} runs each, medians (answer text as the page gets it)`)
  for (const mib of sizes) {
    const f = figures[mib]
    if (f.refused) {
      console.log(`${mib} MiB slice: refused (${f.refused}); host peak growth ${median(f.growthMib).toFixed(0)} MiB; bare JSON.parse of the answer's text (${f.textMib.toFixed(0)} MiB) ${median(f.bareMs).toFixed(0)} ms`)
      continue
    }
    console.log(
      `${mib} MiB slice: answer ${f.textMib.toFixed(0)} MiB of text; through the road ${median(f.hostMs).toFixed(0)} ms, ` +
        `host peak growth ${median(f.growthMib).toFixed(0)} MiB (${(median(f.growthMib) / f.textMib).toFixed(1)}x the text); ` +
        `bare JSON.parse of the same text ${median(f.bareMs).toFixed(0)} ms; ` +
        `road / bare x${(median(f.hostMs) / median(f.bareMs)).toFixed(2)} (target x2)`,
    )
  }
} finally {
  await host.close()
  await rm(dir, { recursive: true, force: true })
}
