import { describe, expect, it } from 'vitest'
import type { MessageRecord } from '@/server/api/types'
import { MAX_PAGES_AT_ONCE, rangeOf, useRecordSearch, type SearchQuery } from './recordSearch'
import { useRecordContext, type ContextQuery } from './recordContext'

const rec = (n: number, msgId = `m${n}`): MessageRecord => ({
  Id: String(n),
  QdUserId: 0,
  UserId: '7',
  Robot: { Id: 1, Username: 'r', Nick: 'R', RobotType: 0, HeadUrl: '' },
  MsgId: msgId,
  MsgType: 1,
  Message: `消息 ${n}`,
  AnalysisMessage: '',
  IsRobotSend: false,
  Other: '',
  SendDateTime: new Date(1_700_000_000_000 + n * 60_000),
  Order: n,
  IsRevoke: false,
  CreateTime: new Date(1_700_000_000_000 + n * 60_000),
  Sequence: n,
})
const page = (from: number, count: number) => Array.from({ length: count }, (_, i) => rec(from - i))

describe('chat-record search', () => {
  it('counts the ranges in calendar months', () => {
    const now = new Date(2026, 4, 31, 12)
    expect(rangeOf(0, now).start).toEqual(new Date(2026, 1, 28, 12))
    expect(rangeOf(1, now).start).toEqual(new Date(2025, 10, 30, 12))
    expect(rangeOf(2, now).start).toEqual(new Date(2025, 4, 31, 12))
  })

  it('opens with page 0, starts a typed search at 1, pages on, and stops after a short page', async () => {
    const asked: SearchQuery[] = []
    const pages = [page(100, 20), page(100, 20), [...page(80, 19), rec(100, 'm100')]]
    const s = useRecordSearch('7', async (q) => (asked.push(q), pages.shift() ?? []))
    await s.search()
    s.state.keyword = '('
    await s.newSearch()
    await s.more()
    expect(asked.map((q) => [q.Index, q.Keyword, q.Count])).toEqual([[0, '', 20], [1, '(', 20], [2, '(', 20]])
    // Unique by MsgId, newest first; the repeated m100 is not added twice.
    expect(s.results.value.map((r) => r.Order)).toEqual([...Array(39)].map((_, i) => 100 - i))
    await s.more()
    await s.more()
    expect(asked).toHaveLength(4)
    expect(s.state.noMore).toBe(true)
  })

  it('sets no-more after exactly 20 results and an empty page', async () => {
    const pages = [page(50, 20), []]
    const s = useRecordSearch('7', async () => pages.shift() ?? [])
    await s.search()
    expect(s.state.noMore).toBe(false)
    await s.more()
    expect(s.state.noMore).toBe(true)
    expect(s.results.value).toHaveLength(20)
  })

  it('asks a failed page again instead of skipping it', async () => {
    const asked: number[] = []
    const answers: (MessageRecord[] | Error)[] = [page(100, 20), new Error('down'), page(80, 20)]
    const s = useRecordSearch('7', async (q) => {
      asked.push(q.Index)
      const a = answers.shift()!
      if (a instanceof Error) throw a
      return a
    })
    await s.search()
    expect(await s.more()).toBe(false)
    expect(s.state.loading).toBe(false)
    expect(await s.more()).toBe(true)
    expect(asked).toEqual([0, 1, 1])
    expect(s.results.value).toHaveLength(40)
  })

  it('loads on while the list stays at its oldest end: a page that moved nothing does not stall it', async () => {
    const asked: number[] = []
    // Page 1 only repeats what is shown; page 2 moves the list off the edge.
    const answers = [page(100, 20), page(100, 20), page(80, 20), page(60, 20)]
    const s = useRecordSearch('7', async (q) => (asked.push(q.Index), answers.shift() ?? []))
    await s.search()
    await s.moreWhile(async () => s.results.value.length < 40)
    expect(asked).toEqual([0, 1, 2])
    // Not at the edge: nothing is asked.
    await s.moreWhile(async () => false)
    expect(asked).toHaveLength(3)
  })

  it.each([
    ['stops at a failure', async () => Promise.reject(new Error('down')), 1],
    ['stops once no more results', async () => [] as MessageRecord[], 1],
    ['asks at most a bounded run of pages at once', async () => page(100, 20), MAX_PAGES_AT_ONCE],
  ])('at the oldest end it %s', async (_, answer, n) => {
    let asked = 0
    const s = useRecordSearch('7', async () => (asked++, answer()))
    await s.moreWhile(async () => true)
    expect(asked).toBe(n)
  })

  it('drops the answer of a search that a new keyword superseded', async () => {
    let release!: (v: MessageRecord[]) => void
    const first = new Promise<MessageRecord[]>((r) => (release = r))
    const answers = [first, Promise.resolve([rec(5)])]
    const s = useRecordSearch('7', () => answers.shift()!)
    const old = s.search()
    s.state.keyword = 'new'
    await s.newSearch()
    release(page(100, 20))
    await old
    expect(s.results.value.map((r) => r.Id)).toEqual(['5'])
    expect(s.state.loading).toBe(false)
  })
})

describe('chat-record context', () => {
  it('opens around the record, pages each end until it is short, and asks nothing more then', async () => {
    const asked: ContextQuery[] = []
    const answers = [
      [...page(110, 20)].reverse(), // around: 91..110
      [...page(90, 6)].reverse(), // older: short
      [...page(120, 10)].reverse(), // newer: full
    ]
    const c = useRecordContext('7', async (q) => (asked.push(q), answers.shift() ?? []))
    await c.open('100', new Date(0), new Date())
    await c.loadOlder()
    await c.loadOlder()
    await c.loadNewer()
    expect(asked.map((q) => [q.Direction, q.Count, q.MsgId])).toEqual([[2, 20, '100'], [0, 10, '91'], [1, 10, '110']])
    expect(c.state.olderDone).toBe(true)
    expect(c.state.newerDone).toBe(false)
    // 85..90 older, 91..110 around, 111..120 newer, oldest first.
    expect(c.records.value.map((r) => r.Order)).toEqual([...Array(36)].map((_, i) => 85 + i))
    c.close()
    expect(c.records.value).toEqual([])
  })
})
