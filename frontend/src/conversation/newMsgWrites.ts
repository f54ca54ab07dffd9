// The newest message of each session, written to the host's store at most
// once per short window: a customer who writes 40 times a second costs a few
// `update_msg` commands, not 40. Only the newest message of a customer is
// kept; the store records nothing else of the ones in between.
import type { UpdateNewMsg } from '@/bridges/userSessionStore'

/** How long a customer's newest message waits for a newer one. */
export const NEW_MSG_WRITE_WINDOW_MS = 200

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

  const send = (list: UpdateNewMsg[]) => Promise.all(list.map((d) => write(d).catch(onFailure)))

  function take(): UpdateNewMsg[] {
    const list = [...waiting.values()]
    waiting.clear()
    return list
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
    // No time is left to wait for the round under way.
    void send(take())
  }

  return { put, flush }
}
