// The newest message of each session, written to the host's store at most
// once per short window: a customer who writes 40 times a second costs a few
// `update_msg` commands, not 40. Only the newest message of a customer is
// kept; the store records nothing else of the ones in between.
import type { UpdateNewMsg } from '@/bridges/userSessionStore'

/** How long a customer's newest message waits for a newer one. */
export const NEW_MSG_WRITE_WINDOW_MS = 200
/**
 * Writes of a round in flight at once. The host opens its store's file for
 * one command at a time, and every other store command waits its turn behind
 * the opens already asked for: a round of 50 at once would hold them all up.
 */
export const NEW_MSG_WRITES_AT_ONCE = 2

export interface NewMsgWrites {
  /** Records `data` as its customer's newest message, written at the end of the window. */
  put(data: UpdateNewMsg): void
  /** Writes every waiting message now (the page is going away). */
  flush(): void
}

export function createNewMsgWrites(
  write: (data: UpdateNewMsg) => Promise<unknown>,
  onFailure: (e: unknown) => void,
  windowMs = NEW_MSG_WRITE_WINDOW_MS,
): NewMsgWrites {
  const waiting = new Map<string, UpdateNewMsg>()
  let timer: ReturnType<typeof setTimeout> | undefined
  // One round of writes at a time: a customer's next write never overtakes
  // his previous one in the host, and what arrives meanwhile is coalesced.
  let round: Promise<void> | undefined

  const writeOne = (d: UpdateNewMsg) => write(d).catch(onFailure)

  // The round's list; its lanes take from it in turn, from `next` on.
  let list: UpdateNewMsg[] = []
  let next = 0

  async function send(items: UpdateNewMsg[]): Promise<void> {
    list = items
    next = 0
    const lane = async () => {
      while (next < list.length) await writeOne(list[next++])
    }
    await Promise.all(Array.from({ length: Math.min(NEW_MSG_WRITES_AT_ONCE, items.length) }, lane))
  }

  function take(): UpdateNewMsg[] {
    const taken = [...waiting.values()]
    waiting.clear()
    return taken
  }

  async function rounds(): Promise<void> {
    while (waiting.size > 0) await send(take())
    round = undefined
  }

  function due(): void {
    timer = undefined
    round ??= rounds()
  }

  function put(data: UpdateNewMsg): void {
    waiting.set(data.UserId, data)
    if (timer === undefined && round === undefined) timer = setTimeout(due, windowMs)
  }

  function flush(): void {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
    // No time is left for lanes: what the round has not sent yet goes now
    // too, unless a newer message of its customer waits.
    const newest = new Map(list.slice(next).map((d) => [d.UserId, d]))
    list = []
    for (const d of take()) newest.set(d.UserId, d)
    newest.forEach((d) => void writeOne(d))
  }

  return { put, flush }
}
