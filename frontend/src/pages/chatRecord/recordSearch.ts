// The chat-record window's search: pages of 20 matches of one customer's
// history within a time range, newest first, each message once.
import dayjs from 'dayjs'
import { reactive, shallowRef } from 'vue'
import { msgRecordFromHistory, type MsgRecord } from '@/conversation/msgRecord'
import { customerMsgApi } from '@/server/api/customerMsg'
import type { MessageRecord } from '@/server/api/types'

export const SEARCH_PAGE = 20
export const MAX_KEYWORD = 64
/** Pages loaded in a row at the oldest end without the agent scrolling. */
export const MAX_PAGES_AT_ONCE = 10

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
  // `index` is the page last asked for (0 for the first search after opening).
  const state = reactive({ index: 0, keyword: '', range: 0 as RangeKey, loading: false, noMore: false })
  const results = shallowRef<MsgRecord[]>([])
  const seen = new Set<string>()
  // A new keyword or range supersedes a search still running: its answer is
  // dropped rather than shown under the new keyword.
  let generation = 0
  let running = -1
  // The page the next search asks for: it moves on only with an answer, so a
  // failed page is asked again rather than skipped.
  let next = 0

  /** Asks for the next page; answers whether an answer for the current search came back. */
  async function search(): Promise<boolean> {
    if (state.noMore || running === generation) return false
    const mine = generation
    running = mine
    const index = next
    const { start, end } = rangeOf(state.range, now())
    state.index = index
    state.loading = true
    try {
      const found = await request({
        UserId: userId,
        Keyword: state.keyword,
        Count: SEARCH_PAGE,
        Index: index,
        Start: start,
        End: end,
      })
      if (mine !== generation) return false
      next = index + 1
      const list = Array.isArray(found) ? found : []
      const fresh = list.filter((r) => !seen.has(r.MsgId)).map(msgRecordFromHistory)
      fresh.forEach((r) => seen.add(r.MsgId))
      if (fresh.length) results.value = [...results.value, ...fresh].sort(newestFirst)
      if (list.length < SEARCH_PAGE) state.noMore = true
      return true
    } catch {
      // The HTTP client has shown its toast; the list stays as it was.
      return false
    } finally {
      if (mine === generation) {
        state.loading = false
        running = -1
      }
    }
  }

  /** A new keyword or range: the list starts again from page 1. */
  function newSearch(): Promise<boolean> {
    generation += 1
    running = -1
    results.value = []
    seen.clear()
    state.noMore = false
    next = 1
    return search()
  }

  /** The agent reached the oldest end: the next page. */
  function more(): Promise<boolean> {
    if (state.loading || state.noMore) return Promise.resolve(false)
    return search()
  }

  /**
   * Loads on while the list stands at its oldest end: a page that added
   * nothing (or a list shorter than the window) raises no scroll event of its
   * own. Stops at a failure, and after `MAX_PAGES_AT_ONCE` pages.
   */
  async function moreWhile(atOldestEnd: () => Promise<boolean>): Promise<void> {
    for (let n = 0; n < MAX_PAGES_AT_ONCE && (await atOldestEnd()); n++) if (!(await more())) return
  }

  return { state, results, search, newSearch, more, moreWhile }
}
