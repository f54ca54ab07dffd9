// The rules of the open conversation's list, as pure functions over arrays
// kept newest first: what an opening shows or fetches, how a fetch answer is
// merged, and how live messages, revokes and sends change the list.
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

/** Marks the record of `msgId` revoked; answers it, or undefined when it is not in the list. */
export function revokeIn(list: readonly MsgRecord[], msgId: string): MsgRecord | undefined {
  const target = list.find((r) => r.MsgId === msgId)
  if (!target) return undefined
  target.IsRevoke = true
  target.UpdateView += 1
  return target
}

/**
 * The list's record of the same message: the same `MsgId`, or for an own
 * send the same trace id (its echo gives the send the server's `MsgId`).
 */
function sameMessage(list: readonly MsgRecord[], record: MsgRecord): MsgRecord | undefined {
  const trace = record.TaraceId
  return list.find((r) => r.MsgId === record.MsgId || (!!trace && (r.TaraceId === trace || r.MsgId === trace)))
}

function copyInto(same: MsgRecord, record: MsgRecord): void {
  const view = same.UpdateView
  Object.assign(same, record, { UpdateView: Math.max(view, record.UpdateView) + 1 })
}

/** Copies a record's fields over the list's record of the same message and redraws it; false when absent. */
export function copyOver(list: readonly MsgRecord[], record: MsgRecord): boolean {
  const same = sameMessage(list, record)
  if (!same) return false
  copyInto(same, record)
  return true
}

/**
 * A received record: copied over the list's record of the same `MsgId`
 * (answers the list unchanged), or put at the newest end with the list cut
 * to its newest 500 (answers a new list).
 */
export function putReceived(list: MsgRecord[], record: MsgRecord, wrap: (r: MsgRecord) => MsgRecord): MsgRecord[] {
  return putAllReceived(list, [record], wrap)
}

/**
 * Records received one after another, as `putReceived` of each in turn
 * would place them, for the price of one pass: the list is indexed once and
 * copied once, whatever the number of records.
 */
export function putAllReceived(list: MsgRecord[], records: readonly MsgRecord[], wrap: (r: MsgRecord) => MsgRecord): MsgRecord[] {
  // Each key names the newest record that has it, as a search from the newest end finds it.
  const byMsgId = new Map<string, MsgRecord>()
  const byTrace = new Map<string, MsgRecord>()
  const note = (r: MsgRecord) => {
    byMsgId.set(r.MsgId, r)
    if (r.TaraceId) byTrace.set(r.TaraceId, r)
  }
  for (let i = list.length - 1; i >= 0; i--) note(list[i])
  const fresh: MsgRecord[] = []
  for (const record of records) {
    const trace = record.TaraceId
    const same = byMsgId.get(record.MsgId) ?? (trace ? (byTrace.get(trace) ?? byMsgId.get(trace)) : undefined)
    if (same) copyInto(same, record)
    else fresh.push(wrap(record))
    note(same ?? fresh[fresh.length - 1])
  }
  if (fresh.length === 0) return list
  fresh.reverse()
  if (fresh.length >= MAX_MESSAGES) return fresh.slice(0, MAX_MESSAGES)
  return fresh.concat(list.slice(0, MAX_MESSAGES - fresh.length))
}
