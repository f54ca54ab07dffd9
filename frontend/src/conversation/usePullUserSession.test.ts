import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPullUserSession, POLL_INTERVAL_MS } from './usePullUserSession'
import { parseLastTime } from './useReadSessionTime'
import type { GetSessionsAnswer } from '@/server/api/customer'

describe('the 5-second poll', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('sends the first request at once, keeps one at a time, fills an empty cursor with now, keeps the cursor after a failure', async () => {
    const sent: string[] = []
    const answers: (GetSessionsAnswer | Error)[] = [
      { Cursor: '0', Sessions: [{ Order: 1, CsUserId: 0, UnreadCount: 0 }] },
      new Error('down'),
      { Cursor: '42', Sessions: [] },
    ]
    let settle: (() => void) | undefined
    const pull = createPullUserSession(
      (p, o) => {
        sent.push(p.CursorId)
        expect(o).toEqual({ ErrorMessageMode: 'none' })
        const a = answers.shift()!
        return new Promise((ok, fail) => (settle = () => (a instanceof Error ? fail(a) : ok(a))))
      },
      () => 1_700_000_000_123,
    )
    const raised: number[] = []
    pull.emitter.on('receiveUserSession', (l) => raised.push(l.length))
    pull.start()
    pull.start()
    // The first request leaves at once: the waiting list must not wait 5 s after sign-in.
    expect(sent).toEqual([''])
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    // A slow answer: no second request meanwhile.
    await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS)
    expect(sent).toEqual([''])
    settle!()
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1)
    expect(sent.length).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(sent).toEqual(['', '1700000000123'])
    settle!()
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(sent).toEqual(['', '1700000000123', '1700000000123'])
    settle!()
    await vi.advanceTimersByTimeAsync(0)
    expect([pull.cursor, raised]).toEqual(['42', [1]])
    pull.stop()
    await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS)
    expect(sent.length).toBe(3)
  })
})

describe('a first request handed over', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each<[string, () => Promise<GetSessionsAnswer>, number, string]>([
    ['its answer is the first poll\'s', async () => ({ Cursor: '77', Sessions: [{ Order: 1, CsUserId: 0, UnreadCount: 0 }] }), 1, '77'],
    ['its failure says nothing; the next poll sends the empty cursor', () => Promise.reject(new Error('down')), 0, ''],
  ])('%s', async (_, first, raisedCount, nextCursor) => {
    const sent: string[] = []
    const pull = createPullUserSession(async (p) => (sent.push(p.CursorId), { Cursor: '0', Sessions: [] }), () => 5)
    const raised: unknown[] = []
    pull.emitter.on('receiveUserSession', (l) => raised.push(l))
    pull.start(first())
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1)
    expect([sent, raised.length]).toEqual([[], raisedCount])
    await vi.advanceTimersByTimeAsync(1)
    expect(sent).toEqual([nextCursor])
    pull.stop()
  })
})

it.each([
  ['1700000000', 1700000000],
  ['1700000000\n', 1700000000],
  ['12abc', 12],
  ['abc', 0],
  ['', 0],
  [' 5', 0],
])('last read time %j reads %i', (text, n) => {
  expect(parseLastTime(text)).toBe(n)
})
