// The main window with a session database it cannot use, in ten states: the
// agent is told in a dialog with the store's own error, the server's
// sessions and a new customer still show, a damaged file is set aside under
// its name and the time (never deleted) and a new one opened, and every other
// state is left as it is.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { copyFile, lstat, mkdir, mkdtemp, readFile, readdir, readlink, rm, symlink, truncate, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { LOGIN_URL, MAIN_URL, invoke, loadPagesHandle, splashClosed, storeSignInValues, waitUntil } from './lib/page.mjs'

const DB = 'sessionv3.db'
const NEWCOMER = 1_700_000_000_777
const sql = (db, query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, query], { encoding: 'utf8' }).trim()
const sha = async (p) => createHash('sha256').update(await readFile(p)).digest('hex')
// Root may write into a folder whatever its mode: the immutable flag holds root back too.
const asRoot = process.getuid?.() === 0
const readOnly = (dir, on) =>
  asRoot ? execFileSync('chattr', [on ? '+i' : '-i', dir]) : execFileSync('chmod', [on ? '0555' : '0755', dir])

/** What stands at a path: a file's digest, a link's target, a folder. */
async function entry(path) {
  const st = await lstat(path).catch(() => null)
  if (!st) return 'none'
  if (st.isSymbolicLink()) return 'link ' + (await readlink(path))
  if (st.isDirectory()) return 'folder'
  return 'file ' + (await sha(path))
}

const dialogText = (page) =>
  page.$$eval('.n-dialog', (ds) => ds.map((d) => d.textContent.replace(/\s+/g, ' ').trim()).find((t) => t.includes('本地会话数据库')) ?? null)

describe('a session database the main window cannot use', { timeout: 900_000 }, () => {
  let server
  let scratch
  let template // a healthy file the program wrote, with the demo sessions in it
  const hosts = []

  /** Signs in with the agent's folder prepared by `prepare(folder)`; answers the main page. */
  async function openWith(prepare) {
    const host = await startHost()
    hosts.push(host)
    const signIn = await server.signIn()
    const login = await host.pageFor(LOGIN_URL)
    await login.waitForFunction(() => !!window.__shell && !document.querySelector('.app-loading'), { polling: 100, timeout: 20_000 })
    await splashClosed(login)
    const folder = (await invoke(login, 'shell:path|app_data_dir')) + String(signIn.UserId)
    const made = await prepare(folder)
    const undo = typeof made === 'function' ? made : () => {}
    await storeSignInValues(login, server.url, signIn)
    await invoke(login, 'plugin:app_window_manager|create_main_win')
    const main = await host.pageFor(MAIN_URL, 30_000)
    await loadPagesHandle(main)
    return { host, main, folder, undo }
  }

  const sessionIds = (main) => main.evaluate(async () => (await window.__pages.sessionStore()).sessions.map((s) => s.UserId))

  before(async () => {
    server = await startStandIn()
    scratch = await mkdtemp(join(tmpdir(), 'vorlan-sessiondb-'))
    const { host, main, folder } = await openWith(() => {})
    await waitUntil(async () => (await sessionIds(main)).length >= 5, 'the demo sessions', 30_000)
    await waitUntil(() => Number(sql(join(folder, DB), 'SELECT count(*) FROM user_session')) >= 5, 'the stored sessions', 20_000)
    assert.equal(await dialogText(main), null, 'a healthy file opens without a word')
    // Each host's folders go with it.
    template = join(scratch, 'template.db')
    await copyFile(join(folder, DB), template)
    await host.close()
  })

  after(async () => {
    for (const h of hosts) await h.close()
    await server?.stop()
    await rm(scratch, { recursive: true, force: true })
  })

  const fromTemplate = async (folder) => {
    await mkdir(folder, { recursive: true })
    await copyFile(template, join(folder, DB))
  }

  // [state, how it is made (may answer its undo), the error the dialog names, set aside]
  const states = [
    ['overwritten with junk', async (f) => (await mkdir(f, { recursive: true }), writeFile(join(f, DB), 'junk '.repeat(4000))), 'file is not a database', true],
    ['cut to 8 KB', async (f) => (await fromTemplate(f), truncate(join(f, DB), 8192)), 'database disk image is malformed', true],
    ['cut to 100 B', async (f) => (await fromTemplate(f), truncate(join(f, DB), 100)), /file is not a database|database disk image is malformed/, true],
    ['a future migration recorded', async (f) => (await fromTemplate(f), sql(join(f, DB), "INSERT INTO schema_migrations VALUES ('m20991231_000000_future', 0)")), /m20991231_000000_future/, false],
    ['user_session dropped', async (f) => (await fromTemplate(f), sql(join(f, DB), 'DROP TABLE user_session')), 'no such table: user_session', false],
    ['the folder read-only', async (f) => {
      await fromTemplate(f)
      readOnly(f, true)
      return () => readOnly(f, false)
    }, /readonly|unable to open|read-only/i, false],
    ['an exclusive lock held by another process', async (f) => {
      await fromTemplate(f)
      const holder = spawn('sqlite3', [join(f, DB)], { stdio: ['pipe', 'ignore', 'ignore'] })
      holder.stdin.write('PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT 1;\n')
      await waitUntil(() => {
        try {
          execFileSync('sqlite3', [join(f, DB), 'BEGIN IMMEDIATE; ROLLBACK;'], { stdio: 'ignore' })
          return false
        } catch {
          return true
        }
      }, 'the lock to be held')
      return () => holder.kill('SIGKILL')
    }, 'database is locked', false],
    ['the path a folder', async (f) => mkdir(join(f, DB), { recursive: true }), 'unable to open database file', false],
    ['the agent folder a link', async (f) => {
      const elsewhere = join(scratch, 'elsewhere')
      await mkdir(elsewhere, { recursive: true })
      await symlink(elsewhere, f)
    }, /./, false],
    ['a dangling link', async (f) => (await mkdir(f, { recursive: true }), symlink(join(scratch, 'gone', 'x.db'), join(f, DB))), /./, false],
  ]

  it('tells the agent, keeps the server\'s customers, and sets aside only a damaged file', async () => {
    const outcomes = []
    for (const [index, [state, make, error, aside]] of states.entries()) {
      let opened
      let before
      const newcomer = NEWCOMER + index
      try {
        opened = await openWith(async (f) => {
          const undo = await make(f)
          before = await entry(join(f, DB))
          return undo
        })
        const { main, folder } = opened
        const shown = await waitUntil(() => dialogText(main), `the dialog for ${state}`, 30_000)
        assert.match(shown, error instanceof RegExp ? error : new RegExp(error.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')), state)
        await saveScreenshot(main, `session-db-${state.replace(/\W+/g, '-')}`)
        // The server's sessions, and a customer who writes now.
        await waitUntil(async () => (await sessionIds(main)).length >= 5, `the server's sessions (${state})`, 30_000)
        await server.control('POST', 'ws/arrive', { userId: newcomer, nick: '新客户', text: '你好', reason: '新会话' })
        await waitUntil(async () => (await sessionIds(main)).includes(String(newcomer)), `the new customer (${state})`, 30_000)
        const names = await readdir(folder).catch(() => [])
        const setAside = names.filter((n) => /^sessionv3\.damaged-\d{8}-\d{6}\.db$/.test(n))
        if (aside) {
          assert.match(shown, /另存为/, state)
          assert.match(shown, /星标和回复时间保留在该文件中/, state)
          assert.equal(setAside.length, 1, `${state}: ${names}`)
          assert.ok(shown.includes(setAside[0]), `${state}: the dialog names ${setAside[0]}`)
          // Set aside whole, never deleted; the new file holds the customers of this run.
          assert.equal(await entry(join(folder, setAside[0])), before, state)
          await waitUntil(() => sql(join(folder, DB), `SELECT count(*) FROM user_session WHERE user_id = '${newcomer}'`) === '1', `the new file (${state})`, 20_000)
        } else {
          assert.match(shown, /无法打开/, state)
          assert.deepEqual(setAside, [], state)
          assert.equal(await entry(join(folder, DB)), before, `${state}: left as it was`)
        }
        outcomes.push([state, aside ? 'set aside' : 'left as it is'])
      } catch (e) {
        if (opened) await saveArtifact(`session-db-${state.replace(/\W+/g, '-')}.log`, opened.host.output())
        throw e
      } finally {
        if (opened) {
          // First: the host's folders go with it, which an immutable folder would stop.
          await opened.undo()
          await opened.host.close()
        }
      }
    }
    assert.deepEqual(outcomes.map(([s]) => s), states.map(([s]) => s))
  })
})
