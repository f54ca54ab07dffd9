// The 5-second poll of the server's session list. One request at a time: the
// first goes out at once (the waiting list and its badge come from it), or is
// the start-up pull's identical first request when that one is handed over;
// the next 5 seconds after the last settled, whatever its outcome.
import mitt, { type Emitter } from 'mitt'
import { customerApi, type GetSessionsAnswer, type GetSessionsRequest } from '@/server/api/customer'
import type { RequestOptions } from '@/server/http'
import type { ServerSession } from '@/server/api/types'

export const POLL_INTERVAL_MS = 5000
/** A failed poll says nothing. */
export const POLL_OPTIONS: Readonly<RequestOptions> = Object.freeze({ ErrorMessageMode: 'none' })

export type PullEvents = {
  /** The non-empty session list of one poll answer. */
  receiveUserSession: ServerSession[]
}

export type GetSessions = (params: GetSessionsRequest, options?: RequestOptions) => Promise<GetSessionsAnswer>

export interface PullUserSession {
  emitter: Emitter<PullEvents>
  /**
   * `first`: a request of the empty cursor already sent with the poll's own
   * options (the start-up pull's first one); the first poll reads it instead
   * of sending the same request again.
   */
  start(first?: Promise<GetSessionsAnswer>): void
  stop(): void
  /** The cursor the next poll sends. */
  readonly cursor: string
}

/** A server cursor that names no position: missing, empty or "0". */
export function isEmptyCursor(c: unknown): boolean {
  return c === undefined || c === null || c === '' || c === '0' || c === 0
}

export function createPullUserSession(
  getSessions: GetSessions = customerApi.GetSessions,
  nowMs: () => number = Date.now,
): PullUserSession {
  const emitter = mitt<PullEvents>()
  let cursor = ''
  let timer: ReturnType<typeof setTimeout> | undefined
  let running = false

  async function pollOnce(sent?: Promise<GetSessionsAnswer>): Promise<void> {
    try {
      const answer = await (sent ?? getSessions({ CursorId: cursor }, POLL_OPTIONS))
      if (!running) return
      cursor = isEmptyCursor(answer?.Cursor) ? String(nowMs()) : String(answer.Cursor)
      const list = answer?.Sessions
      if (Array.isArray(list) && list.length > 0) emitter.emit('receiveUserSession', list)
    } catch {
      // A failed poll says nothing; the next one sends the same cursor.
    }
  }

  async function loop(sent?: Promise<GetSessionsAnswer>): Promise<void> {
    await pollOnce(sent)
    if (running) timer = setTimeout(loop, POLL_INTERVAL_MS)
  }

  return {
    emitter,
    start(first) {
      if (running) return
      running = true
      void loop(cursor === '' ? first : undefined)
    },
    stop() {
      running = false
      clearTimeout(timer)
    },
    get cursor() {
      return cursor
    },
  }
}
