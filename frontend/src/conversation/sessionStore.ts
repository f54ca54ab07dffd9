// The stores "session" (every customer conversation of the main page, kept in
// step with the local database, the server's session list and the socket's
// events) and "menunav" (which of the three lists is shown).
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { Emitter } from 'mitt'
import { useImLink, type ImLink, type ImLinkEvents, type ImNoticeEvents } from '@/server/imLink'
import { customerApi, type GetSessionsAnswer } from '@/server/api/customer'
import { failureText, showFailure, type RequestOptions } from '@/server/http'
import type { ServerSession } from '@/server/api/types'
import type * as M from '@/server/proto/messages'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import { play as playMessageRemind } from '@/common/hooks/useMessageRemind'
import { signedInAgentId } from '@/common/stores'
import { useUserSessionStore, type UserSessionStore } from '@/bridges/userSessionStore'
import {
  ChatSession,
  TRIM_INTERVAL_MS,
  createSessionByReceptionUser,
  createSessionByUser,
  int64Text,
  isCustomerId,
  rowFromReceivedMessage,
  rowFromServerSession,
  rowFromSession,
  sessionsToTrim,
  setSessionPorts,
  type SessionRow,
} from './chatSession'
import { createHeldSessions } from './heldSessions'
import { createPullUserSession, type GetSessions, type PullUserSession } from './usePullUserSession'
import { createSessionSync, keepStored } from './sessionSync'
import { createNewMsgWrites } from './newMsgWrites'
import { takeEarlyPull } from './earlyPull'
import { useReadSessionTime, type ReadSessionTime } from './useReadSessionTime'
import {
  openSessionDatabase,
  setAsideSessionDatabase,
  storeOpeningText,
  switchableStore,
  type SessionDatabaseFiles,
  type StoreOpening,
} from './sessionDatabase'
import { pageServices } from '@/common/pageGlobals'

export const LOCAL_PAGES = 3
export const STAR_PAGES = 11
export const SUBSCRIBE_REFRESH_MS = 60_000
export const NO_REPLY_REFRESH_MS = 5000
/** The host's not-found detail. */
export const NOT_FOUND_TEXT = '未找到记录'

type SessionLink = Pick<
  ImLink,
  'wsSelectSession' | 'wsLeaveSession' | 'wsFinishSession' | 'wsSubscribeNewMessages' | 'wsRemoveUserSession'
> & { emitter: Emitter<ImLinkEvents>; emitterImCommonNotice: Emitter<ImNoticeEvents> }

/** Everything the store reaches outside the page; tests give their own. */
export interface SessionStoreDeps {
  link: SessionLink
  host: UserSessionStore
  getSessions: GetSessions
  createSession: (userId: string, options?: RequestOptions) => Promise<ServerSession>
  readTime: ReadSessionTime
  pull: PullUserSession
  /** The signed-in agent's user id as decimal text. */
  agentUserId: () => string
  nowMs: () => number
  playMessageRemind: () => void
  /** Shows a failed API call as an error toast. */
  showFailure: (failure: unknown) => void
  /** The first session-list request, when the page sent it early. */
  earlyPull?: () => Promise<GetSessionsAnswer> | undefined
  /** Where a damaged database is set aside (the agent's folder when not given). */
  databaseFiles?: SessionDatabaseFiles
  /** Tells the agent that the local store did not open as it is (a dialog when not given). */
  reportStoreOpening?: (o: StoreOpening) => void
  /** Runs `fn` when the page goes away (the window's "pagehide"); answers its undoing. */
  onPageHide?: (fn: () => void) => () => void
}

function onPageHide(fn: () => void): () => void {
  window.addEventListener('pagehide', fn)
  return () => window.removeEventListener('pagehide', fn)
}

const databaseFiles: SessionDatabaseFiles = { setAside: () => setAsideSessionDatabase() }

function showStoreOpening(o: StoreOpening): void {
  const content = storeOpeningText(o)
  if (!content) return
  console.warn('session database:', o)
  pageServices().$dialog.warning({ title: '提示', content, positiveText: '知道了', maskClosable: false })
}

function defaultDeps(): SessionStoreDeps {
  return {
    link: useImLink(),
    host: useUserSessionStore(),
    getSessions: customerApi.GetSessions,
    createSession: customerApi.CreateSession,
    readTime: useReadSessionTime(),
    pull: createPullUserSession(customerApi.GetSessions),
    agentUserId: signedInAgentId,
    nowMs: Date.now,
    playMessageRemind: () => void playMessageRemind(),
    showFailure: (failure) => showFailure('message', failureText(failure)),
    earlyPull: takeEarlyPull,
    onPageHide,
  }
}

let depsOverride: (() => SessionStoreDeps) | undefined

/** Replaces what the store is built on; call before the store's first use. */
export function provideSessionStoreDeps(make: (() => SessionStoreDeps) | undefined): void {
  depsOverride = make
}

const logFailure = (what: string) => (e: unknown) => console.warn(what, e instanceof Error ? e.message : e)

export const useSessionStore = defineStore('session', () => {
  const deps = (depsOverride ?? defaultDeps)()
  const { link } = deps
  // Without a usable file every caller gets the store that keeps nothing.
  const reportStoreOpening = deps.reportStoreOpening ?? showStoreOpening
  const host = switchableStore(deps.host, (error) => reportStoreOpening({ state: 'unusable', error }))
  const now = deps.nowMs

  setSessionPorts({
    nowMs: now,
    sendSelectSession: (userId) => void link.wsSelectSession({ UserId: userId }),
    sendLeaveSession: (userId) => void link.wsLeaveSession({ UserId: userId }),
    sendFinishSession: (userId) => void link.wsFinishSession({ UserId: userId }),
    storeStar: (userId, isStar) => host.setStar(userId, isStar),
    storeCsimReplyTime: (userId, time) => host.updateCsimReplyTime(userId, time),
    playMessageRemind: deps.playMessageRemind,
    sessionChanged: (s) => (gathered ? gathered.add(s) : changed([s])),
  })

  // While a run of live messages is applied, the sessions it changes are
  // gathered here and the lists move once at its end, not once a message.
  let gathered: Set<ChatSession> | undefined
  const held = createHeldSessions()
  const { byId, changed, historySessions, waitSessions, starSessions, listsVersion } = held
  const addSessions = held.add
  const addSession = (s: ChatSession) => addSessions([s])[0]
  const sessions = historySessions
  const isEmptySession = computed(() => sessions.value.length === 0)
  const currentSelectSession = shallowRef<ChatSession | undefined>(undefined)
  let started: Promise<void> | undefined
  let lastTrimTime = now()
  const timers: ReturnType<typeof setInterval>[] = []
  const unsubscribers: (() => void)[] = []

  const sync = createSessionSync({
    byId,
    host,
    getSessions: deps.getSessions,
    readTime: deps.readTime,
    nowMs: now,
    agentUserId: deps.agentUserId,
    addSessions,
    changed,
    showPullFailure: deps.showFailure,
    earlyPull: deps.earlyPull,
  })

  function getSession(userId: string | undefined): ChatSession | undefined {
    return userId ? byId.get(userId) : undefined
  }

  // ---- selection ------------------------------------------------------------

  function selectSession(s: ChatSession | undefined): void {
    const current = currentSelectSession.value
    if ((s?.UserId ?? '') === (current?.UserId ?? '')) return
    const target = s ? (byId.get(s.UserId) ?? s) : undefined
    current?.leave()
    currentSelectSession.value = target
    target?.enter()
    globalEvent.emit('selectSession', target)
    if (target) link.wsSubscribeNewMessages({ UserIds: [target.UserId] })
  }

  const isSelect = (userId: string) => currentSelectSession.value?.UserId === userId

  function nextWaitSession(userId?: string): void {
    const list = waitSessions.value
    selectSession(userId ? list.find((s) => s.UserId === userId) : list[0])
  }

  function nextWaitSessionByIndex(index: number): void {
    const list = waitSessions.value
    if (list.length === 0) return selectSession(undefined)
    selectSession(list[Math.min(Math.max(0, Math.trunc(index)), list.length - 1)])
  }

  // ---- star -----------------------------------------------------------------

  // A session made from a reception push has no stored row: the host answers
  // "未找到记录", and the star is stored with a row of the session instead.
  function starTo(s: ChatSession | undefined, flag: (s: ChatSession) => boolean): void {
    if (!s) return
    const target = byId.get(s.UserId) ?? s
    target.setStar(flag(target)).catch((e) => {
      if (!String(e).includes(NOT_FOUND_TEXT)) return logFailure('set_star failed')(e)
      host.updataSession(rowFromSession(target, now())).catch(logFailure('session row for its star not stored'))
    })
  }

  // ---- stored rows ----------------------------------------------------------

  // One creation per customer at a time: a second message that arrives while
  // the first one's row is being stored waits for it instead of racing it.
  const creating = new Map<string, Promise<ChatSession | undefined>>()

  /** The session of a customer who was not in memory: from his stored row, else from `build` stored anew. */
  function sessionFromStoreOrNew(userId: string, build: () => SessionRow | undefined): {
    session: Promise<ChatSession | undefined>
    inserted: Promise<boolean>
  } {
    const pending = creating.get(userId)
    if (pending) return { session: pending, inserted: Promise.resolve(false) }
    let inserted = false
    const session = (async () => {
      const stored = await host.getUserById(userId)
      if (stored) return addSession(createSessionByUser(stored))
      const existing = byId.get(userId)
      if (existing) return existing
      const row = build()
      if (!row) return undefined
      let saved: SessionRow
      try {
        saved = await host.updataSession(row)
        inserted = true
      } catch (e) {
        // Another writer (a pull's batch) may have stored the customer meanwhile.
        const theirs = await host.getUserById(userId)
        if (!theirs) throw e
        saved = theirs
      }
      return addSession(createSessionByUser(saved))
    })().finally(() => creating.delete(userId))
    creating.set(userId, session)
    return { session, inserted: session.then(() => inserted, () => false) }
  }

  // ---- events ---------------------------------------------------------------

  const newMsgWrites = createNewMsgWrites((d) => host.updateMsg(d), logFailure('update_msg failed'))
  const flushNewMsgWrites = () => newMsgWrites.flush()

  async function onReceiveUserMessage(m: M.CsImReceiveUserMessage): Promise<void> {
    if (!m || !m.Robot || !m.User || !isCustomerId(int64Text(m.User.Id))) return
    const order = now()
    const userId = int64Text(m.User.Id)
    let s = byId.get(userId)
    let inserted = false
    if (!s) {
      const made = sessionFromStoreOrNew(userId, () => rowFromReceivedMessage(m, order))
      try {
        s = await made.session
        inserted = await made.inserted
      } catch (e) {
        logFailure('session of a new customer not stored')(e)
        return
      }
      if (!s) return
    }
    s.receiveUserMessage(m)
    trim()
    if (!inserted)
      newMsgWrites.put({
        UserId: userId,
        NewMsgType: m.MsgType,
        NewMsgContent: m.Message,
        NewMsgTime: Number(m.SendDateTime?.toString() ?? 0),
        SessionOrder: order,
        NewMsgModelId: int64Text(m.ModelId),
      })
  }

  /** A run of live messages: the sessions held already change at once, a new customer's as his row is made. */
  function onReceiveUserMessages(run: M.CsImReceiveUserMessage[]): void {
    const touched = (gathered = new Set())
    try {
      for (const m of run) void onReceiveUserMessage(m).catch(logFailure('new message'))
    } finally {
      gathered = undefined
      if (touched.size > 0) changed(touched)
    }
  }

  async function onReception(p: M.ReceiveCsImReceptionUserData): Promise<void> {
    if (!p || !isCustomerId(int64Text(p.UserId))) return
    const userId = int64Text(p.UserId)
    let s = byId.get(userId)
    if (!s) {
      const stored = await host.getUserById(userId)
      s = addSession(stored ? createSessionByUser(stored) : createSessionByReceptionUser(p, now()))
    }
    s.receptionSession(p)
  }

  function onFinished(d: M.ReceiveSendFinishSessionPackData): void {
    const userId = int64Text(d?.UserId)
    const s = byId.get(userId)
    if (s) s.cancelReception()
    else void removeSession(userId).catch(logFailure('remove of a finished session failed'))
  }

  function onReceptionCsUser(d: ImNoticeEvents['recrivedUserReceptionCsUserInfo']): void {
    const s = byId.get(int64Text(d?.UserId))
    if (!s) return
    const cs = d.CsUserId === undefined || d.CsUserId === null ? '' : d.CsUserId.toString()
    s.ReceptionCsUserId = cs === '' || cs === '0' || cs.startsWith('-') ? undefined : cs
  }

  // ---- trim -----------------------------------------------------------------

  function trim(): void {
    const t = now()
    if (t - lastTrimTime < TRIM_INTERVAL_MS) return
    lastTrimTime = t
    const drop = sessionsToTrim(historySessions.value)
    if (drop.length === 0) return
    held.remove(drop)
  }

  // ---- create and remove ----------------------------------------------------

  async function createSession(userId: string): Promise<ChatSession | undefined> {
    const existing = byId.get(userId)
    if (existing) {
      existing.Order = now()
      changed([existing])
      return existing
    }
    let answer: ServerSession
    try {
      answer = await deps.createSession(userId)
    } catch {
      return byId.get(userId)
    }
    const row = rowFromServerSession(answer, now())
    if (!row) return byId.get(userId)
    row.SessionOrder = now()
    const stored = await host.getUserById(row.UserId)
    const saved = await host.updataSession(keepStored(row, stored))
    return addSession(createSessionByUser(saved))
  }

  async function removeSession(userId: string): Promise<void> {
    const s = byId.get(userId)
    if (s) {
      held.remove([s])
      // The open conversation cannot outlive its session.
      if (currentSelectSession.value?.UserId === userId) selectSession(undefined)
    }
    await host.removeUser(userId)
    link.wsRemoveUserSession({ RequestId: '', UserId: userId }).catch(() => {
      // Not reported: the server forgets the session on its own schedule.
    })
  }

  // ---- start ----------------------------------------------------------------

  async function loadPages(read: (index: number) => Promise<SessionRow[]>, count: number): Promise<SessionRow[]> {
    const rows: SessionRow[] = []
    for (let index = 0; index < count; index++) {
      const page = await read(index)
      if (!Array.isArray(page) || page.length === 0) break
      rows.push(...page)
    }
    return rows
  }

  function listen<E extends Record<string, unknown>, K extends keyof E>(
    emitter: Emitter<E>,
    name: K,
    handler: (v: E[K]) => void,
  ): void {
    emitter.on(name, handler)
    unsubscribers.push(() => emitter.off(name, handler))
  }

  async function start(): Promise<void> {
    const firstPull = sync.sendFirstPull()
    const { opening, value } = await openSessionDatabase(host, deps.databaseFiles ?? databaseFiles, async () => {
      await host.clearUser()
      return [await loadPages(host.getPageAll, LOCAL_PAGES), await loadPages(host.getUserByStar, STAR_PAGES)]
    })
    if (opening.state === 'unusable') host.goWithoutFile()
    else host.watchWrites()
    reportStoreOpening(opening)
    const [local, starredRows] = value ?? [[], []]
    addSessions(local.map(createSessionByUser))
    const marked: ChatSession[] = []
    addSessions(
      starredRows.flatMap((row) => {
        const known = byId.get(row.UserId)
        if (!known) return [createSessionByUser(row)]
        known.IsStar = true
        known.StarTime = row.StarTime
        marked.push(known)
        return []
      }),
    )
    changed(marked)
    const e = link.emitter
    listen(e, 'receiveUserMessages', onReceiveUserMessages)
    listen(e, 'receivedUnreadMessageCount', (d) => getSession(int64Text(d?.UserId))?.receivedUnreadMessageCount(d))
    listen(e, 'recrivedUpdateUnreadMessageType', (d) => getSession(int64Text(d?.UserId))?.updateUnreadType(d))
    listen(e, 'recrivedCsImReceptionUser', (p) => void onReception(p).catch(logFailure('reception')))
    listen(e, 'recrivedPushCsImReceptionUser', (d) =>
      (d?.Datas ?? []).forEach((p) => void onReception(p).catch(logFailure('reception'))),
    )
    listen(e, 'recrivedFinishSession', onFinished)
    listen(link.emitterImCommonNotice, 'recrivedUserReceptionCsUserInfo', onReceptionCsUser)
    // What waits for its write goes to the store before the page is gone.
    const offPageHide = deps.onPageHide?.(flushNewMsgWrites)
    if (offPageHide) unsubscribers.push(offPageHide)
    // Its failure is shown as a toast; the pull just ends.
    void sync.startupPull(firstPull).catch(logFailure('start-up pull of sessions'))
    listen(deps.pull.emitter, 'receiveUserSession', (list) => void sync.mergePolled(list).catch(logFailure('poll merge')))
    // The first poll would send the very request the pull sent first: it reads that one.
    deps.pull.start(firstPull)
    unsubscribers.push(() => deps.pull.stop())
    timers.push(
      setInterval(() => {
        const s = currentSelectSession.value
        if (s) link.wsSubscribeNewMessages({ UserIds: [s.UserId] })
      }, SUBSCRIBE_REFRESH_MS),
      setInterval(() => waitSessions.value.forEach((s) => s.updateHowlongNoRelpyTime()), NO_REPLY_REFRESH_MS),
    )
  }

  function initialize(): Promise<void> {
    started ??= start()
    return started
  }

  /** Stops the timers, the poll and every listener (the page is going away). */
  function dispose(): void {
    timers.splice(0).forEach((t) => clearInterval(t))
    unsubscribers.splice(0).forEach((off) => off())
    newMsgWrites.flush()
  }

  return {
    sessions,
    listsVersion,
    currentSelectSession,
    isEmptySession,
    waitSessions,
    historySessions,
    starSessions,
    initialize,
    dispose,
    selectSession,
    isSelect,
    getSession,
    getUserInfo: (userId: string) => getSession(userId)?.User,
    isIsReception: (userId: string) => getSession(userId)?.IsReception === true,
    getWaitSessionIndex: (userId: string) => waitSessions.value.findIndex((s) => s.UserId === userId),
    nextWaitSession,
    nextWaitSessionByIndex,
    setStar: (s?: ChatSession) => starTo(s, () => true),
    cancelStar: (s?: ChatSession) => starTo(s, () => false),
    changeStar: (s?: ChatSession) => starTo(s, (t) => !t.IsStar),
    createSession,
    removeSession,
    /** Handlers of the events, for the main view's own wiring and for tests. */
    mergePolled: sync.mergePolled,
    trim,
  }
})

export type NavKey = 'waitSession' | 'historySession' | 'starSession'

export const useMenuNavStore = defineStore('menunav', () => {
  const currentNavKey = ref<NavKey>('historySession')
  function setCurrentNavKey(key: NavKey): void {
    currentNavKey.value = key
  }
  return { currentNavKey, setCurrentNavKey }
})
