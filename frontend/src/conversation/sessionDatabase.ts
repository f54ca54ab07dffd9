// The main view's local session database, opened at start. A file that
// SQLite finds damaged is set aside under its name and the time (never
// deleted) and a new one is opened; any other failure leaves the file as it
// is. Either way the agent is told, and the page goes on: without a store it
// builds sessions from its own rows and skips every write quietly.
import type { RecordedMarks, UserSessionStore } from '@/bridges/userSessionStore'
import { SESSION_DB_FILE, completeRow } from '@/bridges/userSessionStore'
import { agentFile } from '@/common/agentFolder'
import { exists, rename } from '@/shell/fs'
import type { SessionRow } from './chatSession'

/** SQLite's own texts for a file that is not a database or whose pages are broken. */
const DAMAGE_TEXTS = ['file is not a database', 'database disk image is malformed']

export const isDamageText = (text: string) => DAMAGE_TEXTS.some((d) => text.includes(d))

export type StoreOpening =
  | { state: 'open' }
  /** The damaged file now bears the name `aside`; a new file is open. */
  | { state: 'setAside'; error: string; aside: string }
  /** No store this time; the file was left as it is. */
  | { state: 'unusable'; error: string }

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))

export interface SessionDatabaseFiles {
  /** Renames the database and its journal files aside; answers the database's new name. */
  setAside(): Promise<string>
}

/**
 * Opens the store and reads from it with `read`; a damaged file is set aside
 * once and the read runs again on the new file. Never rejects.
 */
export async function openSessionDatabase<T>(
  host: Pick<UserSessionStore, 'init_connect'>,
  files: SessionDatabaseFiles,
  read: () => Promise<T>,
): Promise<{ opening: StoreOpening; value?: T }> {
  let error: string
  try {
    await host.init_connect()
    return { opening: { state: 'open' }, value: await read() }
  } catch (e) {
    error = errorText(e)
  }
  if (!isDamageText(error)) return { opening: { state: 'unusable', error } }
  let aside: string
  try {
    aside = await files.setAside()
  } catch (e) {
    return { opening: { state: 'unusable', error: `${error}（未能另存：${errorText(e)}）` } }
  }
  try {
    // The path is recorded already: the host is asked to open it again.
    await host.init_connect(true)
    return { opening: { state: 'setAside', error, aside }, value: await read() }
  } catch (e) {
    return { opening: { state: 'unusable', error: errorText(e) } }
  }
}

/** What the agent is told, or nothing when the store opened. */
export function storeOpeningText(o: StoreOpening): string | undefined {
  if (o.state === 'open') return undefined
  if (o.state === 'setAside')
    return `本地会话数据库已损坏，无法打开（${o.error}）。原文件已另存为 ${o.aside}，并已新建数据库；原有的星标和回复时间保留在该文件中。`
  return `本地会话数据库无法打开（${o.error}）。会话仍从服务器获取，但本次的星标和回复时间不会保存在本机。`
}

/** The time beside a set-aside file's name: local "YYYYMMDD-HHMMSS". */
export function asideStamp(d: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`
}

/**
 * Renames "sessionv3.db" in the agent's folder to
 * "sessionv3.damaged-<stamp>.db", and its journal files beside it, so that
 * SQLite never plays an old journal into the new file.
 */
export async function setAsideSessionDatabase(now = new Date()): Promise<string> {
  const db = await agentFile(SESSION_DB_FILE)
  const aside = db.replace(/\.db$/, '') + `.damaged-${asideStamp(now)}.db`
  await rename(db, aside)
  for (const suffix of ['-journal', '-wal', '-shm']) if (await exists(db + suffix)) await rename(db + suffix, aside + suffix)
  return aside
}

const quiet = async () => undefined
// No caller reads what these two answer.
const nothing = async () => undefined as unknown as SessionRow

/** A store that holds nothing and takes every write without a word: rows come back as the page built them. */
export const storeWithoutFile: UserSessionStore = {
  init_connect: quiet,
  updataBatch: async () => 0,
  updataSession: async (row: SessionRow) => completeRow(row),
  updateMsg: nothing,
  getAll: async () => [],
  getPageAll: async () => [],
  getUserByStar: async () => [],
  getUserById: quiet,
  getRecordedByIds: async (): Promise<RecordedMarks[]> => [],
  removeUser: quiet,
  removeUserBatch: quiet,
  clearUser: quiet,
  setStar: nothing,
  updateCsimReplyTime: async () => true,
}

// SQLite's texts for a file that opened but cannot be written (its folder or
// itself read-only); any other failure of a write is its caller's.
const UNWRITABLE = ['unable to open database file', 'attempt to write a readonly database']
const WRITES: (keyof UserSessionStore)[] = [
  'updataBatch', 'updataSession', 'updateMsg', 'setStar', 'updateCsimReplyTime', 'removeUser', 'removeUserBatch', 'clearUser',
]

export type SwitchableStore = UserSessionStore & { goWithoutFile(): void; watchWrites(): void }

/**
 * `real` until `goWithoutFile()`, then `storeWithoutFile`, for every caller
 * that holds it. A file that opened but cannot be written (a read-only
 * folder) fails its first such write once `watchWrites()` was called (after the
 * opening, whose failures are its own): that failure is handed to
 * `onUnusable` once, and that write and every later call go to
 * `storeWithoutFile`.
 */
export function switchableStore(
  real: UserSessionStore,
  onUnusable: (error: string) => void = () => {},
): SwitchableStore {
  let current = real
  let watching = false
  const out = {
    goWithoutFile: () => void (current = storeWithoutFile),
    watchWrites: () => void (watching = true),
  } as SwitchableStore
  for (const key of Object.keys(storeWithoutFile) as (keyof UserSessionStore)[]) {
    const call = (store: UserSessionStore, args: unknown[]) => (store[key] as (...a: unknown[]) => Promise<unknown>)(...args)
    ;(out as unknown as Record<string, unknown>)[key] = async (...args: unknown[]) => {
      const store = current
      if (!watching || store === storeWithoutFile || !WRITES.includes(key)) return call(store, args)
      try {
        return await call(store, args)
      } catch (e) {
        const error = errorText(e)
        if (!UNWRITABLE.some((f) => error.includes(f))) throw e
        if (current !== storeWithoutFile) {
          current = storeWithoutFile
          onUnusable(error)
        }
        return call(storeWithoutFile, args)
      }
    }
  }
  return out
}
