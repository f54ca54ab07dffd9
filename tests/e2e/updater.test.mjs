// Self-update in the real host: an older program (built here with the test
// key, the stand-in's HTTPS update address and its test certificate) is
// installed from our package into a folder, finds the newer program (build/)
// at the stand-in update endpoint, refuses a tampered or cut package and
// stays as it was, checks the backend tag, and installs a good package with
// its download progress in the dialog, then relaunches as the new version.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdir, mkdtemp, readdir, readFile, readlink, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import puppeteer from 'puppeteer-core'
import { repoRoot, startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { invoke, sleep, waitUntil } from './lib/page.mjs'

// The older program's compiled update address names this port.
const UPDATE_PORT = 25443
const OLD = '2.0.33'
const LOGIN_URL = /^http:\/\/localhost:\d+\/(index\.html)?#\/login$/
const olderBuild = join(repoRoot, 'build-update-test')
const testKey = join(repoRoot, 'tests', 'updater', 'keys', 'test.key')

const hasCcache = () => spawnSync('ccache', ['--version'], { stdio: 'ignore' }).status === 0

/** Builds the older program: the test key, the stand-in's address and certificate, version OLD. */
function buildOlderProgram() {
  const pubkey = execFileSync('base64', ['-w0', join(repoRoot, 'tests', 'updater', 'keys', 'test.pub')]).toString()
  // ccache, where setup put it, shares objects with build/; without it this is a plain build.
  const launcher = hasCcache() ? ['-DCMAKE_CXX_COMPILER_LAUNCHER=ccache', '-DCMAKE_C_COMPILER_LAUNCHER=ccache'] : []
  const env = { ...process.env, CCACHE_BASEDIR: repoRoot }
  execFileSync('cmake', [
    '-S', repoRoot, '-B', olderBuild, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo', ...launcher,
    '-DVORLAN_BUILD_TESTS=OFF',
    `-DVORLAN_VERSION=${OLD}`,
    `-DVORLAN_UPDATER_PUBKEY=${pubkey}`,
    `-DVORLAN_UPDATER_ENDPOINT=https://localhost:${UPDATE_PORT}/qdvorlanimv3/updater.json`,
    `-DVORLAN_UPDATER_CA_FILE=${join(repoRoot, 'testserver', 'certs', 'ca.pem')}`,
  ], { env, stdio: ['ignore', 'ignore', 'inherit'] })
  execFileSync('cmake', ['--build', olderBuild, '--target', 'vorlan'], { env, stdio: ['ignore', 'ignore', 'inherit'] })
}

/** The signed package of a build folder: {file, signature}. */
function makePackage(build, out) {
  const file = execFileSync(join(repoRoot, 'scripts', 'make-update-package.sh'), ['--key', testKey, '--build', build, '--out', out])
    .toString()
    .trim()
  return { file, signature: `${file}.minisig` }
}

const sha256 = async (path) => createHash('sha256').update(await readFile(path)).digest('hex')

/** Processes whose program is `binary` (the relaunched one is not our child). */
async function processesOf(binary) {
  const pids = []
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue
    const exe = await readlink(`/proc/${name}/exe`).catch(() => '')
    if (exe === binary || exe === `${binary} (deleted)`) pids.push(Number(name))
  }
  return pids
}

function endProcess(pid) {
  for (const target of [-pid, pid]) {
    try {
      process.kill(target, 'SIGKILL')
    } catch {}
  }
}

/** Connects to the DevTools endpoint on `port` once a program answers there. */
async function connect(port) {
  const browserURL = `http://127.0.0.1:${port}`
  await waitUntil(
    () => fetch(`${browserURL}/json/version`, { signal: AbortSignal.timeout(2000) }).then((r) => r.ok, () => false),
    'the relaunched program',
    60_000,
  )
  return puppeteer.connect({ browserURL, defaultViewport: null, protocolTimeout: 60_000 })
}

async function loginPage(browser) {
  const target = await browser.waitForTarget((t) => t.type() === 'page' && LOGIN_URL.test(t.url()), { timeout: 30_000 })
  const page = await target.page()
  await page.waitForFunction(() => document.querySelector('[data-testid=login-view]'), { polling: 100, timeout: 30_000 })
  return page
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.trim()).catch(() => null)
const dialogTexts = (page) => page.$$eval('.n-dialog', (ds) => ds.map((d) => d.textContent.replace(/\s+/g, ' ').trim()))

/** Clicks the dialog button with this label; false while there is none. */
const clickDialogButton = (page, label) =>
  page.evaluate((l) => {
    const b = [...document.querySelectorAll('.n-dialog .n-button')].find((e) => e.textContent.trim() === l)
    b?.click()
    return Boolean(b)
  }, label)

async function typeAddress(page, address) {
  await page.click('[data-testid=login-address] input')
  await page.type('[data-testid=login-address] input', address)
}

/** Opens the update dialog from the version link and waits until it knows the update. */
async function openUpdateDialog(page) {
  await page.click('[data-testid=login-version]')
  await waitUntil(() => text(page, '[data-testid=update-version]'), 'the update dialog')
}

async function closeUpdateDialog(page) {
  await page.click('[data-testid=update-close]')
  await waitUntil(async () => (await page.$('[data-testid=update-app]')) === null, 'the dialog to close')
}

describe('self-update', { timeout: 1_800_000 }, () => {
  let server
  let root
  let install
  let newPackage
  const hosts = []

  const setRelease = (release) =>
    server.control('POST', 'update', { version: '2.0.34', package: newPackage.file, signature: newPackage.signature, ...release })
  const backendVersion = (Version) =>
    server.control('POST', 'script', {
      action: 'ApplicationUpdate-Update/GetServiceVersionInfo',
      body: JSON.stringify({ Code: 0, Result: { Version }, Message: '' }),
    })

  async function startOld() {
    const host = await startHost({ bin: join(install, 'vorlan') })
    hosts.push(host)
    const page = await loginPage(host.browser)
    return { host, page }
  }

  before(async () => {
    buildOlderProgram()
    root = await mkdtemp(join(tmpdir(), 'vorlan-update-'))
    install = join(root, 'vorlan')
    await mkdir(install)
    const older = makePackage(olderBuild, join(root, 'older'))
    execFileSync('tar', ['-xzf', older.file, '-C', install])
    newPackage = makePackage(join(repoRoot, 'build'), join(root, 'newer'))
    server = await startStandIn({ updatePort: UPDATE_PORT })
  })

  after(async () => {
    for (const h of hosts) await h.close()
    for (const pid of await processesOf(join(install, 'vorlan'))) endProcess(pid)
    await server?.stop()
    await rm(root, { recursive: true, force: true })
  })

  it('refuses a tampered or cut package with the reason, checks the backend tag, and the old program still starts', async () => {
    const before = await sha256(join(install, 'vorlan'))
    await setRelease({ serve: 'cut', notes: '修复若干问题\n[vorlan>2.0.9.0]优化体验' })
    const { host, page } = await startOld()
    // A failed attempt just ends: its reason goes to the console, not the dialog.
    const notInstalled = []
    page.on('console', (m) => m.text().startsWith('update not installed: ') && notInstalled.push(m.text()))
    const failure = async (count, what) => {
      const reason = await waitUntil(() => notInstalled.length > count && notInstalled[count], what)
      assert.doesNotMatch(await text(page, '[data-testid=update-app]'), /更新失败/)
      return reason
    }
    try {
      // The monitor found the update at start: the version link carries the badge.
      await waitUntil(() => page.$('[data-testid=login-update-badge] .n-badge-sup'), 'the update badge')
      assert.equal(await text(page, '[data-testid=login-version]'), `Ver：${OLD}`)
      await page.click('[data-testid=login-version]')
      await waitUntil(
        async () => (await page.$$eval('.n-message', (m) => m.map((e) => e.textContent))).some((t) => t.includes('请输入服务器地址')),
        'the address toast',
      )
      await typeAddress(page, server.url)

      // The backend tag: [backend, required, refused]. A passing case goes on to the (cut) download.
      const cases = [
        ['2.0.10.0', '2.0.9.0', false],
        ['2.0.9.0', '2.0.10.0', true],
        ['2.0.9.0', '2.0.9.0', true],
        ['2.0.9', '2.0.9.0', false],
      ]
      const seen = []
      for (const [backend, required, refused] of cases) {
        await setRelease({ serve: 'cut', notes: `修复若干问题\n[vorlan>${required}]优化体验` })
        await backendVersion(backend)
        await openUpdateDialog(page)
        assert.equal(await text(page, '[data-testid=update-notes]'), '修复若干问题\n优化体验')
        const failed = notInstalled.length
        await page.click('[data-testid=update-install]')
        const outcome = await waitUntil(async () => {
          const tooOld = (await dialogTexts(page)).find((t) => t.includes('本次升级请先升级Vorlan后端系统'))
          if (tooOld) return { refused: true, tooOld }
          return notInstalled.length > failed && { refused: false, error: await failure(failed, 'the cut download') }
        }, `the outcome for backend ${backend}`)
        seen.push([backend, required, outcome.refused])
        if (outcome.refused) {
          assert.match(outcome.tooOld, /强制升级/)
          assert.match(outcome.tooOld, /取消/)
          await saveScreenshot(page, 'update-backend-too-old')
          await waitUntil(() => clickDialogButton(page, '取消'), 'the cancel button')
          await waitUntil(async () => (await page.$$('.n-dialog')).length === 0, 'every dialog closed')
        } else {
          assert.match(outcome.error, /^update not installed: the update download failed: /)
          await closeUpdateDialog(page)
        }
      }
      assert.deepEqual(seen, cases)

      // Tampered: downloaded whole, refused by its signature.
      await setRelease({ serve: 'tampered', notes: '修复若干问题' })
      await openUpdateDialog(page)
      assert.equal(await text(page, '[data-testid=update-version]'), '远端版本：2.0.34')
      assert.match(await text(page, '[data-testid=update-date]'), /^发布时间：\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/)
      const failedBefore = notInstalled.length
      await page.click('[data-testid=update-install]')
      const refusedText = await failure(failedBefore, 'the signature refusal')
      assert.equal(refusedText, "update not installed: the update package's signature does not verify")
      await saveScreenshot(page, 'update-tampered-refused')
      await closeUpdateDialog(page)
      assert.equal((await server.control('GET', 'update')).fetched.package, 1)
    } catch (e) {
      await saveArtifact('update-refusals-host.log', host.output())
      throw e
    }
    await host.close()

    assert.equal(await sha256(join(install, 'vorlan')), before)
    assert.equal((await readFile(join(install, '.vorlan-package'), 'utf8')).trim(), OLD)
    assert.deepEqual((await readdir(root)).sort(), ['newer', 'older', 'vorlan'])
    const again = await startOld()
    assert.equal(await invoke(again.page, 'shell:process|version'), OLD)
    await again.host.close()
  })

  it('installs a good package with its progress in the dialog and relaunches as the new version', async () => {
    // Slow enough that the bar is seen before the download ends.
    await setRelease({ serve: 'good', notes: '新版本', bytesPerSecond: 400_000 })
    const { host, page } = await startOld()
    const progressLines = []
    page.on('console', (m) => m.text().startsWith('下载进度：') && progressLines.push(m.text()))
    await typeAddress(page, server.url)
    await openUpdateDialog(page)
    assert.equal(await page.$('[data-testid=update-progress]'), null, 'no bar before the download')
    await page.click('[data-testid=update-install]')
    const shown = await waitUntil(async () => {
      const t = await text(page, '[data-testid=update-progress]')
      return t && /^\d+%$/.test(t) && Number.parseInt(t) < 100 && t
    }, 'the progress bar during the download')
    assert.ok(Number.parseInt(shown) >= 0)
    await saveScreenshot(page, 'update-downloading')

    const ended = await Promise.race([host.exited, sleep(120_000).then(() => null)])
    assert.deepEqual(ended, { code: 0, signal: null }, host.output())
    assert.ok(progressLines.length > 0)
    for (const line of progressLines) assert.match(line, /^下载进度：\d+\.\d\d%$/)
    assert.equal(progressLines.at(-1), '下载进度：100.00%')
    assert.equal((await readFile(join(install, '.vorlan-package'), 'utf8')).trim(), '2.0.34')

    // The relaunched program is the new one (its output joins the old one's).
    const browser = await connect(host.port).catch(async (e) => {
      await saveArtifact('update-relaunch-host.log', host.output())
      throw e
    })
    try {
      const relaunched = await loginPage(browser)
      assert.equal(await invoke(relaunched, 'shell:process|version'), '2.0.34')
      await waitUntil(async () => (await text(relaunched, '[data-testid=login-version]')) === 'Ver：2.0.34', 'the new version shown')
      await saveScreenshot(relaunched, 'update-relaunched')
    } finally {
      await browser.disconnect()
    }
    assert.equal((await processesOf(join(install, 'vorlan'))).length, 1)
    assert.deepEqual((await readdir(root)).sort(), ['newer', 'older', 'vorlan'])
  })
})
