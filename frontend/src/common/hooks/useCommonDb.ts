// The "local-common" table of the agent's browser database: one JSON value per
// key, held in memory once read or written, for the page's life.
import { browserDb } from './useBrowserDbCon'

// Keyed by database and key, since each agent has a database of his own; a
// key read and found missing or unreadable is remembered as none.
const memory = new Map<string, { value: unknown }>()
const slot = (key: string) => browserDb().name + '\u0000' + key

/** Sets the memory entry, then inserts or replaces the row; a failed write is not reported. */
export async function setStorage(key: string, value: unknown): Promise<void> {
  try {
    memory.set(slot(key), { value })
    await browserDb().localCommon.put({ Key: key, Data: JSON.stringify(value) })
  } catch (e) {
    console.warn('local-common write failed:', key, e instanceof Error ? e.message : e)
  }
}

/** The value of a key; none when it was never stored or its text does not parse. */
export async function getStorage<T = unknown>(key: string): Promise<T | undefined> {
  let value: unknown
  try {
    const held = memory.get(slot(key))
    if (held) return held.value as T | undefined
    const row = await browserDb().localCommon.get(key)
    value = row ? JSON.parse(row.Data) : undefined
  } catch {
    value = undefined
  }
  try {
    memory.set(slot(key), { value })
  } catch {
    // No agent yet: nothing to remember under.
  }
  return value as T | undefined
}

/** Forgets the memory entries (another agent signed in, or a test). */
export function dropCommonMemory(): void {
  memory.clear()
}

export function useCommonDb() {
  return { setStorage, getStorage }
}
