// Store "message": a customer's history fetch (kept in the message cache),
// the note of the first message that arrived while the customer was not
// open, and the history prefetch after receptions.
import { defineStore } from 'pinia'
import { reactive } from 'vue'
import { customerMsgApi } from '@/server/api/customerMsg'
import type { MessageRecord } from '@/server/api/types'
import { useImLink, type ImLink } from '@/server/imLink'
import type { CsImReceiveUserMessage, ReceiveCsImReceptionUserData } from '@/server/proto/messages'
import { debounce } from '@/common/utils'
import { useCacheMessageStore } from './cacheMessage'
import { idText, msgRecordFromHistory, type MsgRecord, type SessionPeople } from './msgRecord'
import { useSessionStore } from './sessionStore'

export const HISTORY_COUNT = 100
export const HISTORY_RETRY = 3
export const PREFETCH_DEBOUNCE_MS = 100

export interface UnreadMsgState {
  userId: string
  /** `ModelId` of the first message that arrived while the customer was not selected. */
  msgId: string
  /** Messages since, that one included. */
  count: number
}

/** The history fetch needs the customer's id and people. */
export type HistorySession = SessionPeople & { UserId: string }

type FetchRecords = (params: { UserId: string; Count: number; NextId: string }) => Promise<{ Results?: MessageRecord[] }>

export const useMessageStore = defineStore('message', () => {
  const unread = reactive(new Map<string, UnreadMsgState>())
  let started: ImLink | undefined
  let fetchRecords: FetchRecords = (p) => customerMsgApi.GetRecordsByUserId(p, { Retry: HISTORY_RETRY })

  /**
   * The customer's latest 100 records from the server, cached and answered
   * with their contents parsed. Rejects when the fetch fails after its retries.
   */
  async function pullMessage(session: HistorySession): Promise<MsgRecord[]> {
    const answer = await fetchRecords({ UserId: session.UserId, Count: HISTORY_COUNT, NextId: '' })
    const results = Array.isArray(answer?.Results) ? answer.Results : []
    const cache = useCacheMessageStore()
    cache.batchAddMsgRecord(session, results)
    cache.markPullServer(session.UserId)
    return results.map(msgRecordFromHistory)
  }

  function getUnreadMsgState(userId: string): UnreadMsgState | undefined {
    return unread.get(userId)
  }

  function removeUnreadMsgState(userId: string): void {
    unread.delete(userId)
  }

  const onMessage = (m: CsImReceiveUserMessage) => {
    if (!m?.User) return
    const userId = idText(m.User.Id)
    if (useSessionStore().isSelect(userId)) return
    const note = unread.get(userId)
    if (note) note.count += 1
    else unread.set(userId, { userId, msgId: idText(m.ModelId), count: 1 })
  }

  const prefetch = (session: HistorySession | undefined) => {
    if (session) pullMessage(session).catch((e) => console.warn('history prefetch', e instanceof Error ? e.message : e))
  }

  const onReception = (p: ReceiveCsImReceptionUserData) => {
    if (p) prefetch(useSessionStore().getSession(idText(p.UserId)))
  }

  // One after another, so a burst of pushes is not a burst of requests.
  async function prefetchWaiting(): Promise<void> {
    const cache = useCacheMessageStore()
    for (const s of useSessionStore().waitSessions) {
      if (cache.isMarkPullServer(s.UserId)) continue
      await pullMessage(s).catch((e) => console.warn('history prefetch', e instanceof Error ? e.message : e))
    }
  }
  const onReceptionList = debounce(() => void prefetchWaiting(), PREFETCH_DEBOUNCE_MS)

  /** Listens to the link; later calls do nothing. `fetch` replaces the server call (tests). */
  function init(link: ImLink = useImLink(), fetch?: FetchRecords): void {
    if (started) return
    if (fetch) fetchRecords = fetch
    link.emitter.on('receiveUserMessage', onMessage)
    link.emitter.on('recrivedCsImReceptionUser', onReception)
    link.emitter.on('recrivedPushCsImReceptionUser', onReceptionList)
    started = link
  }

  function stop(): void {
    if (!started) return
    started.emitter.off('receiveUserMessage', onMessage)
    started.emitter.off('recrivedCsImReceptionUser', onReception)
    started.emitter.off('recrivedPushCsImReceptionUser', onReceptionList)
    started = undefined
  }

  return { pullMessage, getUnreadMsgState, removeUnreadMsgState, init, stop }
})

/** Starts the message cache and the message store on the page's link (100 ms after the main view shows). */
export function startMessageCache(link: ImLink = useImLink()): void {
  useCacheMessageStore().init(link)
  useMessageStore().init(link)
}
