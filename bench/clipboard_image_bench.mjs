// How long the host's event loop stalls while clipboard|write_image takes a
// 4000 x 4000 PNG, beside a bare reference in the same run: the same stream
// of calls with no picture being written. Runs alternate. Prints figures
// only; it never fails on a time.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/clipboard_image_bench.mjs [runs]
//
// The stall is the longest round trip of back-to-back app_runtime_store|is_exist
// calls (each answered through the loop) made from the moment write_image has
// been sent until it answers; the bare run makes the same calls for as long.
import { startHost } from '../tests/e2e/lib/host.mjs'
import { LOGIN_URL } from '../tests/e2e/lib/page.mjs'
import { gradientPngBase64 } from '../tests/e2e/lib/png.mjs'

const runs = Number(process.argv[2] || 5)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const width = 4000
const height = 4000
const base64Image = gradientPngBase64(width, height)

const host = await startHost({ timeout: 120_000 })
try {
  const page = await host.pageFor(LOGIN_URL, 60_000)
  await page.waitForFunction(() => typeof window.__shell?.invoke === 'function', { polling: 100, timeout: 60_000 })
  await page.evaluate((text) => (window.__picture = text), base64Image)
  const write = { answer: [], stall: [] }
  const bare = []
  for (let run = 0; run < runs; run++) {
    const r = await page.evaluate(async () => {
      const ping = () => window.__shell.invoke('plugin:app_runtime_store|is_exist', { key: 'nothing' })
      const pings = async (until) => {
        let longest = 0
        while (!until()) {
          const t = performance.now()
          await ping()
          longest = Math.max(longest, performance.now() - t)
        }
        return longest
      }
      let written = false
      const t0 = performance.now()
      const writing = window.__shell.invoke('plugin:clipboard|write_image', { base64Image: window.__picture })
      writing.finally(() => (written = true))
      const sent = performance.now()
      const stall = await pings(() => written)
      await writing
      const answer = performance.now() - t0
      // The bare stream of calls, for as long as the write took.
      const end = performance.now() + (performance.now() - sent)
      const calm = await pings(() => performance.now() > end)
      return { answer, stall, calm }
    })
    write.answer.push(r.answer)
    write.stall.push(r.stall)
    bare.push(r.calm)
  }
  console.log(`clipboard|write_image of a ${width} x ${height} PNG (${(base64Image.length / (1 << 20)).toFixed(1)} MiB of base64), ${runs} runs, medians`)
  console.log(`answer after ${median(write.answer).toFixed(0)} ms; longest call round trip meanwhile ${median(write.stall).toFixed(1)} ms`)
  console.log(`bare: longest call round trip with no picture written ${median(bare).toFixed(1)} ms`)
} finally {
  await host.close()
}
