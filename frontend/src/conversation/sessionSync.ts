// The session store's two readings of the server's session list: the start-up
// pull and the merge of each poll answer. Both store the rows they read, and
// both keep what the agent recorded (star, reply time) for customers who are
// stored or in memory already.
import { toRaw } from 'vue'
import type { ServerSession } from '@/server/api/types'
import type { RecordedMarks, UserSessionStore } from '@/bridges/userSessionStore'
import {
  createSessionByUser,
  int64Text,
  mergeNewMessage,
  newMessageOfRow,
  rowFromServerSession,
  uniqueRows,
  type ChatSession,
  type SessionRow,
} from './chatSession'
import type { GetSessionsAnswer } from '@/server/api/customer'
import { POLL_OPTIONS, isEmptyCursor, type GetSessions } from './usePullUserSession'
import type { ReadSessionTime } from './useReadSessionTime'

export const PULL_REQUESTS = 2
/** Rows from which a batch's text holds the page long enough to let it draw first. */
export const LARGE_BATCH = 1000

export interface SessionSyncContext {
  byId: ReadonlyMap<string, ChatSession>
  host: UserSessionStore
  getSessions: GetSessions
  readTime: ReadSessionTime
  nowMs(): number
  agentUserId(): string
  /** Adds the sessions whose id is not in the list yet. */
  addSessions(list: ChatSession[]): ChatSession[]
  /** Moves the held sessions whose place in a list may have changed. */
  changed(list: Iterable<ChatSession>): void
  /** Shows a failed pull request as the HTTP layer shows a failure of its own. */
  showPullFailure(failure: unknown): void
  /** The first request, when the page sent it before the store was made. */
  earlyPull?(): Promise<GetSessionsAnswer> | undefined
}

// A customer may be stored but not in memory (beyond the pages read at start,
// or trimmed): his stored star and reply time must survive a new row.
export function keepStored(row: SessionRow, stored: RecordedMarks | undefined): SessionRow {
  if (stored) {
    row.IsStar = stored.IsStar
    row.StarTime = stored.StarTime
    row.CsimRelpyTime = stored.CsimRelpyTime
  }
  return row
}

// Read from the raw session: a poll reads hundreds each time, and a read
// through the reactive proxy costs several times more, for nothing to track.
function keepInMemory(row: SessionRow, session: ChatSession): SessionRow {
  const s = toRaw(session)
  row.IsStar = s.IsStar
  row.StarTime = s.StarTime
  row.CsimRelpyTime = s.CsimRelpyTime
  return row
}

/** A poll element that names the signed-in agent puts the session in reception. */
function receptionFromServer(s: ChatSession, el: ServerSession, agent: string): void {
  if (agent === '' || int64Text(el.CsUserId) !== agent) return
  if (!s.IsReception) s.IsReception = true
  const unread = s.IsSelected ? 0 : (el.UnreadCount ?? 0)
  if (s.UnreadCount !== unread) s.UnreadCount = unread
}

// A hidden window draws no frames: no wait for one is longer than this.
const FRAME_WAIT_MS = 50

/**
 * Resolves once the page has drawn a frame (a task after it), or after
 * FRAME_WAIT_MS when none comes. A batch text of thousands of rows holds the
 * page's thread for a while: what is pending (new sessions in the lists, and
 * the virtual list's own second pass after it measured itself) is drawn first.
 */
export function afterNextFrame(): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS)
    if (typeof requestAnimationFrame !== 'function') return
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer)
        resolve()
      }, 0),
    )
  })
}

/** Before a batch of `rows`: a large one waits until the page has drawn. */
const drawnBefore = (rows: readonly unknown[]) => (rows.length >= LARGE_BATCH ? afterNextFrame() : undefined)

/** The batch a merge sent, boxed: a promise resolved with a promise would adopt it. */
interface SentBatch {
  written: Promise<unknown>
}

export function createSessionSync(ctx: SessionSyncContext) {
  const { byId, host } = ctx
  // The session list of the pull's first answer, which the first poll may
  // merge too; and that merge's batch once it is sent, or undefined when the
  // merge ended without one. The pull then stores those rows once.
  let firstList: ServerSession[] | undefined
  let firstMerged: Promise<SentBatch | undefined> | undefined

  /** What was recorded of the stored ids that are not in memory, by id. */
  async function recordedOf(userIds: string[]): Promise<Map<string, RecordedMarks>> {
    // One host call for them all: a pull may name thousands of customers.
    const ids = [...new Set(userIds.filter((id) => !byId.has(id)))]
    const out = new Map<string, RecordedMarks>()
    for (const r of await host.getRecordedByIds(ids)) if (!out.has(r.UserId)) out.set(r.UserId, r)
    return out
  }

  /**
   * recordedOf for the customers a server list names, asked before its rows
   * are built: the host reads while the page converts thousands of rows. An
   * element that makes no row is looked up for nothing.
   */
  const recordedOfList = (list: ServerSession[]) =>
    recordedOf(list.flatMap((el) => (el?.User ? [int64Text(el.User.Id)] : [])))

  /** A poll answer: known sessions take the newest message only, unknown ones are added; then one batch of their rows. */
  function mergePolled(list: ServerSession[]): Promise<void> {
    if (list !== firstList || firstMerged) return merge(list)
    let sent: (batch: SentBatch | undefined) => void = () => {}
    firstMerged = new Promise((resolve) => (sent = resolve))
    const merged = merge(list, (written) => sent({ written }))
    // Once the merge ends, a batch it never sent is none (a later resolve does nothing).
    const ended = () => sent(undefined)
    merged.then(ended, ended)
    return merged
  }

  async function merge(list: ServerSession[], onSent?: (written: Promise<unknown>) => void): Promise<void> {
    const t = ctx.nowMs()
    const agent = ctx.agentUserId()
    // One pass over the answer: until the batch of known sessions is sent,
    // the host waits for the page. At the first customer the page does not
    // hold, the host is asked about the answer's customers, and reads while
    // the rest of the rows are built.
    const built: { el: ServerSession; row: SessionRow }[] = []
    let recorded: Promise<Map<string, RecordedMarks>> | undefined
    for (const el of list) {
      const row = rowFromServerSession(el, t)
      if (!row) continue
      built.push({ el, row })
      if (!recorded && !byId.has(row.UserId)) recorded = recordedOfList(list)
    }
    if (built.length === 0) return
    // One row per customer: a repeated id would fail the whole batch on the unique index.
    const send = () => {
      const written = host.updataBatch(uniqueRows(built.map((b) => b.row)))
      onSent?.(written)
      return written
    }
    let written: Promise<unknown> | undefined
    if (!recorded) {
      // Every customer is held, nothing new to draw: the batch goes out
      // first and the page merges while the host writes. What a row keeps
      // (star, star time, reply time) is nothing the merge below touches.
      for (const { row } of built) keepInMemory(row, byId.get(row.UserId)!)
      written = send()
    }
    const stored = recorded ? await recorded : new Map<string, RecordedMarks>()
    const fresh = new Map<string, ChatSession>()
    const sessionOf = built.map(({ el, row }) => {
      let s = byId.get(row.UserId) ?? fresh.get(row.UserId)
      if (s) mergeNewMessage(s, newMessageOfRow(row), toRaw(s))
      else {
        // A new session starts with what was recorded of its stored customer.
        s = createSessionByUser({ ...keepStored(row, stored.get(row.UserId)) })
        fresh.set(s.UserId, s)
      }
      receptionFromServer(s, el, agent)
      return s
    })
    ctx.changed(sessionOf)
    if (!written) {
      ctx.addSessions([...fresh.values()])
      // The list draws its new sessions before the batch's text is made.
      await drawnBefore(built)
      // What a row keeps is read now, so that a star set meanwhile is stored
      // too; from the session itself, even one trimmed meanwhile.
      built.forEach(({ row }, i) => keepInMemory(row, sessionOf[i]))
      written = send()
    }
    await written
  }

  /**
   * The pull's first request, sent before the start's host reads so that the
   * server answers (and the page parses) while they run. Its failure is
   * shown only when the pull reads it: a start that fails before the pull
   * shows nothing.
   */
  function sendFirstPull(): Promise<GetSessionsAnswer> {
    // The poll's options: the poll may read this request as its first one too.
    const sent = ctx.earlyPull?.() ?? ctx.getSessions({ CursorId: '' }, POLL_OPTIONS)
    // Noted before the poll or the pull read the answer: this reaction runs first.
    sent.then(
      (answer) => void (firstList = Array.isArray(answer?.Sessions) ? answer.Sessions : undefined),
      () => {},
    )
    return sent
  }

  async function readFirstPull(sent: Promise<GetSessionsAnswer>): Promise<GetSessionsAnswer> {
    try {
      return await sent
    } catch (e) {
      ctx.showPullFailure(e)
      throw e
    }
  }

  /**
   * The batch of the first poll's merge of this very answer, which stores the
   * same rows (what they keep is read alike): undefined when the answer is
   * another or that merge sent none. The poll reads the same request, so its
   * merge has begun within the task that settled it.
   */
  async function firstMergeBatch(list: ServerSession[]): Promise<SentBatch | undefined> {
    const same = list === firstList
    if (same) await new Promise((resolve) => setTimeout(resolve, 0))
    const shared = same ? firstMerged : undefined
    // Not held for the app's life: a later poll's answer is never this one.
    ;[firstList, firstMerged] = [undefined, undefined]
    return shared
  }

  /** Stores a page of the pull and adds the sessions not known yet. */
  async function storePage(list: ServerSession[]): Promise<void> {
    const t = ctx.nowMs()
    const recorded = recordedOfList(list)
    const rows = list.flatMap((el) => rowFromServerSession(el, t) ?? [])
    const stored = await recorded
    const unique = uniqueRows(rows)
    // A poll merge of the same answer may just have listed these sessions.
    await drawnBefore(unique)
    for (const r of unique) {
      const s = byId.get(r.UserId)
      if (s) keepInMemory(r, s)
      else keepStored(r, stored.get(r.UserId))
    }
    const written = host.updataBatch(unique)
    // Made while the host writes; added once it has (addSessions keeps a
    // session that another path added meanwhile).
    const made = unique.filter((r) => !byId.has(r.UserId)).map((r) => createSessionByUser({ ...r }))
    await written
    ctx.addSessions(made)
  }

  /** The start-up pull: at most two pages, each stored, unknown sessions added; then the read time. */
  async function startupPull(first: Promise<GetSessionsAnswer> = sendFirstPull()): Promise<void> {
    // Needed only after the first page is stored.
    const lastRead = ctx.readTime.readLastTime().catch(() => 0)
    let cursor = ''
    for (let n = 0; n < PULL_REQUESTS; n++) {
      const answer = n === 0 ? await readFirstPull(first) : await ctx.getSessions({ CursorId: cursor })
      const list = answer?.Sessions
      if (!Array.isArray(list) || list.length === 0) break
      // The first poll's merge stored and listed the first page already: its
      // batch is awaited instead of reading and writing the same rows again.
      const theirs = n === 0 ? await firstMergeBatch(list) : undefined
      if (theirs) await theirs.written
      else await storePage(list)
      if (isEmptyCursor(answer.Cursor)) break
      cursor = String(answer.Cursor)
      // The server's cursor read as a number; an earlier saved read time means nothing older is new.
      if ((await lastRead) > Number(cursor)) break
    }
    await ctx.readTime.saveLastTime(ctx.nowMs())
  }

  return { recordedOf, mergePolled, sendFirstPull, startupPull }
}
