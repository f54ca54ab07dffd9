// The chat-record window's search: pages of 20 matches of one customer's
// history within a time range, newest first, each message once.
import dayjs from 'dayjs'
import { reactive, shallowRef } from 'vue'
import { msgRecordFromHistory, type MsgRecord } from '@/conversation/msgRecord'
import { customerMsgApi } from '@/server/api/customerMsg'
import type { MessageRecord } from '@/server/api/types'

export const SEARCH_PAGE = 20
export const MAX_KEYWORD = 64

/** 0 "最近3个月", 1 "最近半年", 2 "最近一年", counted in calendar months. */
export const TIME_RANGES = [
  { value: 0, label: '最近3个月', months: 3 },
  { value: 1, label: '最近半年', months: 6 },
  { value: 2, label: '最近一年', months: 12 },
] as const

export type RangeKey = (typeof TIME_RANGES)[number]['value']

export interface TimeRange {
  start: Date
  end: Date
}

export function rangeOf(key: RangeKey, now: Date = new Date()): TimeRange {
  const months = TIME_RANGES.find((r) => r.value === key)?.months ?? 3
  return { start: dayjs(now).subtract(months, 'month').toDate(), end: now }
}

/** Newest first: greater `SendDateTime`, then greater `Order`. */
export function newestFirst(a: MsgRecord, b: MsgRecord): number {
  const t = b.SendDateTime.getTime() - a.SendDateTime.getTime()
  return t !== 0 ? t : b.Order - a.Order
}

export interface SearchQuery {
  UserId: string
  Keyword: string
  Count: number
  Index: number
  Start: Date
  End: Date
}

export type SearchRequest = (q: SearchQuery) => Promise<MessageRecord[]>

const searchServer: SearchRequest = (q) => customerMsgApi.SearchMessageByUser(q)

export function useRecordSearch(userId: string, request: SearchRequest = searchServer, now: () => Date = () => new Date()) {
  const state = reactive({ index: 0, keyword: '', range: 0 as RangeKey, loading: false, noMore: false })
  const results = shallowRef<MsgRecord[]>([])
  const seen = new Set<string>()
  // A new keyword or range supersedes a search still running: its answer is
  // dropped rather than shown under the new keyword.
  let generation = 0
  let running = -1

  async function search(): Promise<void> {
    if (state.noMore || running === generation) return
    const mine = generation
    running = mine
    const { start, end } = rangeOf(state.range, now())
    state.loading = true
    try {
      const found = await request({
        UserId: userId,
        Keyword: state.keyword,
        Count: SEARCH_PAGE,
        Index: state.index,
        Start: start,
        End: end,
      })
      if (mine !== generation) return
      const list = Array.isArray(found) ? found : []
      const fresh = list.filter((r) => !seen.has(r.MsgId)).map(msgRecordFromHistory)
      fresh.forEach((r) => seen.add(r.MsgId))
      if (fresh.length) results.value = [...results.value, ...fresh].sort(newestFirst)
      if (list.length < SEARCH_PAGE) state.noMore = true
    } catch {
      // The HTTP client has shown its toast; the list stays as it was.
    } finally {
      if (mine === generation) {
        state.loading = false
        running = -1
      }
    }
  }

  /** A new keyword or range: the list starts again from page 1. */
  function newSearch(): Promise<void> {
    generation += 1
    running = -1
    results.value = []
    seen.clear()
    state.noMore = false
    state.index = 1
    return search()
  }

  /** The agent reached the oldest end. */
  function more(): Promise<void> {
    if (state.loading || state.noMore) return Promise.resolve()
    state.index += 1
    return search()
  }

  return { state, results, search, newSearch, more }
}
