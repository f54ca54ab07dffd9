// The sign-in window in the real host against the stand-in server: the splash
// closes once the saved accounts are loaded, a refused sign-in shows the
// server's message, a successful one opens the main window (whose page then
// closes `login`), and the account is remembered in user.json, encrypted, for
// the next start of the program with the same data folder.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createDecipheriv, createHash } from 'node:crypto'
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { repoRoot, startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { invoke, sleep, waitUntil } from './lib/page.mjs'

const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
const MAIN_URL = /^http:\/\/localhost:(\d+)\/?(#\/?)?$/
const DEMO = { username: 'kefu01', password: 'demo-pass-01' }
// The sign-in requests the stand-in server received.
const loginRequests = async (server) =>
  (await server.control('GET', 'log')).entries.filter((e) => e.action.toLowerCase() === 'userauthorization-user/login')

/** OpenSSL's salted AES-256-CBC, read with EVP_BytesToKey (MD5, one round) written out here. */
function decryptSalted(base64, passphrase) {
  const raw = Buffer.from(base64, 'base64')
  assert.equal(raw.subarray(0, 8).toString('latin1'), 'Salted__')
  const salt = raw.subarray(8, 16)
  let material = Buffer.alloc(0)
  let block = Buffer.alloc(0)
  while (material.length < 48) {
    block = createHash('md5').update(Buffer.concat([block, Buffer.from(passphrase), salt])).digest()
    material = Buffer.concat([material, block])
  }
  const d = createDecipheriv('aes-256-cbc', material.subarray(0, 32), material.subarray(32, 48))
  return Buffer.concat([d.update(raw.subarray(16)), d.final()]).toString('utf8')
}

async function buildPassphrase() {
  if (process.env.VITE_ACCOUNTS_PASSPHRASE) return process.env.VITE_ACCOUNTS_PASSPHRASE
  const env = await readFile(join(repoRoot, 'frontend', '.env'), 'utf8')
  return /^VITE_ACCOUNTS_PASSPHRASE=(.*)$/m.exec(env)[1].trim()
}

const field = (name) => `[data-testid=login-${name}] input`

async function formState(page) {
  return page.evaluate(() => {
    const value = (n) => document.querySelector(`[data-testid=login-${n}] input`)?.value
    return {
      address: value('address'),
      username: value('username'),
      password: value('password'),
      remember: document.querySelector('[data-testid=login-remember]')?.getAttribute('aria-checked'),
      submitDisabled: document.querySelector('[data-testid=login-submit]')?.disabled,
      version: document.querySelector('[data-testid=login-version]')?.textContent,
    }
  })
}

async function typeInto(page, name, text) {
  await page.click(field(name))
  await page.$eval(field(name), (input) => input.select())
  await page.keyboard.press('Backspace')
  if (text) await page.type(field(name), text)
}

/** Starts the program on the shared data folder and waits for the sign-in view to be up. */
async function startProgram(env) {
  const host = await startHost({ env })
  const login = await host.pageFor(LOGIN_URL)
  await login.waitForSelector('[data-testid=login-view]', { timeout: 20_000 })
  await login.waitForFunction(() => !!window.$message, { polling: 100, timeout: 20_000 })
  return { host, login }
}

async function windowLabels(page) {
  return (await invoke(page, 'shell:window|labels')).sort()
}

/** Submits and waits for the main window, then for its page to close `login`. */
async function signInAndReachMain(host, login) {
  await login.click('[data-testid=login-submit]')
  const main = await host.pageFor(MAIN_URL, 20_000)
  await waitUntil(
    async () => !host.browser.targets().some((t) => LOGIN_URL.test(t.url())),
    'the login window to close',
    20_000,
  )
  assert.deepEqual(await windowLabels(main), ['mian'])
  assert.equal(await invoke(main, 'shell:window|is_visible', { label: 'mian' }), true)
  return main
}

describe('sign-in', { timeout: 300_000 }, () => {
  let server
  let root
  let env
  let current
  let login
  let passphrase
  let firstTime

  before(async () => {
    server = await startStandIn()
    passphrase = await buildPassphrase()
    // One home for every start of the program in this file: the saved accounts must carry over.
    root = await mkdtemp(join(tmpdir(), 'vorlan-sign-in-'))
    const home = join(root, 'home')
    env = {
      HOME: home,
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
    }
    await Promise.all(Object.values(env).map((d) => mkdir(d, { recursive: true })))
  })

  after(async () => {
    if (current) {
      await saveArtifact('sign-in-host.log', current.output())
      await current.close()
    }
    await server?.stop()
    if (root) await rm(root, { recursive: true, force: true })
  })

  async function stopProgram() {
    if (!current) return
    await saveArtifact('sign-in-host.log', current.output())
    await current.close()
    current = null
  }

  // A step that failed half-way leaves its program running; the next start ends it first.
  async function nextStart() {
    await stopProgram()
    const started = await startProgram(env)
    current = started.host
    login = started.login
  }

  let userJson

  it('first start: the splash closes, the form is empty with remember-password checked', async () => {
    await nextStart()
    await waitUntil(async () => (await windowLabels(login)).join() === 'login', 'the splash to close')
    assert.equal(await invoke(login, 'shell:window|is_visible', { label: 'login' }), true)
    const state = await waitUntil(async () => {
      const s = await formState(login)
      return /^Ver：\d+\.\d+\.\d+$/.test(s.version ?? '') ? s : null
    }, 'the version line')
    assert.deepEqual(state, {
      address: '',
      username: '',
      password: '',
      remember: 'true',
      submitDisabled: false,
      version: 'Ver：2.0.34',
    })
    userJson = join(await invoke(login, 'shell:path|app_data_dir'), 'user.json')
    await assert.rejects(readFile(userJson), { code: 'ENOENT' })
    await sleep(300)
    await saveScreenshot(login, 'sign-in-empty')
  })

  it('an empty field stops the sign-in before any request and is marked', async () => {
    await typeInto(login, 'address', server.url)
    await typeInto(login, 'username', DEMO.username)
    await login.click('[data-testid=login-submit]')
    await login.waitForSelector('.n-form-item-blank--error [data-testid=login-password]', { timeout: 5000 })
    await sleep(500)
    assert.deepEqual(await loginRequests(server), [])
    // The field shows no message line.
    assert.equal(await login.$('.n-form-item-feedback-wrapper'), null)
    // The address is set for the API client even though the form was refused.
    assert.equal(await invoke(login, 'plugin:app_runtime_store|get', { key: 'current_setServer_host' }), server.url)
  })

  it('an address pasted with "#" keeps only the part before it', async () => {
    await typeInto(login, 'address', '')
    // One input event with the whole text, as a paste gives.
    await login.keyboard.sendCharacter(`${server.url}#/login`)
    await waitUntil(async () => (await formState(login)).address === server.url, 'the address to be cut at "#"')
  })

  it('a wrong password shows the server\'s message and leaves nothing signed in', async () => {
    await typeInto(login, 'username', DEMO.username)
    await typeInto(login, 'password', 'not-the-password')
    // Enter in the form submits, like the button.
    await login.keyboard.press('Enter')
    const dialog = await login.waitForSelector('.n-dialog', { visible: true, timeout: 10_000 })
    const text = await dialog.evaluate((d) => ({
      title: d.querySelector('.n-dialog__title')?.textContent?.trim(),
      content: d.querySelector('.n-dialog__content')?.textContent?.trim(),
      buttons: [...d.querySelectorAll('.n-dialog__action button')].map((b) => b.textContent.trim()),
    }))
    assert.deepEqual(text, { title: '提示', content: '账号或密码错误', buttons: ['确定'] })
    await sleep(400)
    await saveScreenshot(login, 'sign-in-refused')
    const logins = await loginRequests(server)
    assert.equal(logins.length, 1)
    assert.deepEqual(JSON.parse(logins[0].body), {
      Username: DEMO.username,
      Password: 'not-the-password',
      DeviceType: 'csimapp',
      IsSaveLogin: true,
      IsForce: false,
    })
    assert.equal(await invoke(login, 'plugin:app_runtime_store|is_exist', { key: '__currentClientId' }), false)
    await login.click('.n-dialog__action button')
    await login.waitForSelector('.n-dialog', { hidden: true, timeout: 5000 })
    const state = await formState(login)
    assert.equal(state.submitDisabled, false)
    assert.equal(state.password, 'not-the-password')
    await assert.rejects(readFile(userJson), { code: 'ENOENT' })
  })

  it('a UserId that cannot name a folder is refused with a message, and nothing is stored', async () => {
    await server.control('POST', 'script', {
      action: 'UserAuthorization-User/Login',
      body: JSON.stringify({ Code: 0, Result: { UserId: '../x', Token: 't' }, Message: '' }),
    })
    await typeInto(login, 'password', DEMO.password)
    await login.keyboard.press('Enter')
    const dialog = await login.waitForSelector('.n-dialog', { visible: true, timeout: 10_000 })
    const content = await dialog.evaluate((d) => d.querySelector('.n-dialog__content')?.textContent?.trim())
    assert.equal(content, '登录失败：服务器返回的账号编号无法使用，请联系管理员')
    await sleep(400)
    await saveScreenshot(login, 'sign-in-unusable-id')
    assert.equal(await invoke(login, 'plugin:app_runtime_store|is_exist', { key: '__currentClientId' }), false)
    await login.click('.n-dialog__action button')
    await login.waitForSelector('.n-dialog', { hidden: true, timeout: 5000 })
    assert.equal((await formState(login)).submitDisabled, false)
    await assert.rejects(readFile(userJson), { code: 'ENOENT' })
  })

  it('signs in with the typed account: the main window opens and login closes', async () => {
    await typeInto(login, 'password', DEMO.password)
    const main = await signInAndReachMain(current, login)
    const values = await invoke(main, 'plugin:app_runtime_store|get_all')
    const info = JSON.parse(values.__currentLoginInfo)
    assert.equal(values.__currentClientId, String(info.UserId))
    assert.equal(values.__currentLoginToken, info.Token)
    assert.equal(values.__currentLoginHost, server.url)
    assert.equal(values.__currentServerHost, server.url)
    const dataDir = await invoke(main, 'shell:path|app_data_dir')
    assert.equal(await invoke(main, 'shell:fs|exists', { path: dataDir + String(info.UserId) }), true)

    const stored = await readFile(userJson, 'utf8')
    assert.ok(!stored.includes(DEMO.password) && !Buffer.from(stored, 'base64').includes(DEMO.password))
    const list = JSON.parse(decryptSalted(stored, passphrase))
    assert.equal(list.length, 1)
    assert.deepEqual({ ...list[0], lastLoginTime: typeof list[0].lastLoginTime }, {
      serverAddress: server.url,
      username: DEMO.username,
      password: DEMO.password,
      isSavePassword: true,
      lastLoginTime: 'number',
    })
    firstTime = list[0].lastLoginTime
    await stopProgram()
  })

  it('next start: the saved account fills the form and is offered; signing in without remember keeps one element', async () => {
    await nextStart()
    const state = await waitUntil(async () => {
      const s = await formState(login)
      return s.address ? s : null
    }, 'the saved account in the form')
    assert.deepEqual(
      { ...state, version: undefined },
      { address: server.url, username: DEMO.username, password: DEMO.password, remember: 'true', submitDisabled: false, version: undefined },
    )
    await waitUntil(async () => (await windowLabels(login)).join() === 'login', 'the splash to close')
    // The address list offers the saved address.
    await typeInto(login, 'address', '')
    const offered = await waitUntil(
      () => login.evaluate(() => [...document.querySelectorAll('.n-base-select-option')].map((o) => o.textContent.trim())),
      'the address list',
    )
    assert.deepEqual(offered, [server.url])
    await login.click('.n-base-select-option')
    // Choosing the address fills its account, and the account its saved password.
    await waitUntil(async () => {
      const s = await formState(login)
      return s.address === server.url && s.username === DEMO.username && s.password === DEMO.password
    }, 'the chosen address to fill the account')
    await sleep(400)
    await saveScreenshot(login, 'sign-in-saved')
    // Pressing on the picture closes the list.
    await typeInto(login, 'username', '')
    await login.waitForSelector('.n-base-select-option', { visible: true, timeout: 5000 })
    await login.mouse.click(140, 60)
    await login.waitForSelector('.n-base-select-option', { hidden: true, timeout: 5000 })
    await typeInto(login, 'username', DEMO.username)
    await typeInto(login, 'password', DEMO.password)

    await login.click('[data-testid=login-remember]')
    assert.equal((await formState(login)).remember, 'false')
    await signInAndReachMain(current, login)
    const list = JSON.parse(decryptSalted(await readFile(userJson, 'utf8'), passphrase))
    assert.equal(list.length, 1)
    assert.equal(list[0].password, '')
    assert.equal(list[0].isSavePassword, false)
    assert.ok(list[0].lastLoginTime > firstTime, `${list[0].lastLoginTime} is not after ${firstTime}`)
    await stopProgram()
  })

  it('the start after that fills address and account but not the password', async () => {
    await nextStart()
    const state = await waitUntil(async () => {
      const s = await formState(login)
      return s.address ? s : null
    }, 'the saved account in the form')
    assert.equal(state.address, server.url)
    assert.equal(state.username, DEMO.username)
    assert.equal(state.password, '')
    assert.equal(state.remember, 'false')
  })
})
