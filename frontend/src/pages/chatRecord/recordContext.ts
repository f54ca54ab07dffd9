// The context panel of the chat-record window: the conversation around one
// found message, paged towards older and newer messages on demand.
import { reactive, shallowRef } from 'vue'
import { msgRecordFromHistory, type MsgRecord } from '@/conversation/msgRecord'
import { customerMsgApi, type ContextDirection } from '@/server/api/customerMsg'
import type { MessageRecord } from '@/server/api/types'

export const AROUND_COUNT = 20
export const PAGE_COUNT = 10

export interface ContextQuery {
  UserId: string
  MsgId: string
  Direction: ContextDirection
  Count: number
  Start: Date
  End: Date
}

export type ContextRequest = (q: ContextQuery) => Promise<MessageRecord[]>

const contextFromServer: ContextRequest = (q) => customerMsgApi.GetContextMessageByUser(q)

/** Oldest first: smaller `SendDateTime`, then smaller `Order`. */
export function oldestFirst(a: MsgRecord, b: MsgRecord): number {
  const t = a.SendDateTime.getTime() - b.SendDateTime.getTime()
  return t !== 0 ? t : a.Order - b.Order
}

export function useRecordContext(userId: string, request: ContextRequest = contextFromServer) {
  const state = reactive({
    selectedId: '',
    opening: false,
    olderLoading: false,
    olderDone: false,
    newerLoading: false,
    newerDone: false,
  })
  const records = shallowRef<MsgRecord[]>([])
  let range = { start: new Date(0), end: new Date(0) }
  // Answers of a panel that was closed or opened anew are dropped.
  let generation = 0

  function add(found: MessageRecord[]): number {
    const have = new Set(records.value.map((r) => r.Id))
    const fresh = found.filter((r) => !have.has(String(r.Id))).map(msgRecordFromHistory)
    if (fresh.length) records.value = [...records.value, ...fresh].sort(oldestFirst)
    return fresh.length
  }

  async function ask(msgId: string, Direction: ContextDirection, Count: number): Promise<MessageRecord[] | undefined> {
    const mine = generation
    try {
      const found = await request({ UserId: userId, MsgId: msgId, Direction, Count, Start: range.start, End: range.end })
      return mine === generation ? (Array.isArray(found) ? found : []) : undefined
    } catch {
      // The HTTP client has shown its toast.
      return undefined
    }
  }

  async function open(recordId: string, start: Date, end: Date): Promise<void> {
    generation += 1
    const mine = generation
    records.value = []
    Object.assign(state, { selectedId: recordId, olderLoading: false, olderDone: false, newerLoading: false, newerDone: false })
    range = { start, end }
    state.opening = true
    const found = await ask(recordId, 2, AROUND_COUNT)
    if (found) add(found)
    if (mine === generation) state.opening = false
  }

  async function loadEnd(older: boolean): Promise<void> {
    const loading = older ? 'olderLoading' : 'newerLoading'
    const done = older ? 'olderDone' : 'newerDone'
    if (state.opening || state[loading] || state[done] || records.value.length === 0) return
    const mine = generation
    const from = older ? records.value[0] : records.value[records.value.length - 1]
    state[loading] = true
    const found = await ask(from.Id, older ? 0 : 1, PAGE_COUNT)
    if (mine !== generation) return
    if (found) {
      add(found)
      if (found.length < PAGE_COUNT) state[done] = true
    }
    state[loading] = false
  }

  function close(): void {
    generation += 1
    records.value = []
    Object.assign(state, { selectedId: '', opening: false, olderLoading: false, newerLoading: false })
  }

  return { state, records, open, loadOlder: () => loadEnd(true), loadNewer: () => loadEnd(false), close }
}
