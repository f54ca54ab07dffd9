// The agent's own folder in the application data folder: globalConfig.json,
// custom.wav and the session database live there.
import { exists, mkdir } from '@/shell/fs'
import { appDataDir, sep } from '@/shell/path'
import { pageStorage } from './pageStorage'

export const CLIENT_ID_NULL = 'clientId is null'
export const CLIENT_ID_NOT_PLAIN = 'clientId is not a plain id (only letters, digits, "_" and "-" may name a folder)'

// The id becomes a folder name: anything else could point outside the data folder.
const PLAIN_ID = /^[A-Za-z0-9_-]+$/

let separator: Promise<string> | undefined

/** The platform's path separator, asked of the shell once per page. */
export function pathSep(): Promise<string> {
  if (!separator) {
    const p = sep()
    separator = p
    p.catch(() => {
      if (separator === p) separator = undefined
    })
  }
  return separator
}

/** The signed-in agent's id from session storage, checked to be a plain id. */
export function currentClientId(): string {
  const raw = pageStorage.getStorage<unknown>('currentClientId')
  const id = typeof raw === 'number' ? String(raw) : typeof raw === 'string' ? raw : ''
  if (id === '') throw new Error(CLIENT_ID_NULL)
  if (!PLAIN_ID.test(id)) throw new Error(CLIENT_ID_NOT_PLAIN)
  return id
}

let folder: Promise<string> | undefined

async function computeAndCreate(): Promise<string> {
  const id = currentClientId()
  const path = (await appDataDir()) + id
  // Awaited, so the first write into the folder cannot overtake its creation.
  if (!(await exists(path))) await mkdir(path, { recursive: true })
  return path
}

/** The per-agent folder (no trailing separator), created when missing; kept once known. */
export function agentFolder(): Promise<string> {
  if (!folder) {
    const p = computeAndCreate()
    folder = p
    // A failed attempt (no agent yet) is not remembered.
    p.catch(() => {
      if (folder === p) folder = undefined
    })
  }
  return folder
}

/** Computes the folder again (another agent signed in) and creates it. */
export function createAgentFolder(): Promise<string> {
  folder = undefined
  return agentFolder()
}

/** A file directly inside the per-agent folder. */
export async function agentFile(name: string): Promise<string> {
  const [dir, s] = await Promise.all([agentFolder(), pathSep()])
  return dir + s + name
}
