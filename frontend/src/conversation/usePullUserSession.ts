// The 5-second poll of the server's session list. One request at a time: the
// first goes out at once (the waiting list and its badge come from it), the
// next 5 seconds after the last settled, whatever its outcome.
import mitt, { type Emitter } from 'mitt'
import { customerApi, type GetSessionsAnswer, type GetSessionsRequest } from '@/server/api/customer'
import type { RequestOptions } from '@/server/http'
import type { ServerSession } from '@/server/api/types'

export const POLL_INTERVAL_MS = 5000

export type PullEvents = {
  /** The non-empty session list of one poll answer. */
  receiveUserSession: ServerSession[]
}

export type GetSessions = (params: GetSessionsRequest, options?: RequestOptions) => Promise<GetSessionsAnswer>

export interface PullUserSession {
  emitter: Emitter<PullEvents>
  start(): void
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

  async function pollOnce(): Promise<void> {
    try {
      const answer = await getSessions({ CursorId: cursor }, { ErrorMessageMode: 'none' })
      if (!running) return
      cursor = isEmptyCursor(answer?.Cursor) ? String(nowMs()) : String(answer.Cursor)
      const list = answer?.Sessions
      if (Array.isArray(list) && list.length > 0) emitter.emit('receiveUserSession', list)
    } catch {
      // A failed poll says nothing; the next one sends the same cursor.
    }
  }

  async function loop(): Promise<void> {
    await pollOnce()
    if (running) timer = setTimeout(loop, POLL_INTERVAL_MS)
  }

  return {
    emitter,
    start() {
      if (running) return
      running = true
      void loop()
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

let pagePull: PullUserSession | undefined

/** The page's one poll. */
export function usePullUserSession(): PullUserSession {
  pagePull ??= createPullUserSession()
  return pagePull
}
