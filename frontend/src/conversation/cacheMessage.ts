// Store "cacheMessage": each customer's recent messages in memory, so that
// opening a conversation again needs no server request. Live messages are
// cached once (duplicate keys), history records merge by `Id`, and caches idle
// for over 300 s are swept every minute or dropped with a finished session.
// A customer keeps at most what his conversation can show, newest first.
import { defineStore } from 'pinia'
import type { MessageRecord } from '@/server/api/types'
import type { CsImReceiveUserMessage, ReceiveSendFinishSessionPackData } from '@/server/proto/messages'
import { useImLink, type ImLink } from '@/server/imLink'
import { isCustomerId } from './chatSession'
import {
  cachedFromHistory,
  cachedFromLive,
  compareByOrder,
  idText,
  MsgType,
  type CachedMsgRecord,
  type SessionPeople,
} from './msgRecord'

export const DUPLICATE_KEYS_MAX = 1000
export const SWEEP_INTERVAL_MS = 60_000
export const CACHE_IDLE_MS = 300_000
/** A conversation shows at most this many records, and a cache keeps no more. */
export const CACHED_PER_CUSTOMER_MAX = 500

export interface UserMessageCache {
  userId: string
  /** Greater `Order` first, then greater `Sequence`; ties in arrival order. */
  messages: CachedMsgRecord[]
  /** The records of `messages` that have a record id, by it. */
  byRecordId: Map<string, CachedMsgRecord>
  /** Milliseconds of the last use: creation, an appended message, a read. */
  lastTime: number
  /** The customer's history has been fetched from the server. */
  isServerPull: boolean
}

// An id of "0" is a message the server has not numbered: it names no record to merge into.
const hasRecordId = (id: string) => id !== '' && id !== '0'

export const useCacheMessageStore = defineStore('cacheMessage', () => {
  // Not reactive: no view draws the cache itself; readers take copies.
  const duplicateKeys = new Set<string>()
  const caches = new Map<string, UserMessageCache>()
  let started: { link: ImLink; timer: ReturnType<typeof setInterval> } | undefined

  function cacheOf(userId: string, now: number): UserMessageCache {
    let c = caches.get(userId)
    if (!c) {
      c = { userId, messages: [], byRecordId: new Map(), lastTime: now, isServerPull: false }
      caches.set(userId, c)
    }
    return c
  }

  // Where a record goes in the ordered list: after every record that comes
  // before it or ties with it (a stable order, as a sort would give).
  function insertionIndex(list: CachedMsgRecord[], record: CachedMsgRecord): number {
    let lo = 0
    let hi = list.length
    while (lo < hi) {
      const mid = (lo + hi) >>> 1
      if (compareByOrder(list[mid], record) <= 0) lo = mid + 1
      else hi = mid
    }
    return lo
  }

  function insert(c: UserMessageCache, record: CachedMsgRecord): void {
    c.messages.splice(insertionIndex(c.messages, record), 0, record)
    if (c.messages.length <= CACHED_PER_CUSTOMER_MAX) return
    const dropped = c.messages.pop()!
    if (c.byRecordId.get(dropped.Id) === dropped) c.byRecordId.delete(dropped.Id)
  }

  function add(record: CachedMsgRecord, now: number): void {
    const c = cacheOf(record.UserId, now)
    const old = hasRecordId(record.Id) ? c.byRecordId.get(record.Id) : undefined
    if (old) {
      // Merged in place: the cache's last use stays; it moves only when its order changed.
      const moved = compareByOrder(old, record) !== 0
      if (moved) c.messages.splice(c.messages.indexOf(old), 1)
      Object.assign(old, record)
      if (moved) insert(c, old)
      return
    }
    if (hasRecordId(record.Id)) c.byRecordId.set(record.Id, record)
    insert(c, record)
    c.lastTime = now
  }

  /** Caches a live message once per `MsgId` and customer. */
  function addLiveMessage(m: CsImReceiveUserMessage): void {
    if (!m?.Robot || !m.User || !isCustomerId(idText(m.User.Id))) return
    if (m.MsgType === MsgType.Revoke) {
      // A revoke notice names the revoked message by its MsgId (already a
      // known key): it marks that record, and is no message of its own.
      for (const r of caches.get(idText(m.User.Id))?.messages ?? []) if (r.MsgId === m.MsgId) r.IsRevoke = true
      return
    }
    const key = m.MsgId + idText(m.User.Id)
    if (duplicateKeys.has(key)) return
    duplicateKeys.add(key)
    if (duplicateKeys.size > DUPLICATE_KEYS_MAX) duplicateKeys.clear()
    const now = Date.now()
    const record = cachedFromLive(m, now)
    if (record) add(record, now)
  }

  /** Adds the history records of a session's customer; records without a robot are skipped. */
  function batchAddMsgRecord(session: SessionPeople, records: MessageRecord[]): void {
    const now = Date.now()
    for (const r of records ?? []) {
      const c = cachedFromHistory(r, session, now)
      if (c) add(c, now)
    }
  }

  /** The customer's cached records, greater `Order` first then greater `Sequence`; counts as use. */
  function getByUserId(userId: string): CachedMsgRecord[] {
    const c = caches.get(userId)
    if (!c) return []
    c.lastTime = Date.now()
    return [...c.messages]
  }

  function markPullServer(userId: string): void {
    const c = caches.get(userId)
    if (c) c.isServerPull = true
  }

  function isMarkPullServer(userId: string): boolean {
    return caches.get(userId)?.isServerPull ?? false
  }

  function dropCache(userId: string): void {
    caches.delete(userId)
  }

  /** Drops every cache last used more than 300 s before `now`. */
  function sweep(now = Date.now()): void {
    for (const [userId, c] of caches) if (now - c.lastTime > CACHE_IDLE_MS) caches.delete(userId)
  }

  const onFinished = (d: ReceiveSendFinishSessionPackData) => {
    if (d) dropCache(idText(d.UserId))
  }

  /** Listens to the link and starts the sweep; later calls do nothing. */
  function init(link: ImLink = useImLink()): void {
    if (started) return
    link.emitter.on('receiveUserMessage', addLiveMessage)
    link.emitter.on('recrivedFinishSession', onFinished)
    started = { link, timer: setInterval(() => sweep(), SWEEP_INTERVAL_MS) }
  }

  /** Stops listening and sweeping (page tear-down and tests). */
  function stop(): void {
    if (!started) return
    started.link.emitter.off('receiveUserMessage', addLiveMessage)
    started.link.emitter.off('recrivedFinishSession', onFinished)
    clearInterval(started.timer)
    started = undefined
  }

  return {
    init,
    stop,
    addLiveMessage,
    batchAddMsgRecord,
    getByUserId,
    markPullServer,
    isMarkPullServer,
    dropCache,
    sweep,
    /** For tests and diagnostics. */
    duplicateKeyCount: () => duplicateKeys.size,
  }
})
