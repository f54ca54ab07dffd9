import { afterEach, describe, expect, it, vi } from 'vitest'
import type { UpdateNewMsg } from '@/bridges/userSessionStore'
import { createNewMsgWrites, NEW_MSG_WRITE_WINDOW_MS, NEW_MSG_WRITES_AT_ONCE } from './newMsgWrites'

const data = (userId: number, content: string): UpdateNewMsg => ({
  UserId: String(userId),
  NewMsgType: 1,
  NewMsgContent: content,
  NewMsgTime: 1_700_000_000_000,
  SessionOrder: 1,
  NewMsgModelId: '0',
})

// A host whose writes finish when the test says so.
function heldHost() {
  const pending: (() => void)[] = []
  const written: string[] = []
  let inFlight = 0
  let most = 0
  const write = (d: UpdateNewMsg) =>
    new Promise<void>((resolve) => {
      inFlight += 1
      most = Math.max(most, inFlight)
      pending.push(() => {
        inFlight -= 1
        written.push(`${d.UserId}:${d.NewMsgContent}`)
        resolve()
      })
    })
  return { write, pending, written, most: () => most, inFlight: () => inFlight }
}

// Lets the writes' promise chains move on.
const settle = () => new Promise((r) => setTimeout(r, 0))

describe('writes of the newest messages', () => {
  afterEach(() => vi.useRealTimers())

  it('a round of 50 customers keeps a few writes in flight, each customer written once with his newest', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const host = heldHost()
    const writes = createNewMsgWrites(host.write, (e) => {
      throw e
    })
    for (let round = 1; round <= 3; round++) for (let id = 1; id <= 50; id++) writes.put(data(id, `m${round}`))
    vi.advanceTimersByTime(NEW_MSG_WRITE_WINDOW_MS)
    vi.useRealTimers()
    while (host.written.length < 50) {
      expect(host.pending.length).toBeGreaterThan(0)
      host.pending.shift()!()
      await settle()
    }
    expect(host.most()).toBe(NEW_MSG_WRITES_AT_ONCE)
    expect(new Set(host.written)).toEqual(new Set(Array.from({ length: 50 }, (_, i) => `${i + 1}:m3`)))
    await settle()
    expect(host.inFlight()).toBe(0)
  })

  it('what arrives during a round is written after it, as the newest; the page going away writes all that waits at once', async () => {
    const host = heldHost()
    const writes = createNewMsgWrites(host.write, () => {}, 0)
    for (let id = 1; id <= 3; id++) writes.put(data(id, 'first'))
    await vi.waitFor(() => expect(host.pending.length).toBe(NEW_MSG_WRITES_AT_ONCE))
    for (let id = 1; id <= 5; id++) writes.put(data(id, 'second'))
    writes.flush()
    // The five newest go at once, beside the round under way.
    expect(host.inFlight()).toBe(NEW_MSG_WRITES_AT_ONCE + 5)
    while (host.pending.length > 0) {
      host.pending.shift()!()
      await settle()
    }
    // Each customer's last write is his newest; the third's older one, not sent yet, is never sent.
    const last = new Map(host.written.map((w) => w.split(':') as [string, string]))
    expect([...last.values()]).toEqual(['second', 'second', 'second', 'second', 'second'])
    expect(host.written).not.toContain('3:first')
  })
})
