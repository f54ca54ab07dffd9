// Resizing the frameless windows with the real pointer (X events through
// xdotool, as a person's mouse makes them; DevTools input never reaches the
// host's widgets): the main window from its edges and corners, its page at a
// narrow and a wide size, and the fixed-size sign-in window that stays so.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { invoke, splashClosed, waitUntil } from './lib/page.mjs'
import { LOGIN_URL, openMainWindow } from './lib/mainWindow.mjs'

const run = promisify(execFile)
const xdotool = (...args) => run('xdotool', args.map(String))

/** Presses at (x, y), moves by (dx, dy) in steps and releases there. */
async function drag(x, y, dx, dy) {
  await xdotool('mousemove', x, y)
  await xdotool('mousedown', 1)
  const steps = 8
  for (let i = 1; i <= steps; i++) await xdotool('mousemove', Math.round(x + (dx * i) / steps), Math.round(y + (dy * i) / steps))
  await xdotool('mouseup', 1)
}

// The window as its page sees it: position on the screen and size.
const geometry = (page) => page.evaluate(() => ({ x: screenX, y: screenY, w: innerWidth, h: innerHeight }))

describe('resizing frameless windows', { timeout: 240_000 }, () => {
  let server
  let host
  let main

  before(async () => {
    server = await startStandIn()
    host = await startHost()
  })

  after(async () => {
    if (host) {
      await saveArtifact('window-resize-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('the sign-in window keeps its size when its edge is dragged', async () => {
    const login = await host.pageFor(LOGIN_URL)
    await login.waitForFunction(() => !!window.__shell && !document.querySelector('.app-loading'), { polling: 100, timeout: 20_000 })
    await splashClosed(login)
    await login.waitForFunction(() => document.visibilityState === 'visible' && innerWidth > 0, { polling: 100, timeout: 20_000 })
    const before = await geometry(login)
    await drag(before.x + before.w - 2, before.y + Math.round(before.h / 2), 150, 0)
    await drag(before.x + before.w - 2, before.y + before.h - 2, 100, 100)
    // Give a resize, had there been one, time to reach the page.
    await login.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    assert.deepEqual(await geometry(login), before)
  })

  it('the main window resizes from every edge and corner', async () => {
    main = await openMainWindow(host, server)
    await main.waitForSelector('[data-test=main-view]', { timeout: 30_000 })
    await main.waitForFunction(() => document.visibilityState === 'visible', { polling: 100, timeout: 20_000 })
    const start = await geometry(main)
    assert.deepEqual([start.w, start.h], [1200, 760])
    // [handle, where to press (fractions of the window), drag, expected change of x, y, w, h]
    const cases = [
      ['right edge', [1, 0.5], [-100, 0], [0, 0, -100, 0]],
      ['bottom edge', [0.5, 1], [0, -60], [0, 0, 0, -60]],
      ['left edge', [0, 0.5], [80, 0], [80, 0, -80, 0]],
      ['top edge', [0.5, 0], [0, 40], [0, 40, 0, -40]],
      ['top-left corner', [0, 0], [-50, -30], [-50, -30, 50, 30]],
      ['top-right corner', [1, 0], [70, 20], [0, 20, 70, -20]],
      ['bottom-left corner', [0, 1], [30, 50], [30, 0, -30, 50]],
      ['bottom-right corner', [1, 1], [100, 50], [0, 0, 100, 50]],
    ]
    for (const [name, [fx, fy], [dx, dy], [ex, ey, ew, eh]] of cases) {
      const g = await geometry(main)
      // 2 px inside the edge, where the page's own controls do not start.
      const px = g.x + (fx === 0 ? 2 : fx === 1 ? g.w - 3 : Math.round(g.w * fx))
      const py = g.y + (fy === 0 ? 2 : fy === 1 ? g.h - 3 : Math.round(g.h * fy))
      await drag(px, py, dx, dy)
      const want = { x: g.x + ex, y: g.y + ey, w: g.w + ew, h: g.h + eh }
      await waitUntil(async () => {
        const now = await geometry(main)
        return now.x === want.x && now.y === want.y && now.w === want.w && now.h === want.h
      }, `the ${name} drag to give ${JSON.stringify(want)} (now ${JSON.stringify(await geometry(main))})`)
    }
  })

  // What must stay usable at a width: the window buttons inside the window, the columns at their minimums.
  const layout = () =>
    main.evaluate(() => {
      const rect = (sel) => document.querySelector(sel)?.getBoundingClientRect()
      const buttons = ['win-minimise', 'win-maximise', 'win-exit'].map((t) => rect(`[data-test=${t}]`))
      return {
        width: innerWidth,
        buttonsInside: buttons.every((b) => b && b.left >= 0 && b.right <= innerWidth && b.width > 0),
        columns: ['.session-column', '.window-manager', '.fast-reply'].map((s) => Math.round(rect(s).width)),
        workspaceScrolls: (() => {
          const w = document.querySelector('.workspace')
          return w.scrollWidth > w.clientWidth
        })(),
      }
    })

  it('keeps the window buttons and the columns usable when narrow and when wide', async () => {
    // A conversation open, so that all three columns are there.
    await waitUntil(
      () =>
        main.evaluate(() => {
          if (document.querySelector('[data-test=fast-reply-panel]')) return true
          document.querySelector('[data-test=session-item]')?.click()
          return false
        }),
      'a conversation with its fast replies',
    )
    const g = await geometry(main)
    // Narrow: 700 px, below the columns' minimums (55 + 200 + 360 + 200).
    await drag(g.x + g.w - 3, g.y + Math.round(g.h / 2), 700 - g.w, 0)
    await waitUntil(async () => (await geometry(main)).w === 700, 'a 700 px window')
    const narrow = await layout()
    assert.equal(narrow.buttonsInside, true)
    assert.deepEqual(narrow.columns, [200, 360, 200])
    assert.equal(narrow.workspaceScrolls, true)
    await saveScreenshot(main, 'window-resize-narrow')
    // Between: 1000 px, the side columns give way before the conversation.
    await drag(g.x + 700 - 3, g.y + Math.round(g.h / 2), 300, 0)
    await waitUntil(async () => (await geometry(main)).w === 1000, 'a 1000 px window')
    const middle = await layout()
    assert.equal(middle.buttonsInside, true)
    assert.equal(middle.workspaceScrolls, false)
    assert.ok(middle.columns[1] >= 360, `conversation ${middle.columns[1]} px`)
    await saveScreenshot(main, 'window-resize-1000')
    // Wide: 1900 px, from both sides (the screen is 1920 px wide), the side
    // columns at their own widths and the rest to the conversation.
    await drag(g.x + 2, g.y + Math.round(g.h / 2), 10 - g.x, 0)
    await waitUntil(async () => (await geometry(main)).x === 10, 'the left edge at 10 px')
    await drag(10 + (await geometry(main)).w - 3, g.y + Math.round(g.h / 2), 1910 - (10 + (await geometry(main)).w), 0)
    await waitUntil(async () => (await geometry(main)).w === 1900, 'a 1900 px window')
    const wide = await layout()
    assert.equal(wide.buttonsInside, true)
    assert.deepEqual([wide.columns[0], wide.columns[2]], [250, 280])
    assert.equal(wide.workspaceScrolls, false)
    await saveScreenshot(main, 'window-resize-wide')
  })
})
