// Starts the real host binary with its web engine's DevTools endpoint on,
// and connects puppeteer-core to it. The caller provides the display
// (xvfb-run); nothing here starts an X server or a browser of its own.
import { spawn } from 'node:child_process'
import { access, constants, mkdtemp, mkdir, rm } from 'node:fs/promises'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import puppeteer from 'puppeteer-core'

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..')
export const hostBinary = () => process.env.VORLAN_BIN || join(repoRoot, 'build', 'vorlan')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** A TCP port that was free on 127.0.0.1 a moment ago. */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer()
    srv.unref()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolvePort(port))
    })
  })
}

/** Resolves with { code, signal } once the process has ended (at once if it already has). */
export function waitForExit(proc, { timeout = 0 } = {}) {
  return new Promise((resolveExit, reject) => {
    if (proc.exitCode !== null || proc.signalCode !== null) {
      resolveExit({ code: proc.exitCode, signal: proc.signalCode })
      return
    }
    let timer
    if (timeout > 0) {
      timer = setTimeout(() => reject(new Error(`process ${proc.pid} still running after ${timeout} ms`)), timeout)
    }
    proc.once('exit', (code, signal) => {
      clearTimeout(timer)
      resolveExit({ code, signal })
    })
  })
}

function urlMatcher(match) {
  if (typeof match === 'function') return match
  if (match instanceof RegExp) return (url) => match.test(url)
  if (typeof match === 'string') return (url) => url === match
  throw new TypeError('pageFor needs a URL, a RegExp or a predicate')
}

const running = new Set()
// A test that crashes must not leave a host (and its web engine helpers) behind.
process.on('exit', () => {
  for (const proc of running) {
    try {
      process.kill(-proc.pid, 'SIGKILL')
    } catch {}
  }
})

/**
 * Starts the host. `env` is added on top of the isolating environment;
 * `connect` on top of puppeteer's connect options.
 * Returns { browser, proc, port (DevTools), dataDir, stdout, stderr, output(),
 * pageFor(match, timeout), exited, close() }.
 */
export async function startHost({ env = {}, bin = hostBinary(), args = [], timeout = 60_000, connect = {} } = {}) {
  if (!process.env.DISPLAY && !env.DISPLAY) {
    throw new Error('DISPLAY is not set: run the tests under xvfb-run -a -s "-screen 0 1920x1080x24"')
  }
  await access(bin, constants.X_OK).catch(() => {
    throw new Error(`no host binary at ${bin}: build it first or set VORLAN_BIN`)
  })
  const port = await freePort()
  // Fresh home and data folders, so every run starts without saved app data.
  const root = await mkdtemp(join(tmpdir(), 'vorlan-e2e-'))
  const home = join(root, 'home')
  const isolated = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
  }
  await Promise.all(Object.values(isolated).map((d) => mkdir(d, { recursive: true })))

  const proc = spawn(bin, args, {
    env: {
      ...process.env,
      ...isolated,
      QTWEBENGINE_REMOTE_DEBUGGING: String(port),
      // Tests run as root under Xvfb: no sandbox, software rendering.
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --no-sandbox',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    // Own process group, so close() also ends the web engine's helper processes.
    detached: true,
  })
  running.add(proc)
  const spawned = new Promise((ok, fail) => {
    proc.once('spawn', ok)
    proc.once('error', fail)
  })
  proc.on('error', (e) => (host.stderr += `[spawn/kill error] ${e.message}\n`))

  const host = {
    proc,
    port,
    dataDir: isolated.XDG_DATA_HOME,
    stdout: '',
    stderr: '',
    browser: null,
    output() {
      return `--- stdout ---\n${host.stdout}\n--- stderr ---\n${host.stderr}`
    },
  }
  proc.stdout.setEncoding('utf8').on('data', (s) => (host.stdout += s))
  proc.stderr.setEncoding('utf8').on('data', (s) => (host.stderr += s))
  host.exited = waitForExit(proc).then((r) => {
    running.delete(proc)
    return r
  })

  host.close = async () => {
    if (host.browser) {
      await host.browser.disconnect().catch(() => {})
      host.browser = null
    }
    if (proc.pid !== undefined && proc.exitCode === null && proc.signalCode === null) {
      try {
        process.kill(-proc.pid, 'SIGTERM')
      } catch {}
      const ended = await Promise.race([host.exited, sleep(5000).then(() => null)])
      if (!ended) {
        try {
          process.kill(-proc.pid, 'SIGKILL')
        } catch {}
        await host.exited
      }
    }
    await rm(root, { recursive: true, force: true })
  }

  try {
    await spawned
    const browserURL = `http://127.0.0.1:${port}`
    await waitForDevTools(browserURL, host, timeout)
    host.browser = await puppeteer.connect({ browserURL, defaultViewport: null, protocolTimeout: timeout, ...connect })
  } catch (e) {
    await host.close()
    throw new Error(`host did not come up: ${e.message}\n${host.output()}`)
  }

  /**
   * Waits for a page target whose URL matches (exact text, RegExp or predicate)
   * and resolves with its puppeteer Page once its document has loaded.
   */
  host.pageFor = async (match, wait = 30_000) => {
    const test = urlMatcher(match)
    const target = await host.browser.waitForTarget((t) => t.type() === 'page' && test(t.url()), { timeout: wait })
    const page = await target.page()
    // Hidden windows run no animation frames: poll by interval, never by rAF.
    await page.waitForFunction(() => document.readyState === 'complete', { polling: 100, timeout: wait })
    return page
  }
  return host
}

async function waitForDevTools(browserURL, host, timeout) {
  const deadline = Date.now() + timeout
  let last = 'no answer'
  while (Date.now() < deadline) {
    if (host.proc.exitCode !== null || host.proc.signalCode !== null) {
      throw new Error(`host exited (code ${host.proc.exitCode}, signal ${host.proc.signalCode})`)
    }
    try {
      const res = await fetch(`${browserURL}/json/version`, { signal: AbortSignal.timeout(2000) })
      if (res.ok) {
        const info = await res.json()
        if (info.webSocketDebuggerUrl) return info
        last = 'no webSocketDebuggerUrl in /json/version'
      } else {
        last = `HTTP ${res.status}`
      }
    } catch (e) {
      last = e.cause?.code || e.message
    }
    await sleep(200)
  }
  throw new Error(`DevTools endpoint ${browserURL} not answering after ${timeout} ms (${last})`)
}
