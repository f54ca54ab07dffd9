// The rules of the open conversation's list, as pure functions over arrays
// kept newest first: what an opening shows or fetches, how a fetch answer is
// merged, and how live messages, revokes and sends change the list.
import { markRaw } from 'vue'
import { compareByOrder, msgRecordFromCached, type CachedMsgRecord, type MsgRecord } from '@/conversation/msgRecord'

export const MAX_MESSAGES = 500
/** A cache this small is topped up from the server. */
export const FEW_CACHED = 10

/** Keeps the first record of every `MsgId`, in order. */
export function uniqueByMsgId<T extends { MsgId: string }>(list: readonly T[]): T[] {
  const seen = new Set<string>()
  return list.filter((r) => !seen.has(r.MsgId) && (seen.add(r.MsgId), true))
}

export type OpeningPlan = { fetch: false; list: MsgRecord[] } | { fetch: true; toAdd: MsgRecord[] }

/**
 * What opening a conversation does with the customer's cached records (in
 * cache order), the session's latest message id and whether the cache holds
 * the server's history.
 */
export function planOpening(cached: readonly CachedMsgRecord[], latestModelId: string | undefined, isPulled: boolean): OpeningPlan {
  if (cached.length === 0) return { fetch: true, toAdd: [] }
  const latest = latestModelId ?? '0'
  if (latest !== '0' && !cached.some((c) => c.Id === latest)) return { fetch: true, toAdd: [] }
  const records = uniqueByMsgId(cached).map(msgRecordFromCached)
  if (records.length <= FEW_CACHED || !isPulled) return { fetch: true, toAdd: records }
  return { fetch: false, list: records }
}

/** A fetch answer with the records to add after it: one per `MsgId` (the server's wins), in list order. */
export function mergeFetched(answer: readonly MsgRecord[], toAdd: readonly MsgRecord[]): MsgRecord[] {
  return uniqueByMsgId([...answer, ...toAdd]).sort(compareByOrder)
}

/**
 * The list's own copy of a record, with `change` over it. Records of the list
 * are plain data that cards read untracked (500 watched records cost an
 * opening a tracked read of every field a card draws); a record is never
 * changed in place but replaced by a changed copy, so the card that draws it
 * gets a new input and is drawn again.
 */
export function ownCopy(record: MsgRecord, change?: Partial<MsgRecord>): MsgRecord {
  return markRaw({ ...record, ...change })
}

/** The list with the record of `msgId` marked revoked; the list itself when that record is not in it. */
export function revokeIn(list: MsgRecord[], msgId: string): MsgRecord[] {
  const i = list.findIndex((r) => r.MsgId === msgId)
  if (i < 0) return list
  const next = list.slice()
  next[i] = ownCopy(list[i], { IsRevoke: true, UpdateView: list[i].UpdateView + 1 })
  return next
}

/**
 * Where the list's record of the same message is: the same `MsgId`, or for
 * an own send the same trace id (its echo gives the send the server's `MsgId`).
 */
function sameMessage(list: readonly MsgRecord[], record: MsgRecord): number {
  const trace = record.TaraceId
  return list.findIndex((r) => r.MsgId === record.MsgId || (!!trace && (r.TaraceId === trace || r.MsgId === trace)))
}

/** `same` with the fields of `record` over its own, its view raised past both. */
const merged = (same: MsgRecord, record: MsgRecord): MsgRecord =>
  ownCopy(same, { ...record, UpdateView: Math.max(same.UpdateView, record.UpdateView) + 1 })

/** The list with a record's fields copied over its record of the same message; the list itself when absent. */
export function copyOver(list: MsgRecord[], record: MsgRecord): MsgRecord[] {
  const i = sameMessage(list, record)
  if (i < 0) return list
  const next = list.slice()
  next[i] = merged(next[i], record)
  return next
}

/**
 * A received record: copied over the list's record of the same `MsgId`, or
 * put at the newest end with the list cut to its newest 500; answers a new list.
 */
export function putReceived(list: MsgRecord[], record: MsgRecord): MsgRecord[] {
  return putAllReceived(list, [record])
}

/**
 * Records received one after another, as `putReceived` of each in turn
 * would place them, for the price of one pass: the list is indexed once and
 * copied once (twice when it also holds some of them), whatever the number
 * of records.
 */
export function putAllReceived(list: MsgRecord[], records: readonly MsgRecord[]): MsgRecord[] {
  // Each key names the place of the newest record that has it, as a search
  // from the newest end finds it: i >= 0 in the list, -1 - i among the fresh.
  const byMsgId = new Map<string, number>()
  const byTrace = new Map<string, number>()
  const note = (r: MsgRecord, at: number) => {
    byMsgId.set(r.MsgId, at)
    if (r.TaraceId) byTrace.set(r.TaraceId, at)
  }
  for (let i = list.length - 1; i >= 0; i--) note(list[i], i)
  let kept = list
  const fresh: MsgRecord[] = []
  for (const record of records) {
    const trace = record.TaraceId
    const at = byMsgId.get(record.MsgId) ?? (trace ? (byTrace.get(trace) ?? byMsgId.get(trace)) : undefined)
    if (at === undefined) {
      fresh.push(ownCopy(record))
      note(fresh[fresh.length - 1], -fresh.length)
    } else if (at >= 0) {
      if (kept === list) kept = list.slice()
      note((kept[at] = merged(kept[at], record)), at)
    } else {
      note((fresh[-1 - at] = merged(fresh[-1 - at], record)), at)
    }
  }
  if (fresh.length === 0) return kept
  fresh.reverse()
  if (fresh.length >= MAX_MESSAGES) return fresh.slice(0, MAX_MESSAGES)
  return fresh.concat(kept.slice(0, MAX_MESSAGES - fresh.length))
}
