// The three lists kept in order as sessions change, against a full stable
// sort of every held session after each event of seeded random sequences (a
// failure names its seed and event, and replays alike).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import mitt from 'mitt'
import type { ServerSession } from '@/server/api/types'
import type { ChatSession } from './chatSession'
import { provideSessionStoreDeps, useSessionStore } from './sessionStore'
import type { PullEvents } from './usePullUserSession'
import { fakeSessionHost, fakeSessionLink } from './testkit/fakeSessionHost'

// The machine is shared with builds: a slow turn must not fail a correct store.
vi.setConfig({ testTimeout: 60_000 })

const T0 = 1_700_000_000_000
const AGENT = '900'
const HUMAN = '呼叫人工'
const IDS = 40
const EVENTS = 300
let now = T0
let pull: { emitter: ReturnType<typeof mitt<PullEvents>>; start: () => void; stop: () => void }
let link: ReturnType<typeof fakeSessionLink>
// The page's frames, drawn when a test says so.
let frames: Map<number, FrameRequestCallback>
let frameIds = 0
const drawFrame = () => {
  const due = [...frames.values()]
  frames.clear()
  due.forEach((f) => f(0))
}

// mulberry32: small, seeded, the same on every machine.
function random(seed: number) {
  let a = seed >>> 0
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  return { int: (n: number) => Math.floor(next() * n), chance: (p: number) => next() < p }
}

// The order the lists must stand in, written out on its own: later time
// first (a session without a newest message counts its Order as that time),
// then greater Order; the stable sort keeps the order of entry for the rest.
const timeOf = (s: ChatSession) => {
  const order = Number.isFinite(s.Order) ? s.Order : 0
  const t = s.NewMessage ? s.NewMessage.SendTime.getTime() : order
  return Number.isFinite(t) ? t : 0
}
const byRecent = (a: ChatSession, b: ChatSession) => timeOf(b) - timeOf(a) || b.Order - a.Order
const byWait = (a: ChatSession, b: ChatSession) =>
  Number(b.UnreadType === HUMAN) - Number(a.UnreadType === HUMAN) || byRecent(a, b)
const ids = (list: readonly ChatSession[]) => list.map((s) => s.UserId)

beforeEach(() => {
  frames = new Map()
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => (frames.set(++frameIds, f), frameIds))
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
  setActivePinia(createPinia())
  now = T0
  link = fakeSessionLink()
  pull = { emitter: mitt<PullEvents>(), start: () => {}, stop: () => {} }
  const host = fakeSessionHost([])
  provideSessionStoreDeps(() => ({
    link: link as never,
    host,
    getSessions: async () => ({ Cursor: '', Sessions: [] }),
    createSession: async () => {
      throw new Error('not asked for: only held sessions are opened')
    },
    readTime: { readLastTime: async () => 0, saveLastTime: async () => {} },
    pull: pull as never,
    agentUserId: () => AGENT,
    nowMs: () => now,
    playMessageRemind: () => {},
    showFailure: () => {},
  }))
})

afterEach(() => {
  useSessionStore().dispose()
  provideSessionStoreDeps(undefined)
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

// Every event's host calls (a turn each, at most four in a row) have answered.
const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0))
}

describe('the lists kept in order', () => {
  it.each([1, 2, 3, 42, 20261217])('stand as a full stable sort after every event (seed %i)', async (seed) => {
    const r = random(seed)
    const store = useSessionStore()
    await store.initialize()
    // What a view reads: each must follow every change of its list.
    const seen = {
      recent: computed(() => ids(store.historySessions).join()),
      wait: computed(() => ids(store.waitSessions).join()),
      star: computed(() => ids(store.starSessions).join()),
      count: computed(() => store.waitSessions.length),
    }
    const entered: string[] = []
    const someId = () => String(1 + r.int(IDS))
    const time = () => T0 + r.int(6) * 1000
    const newMessage = () => ({ Message: 'm', SendTime: new Date(time()), MsgType: 1, ModelId: r.int(3) })
    const user = (id: string) => ({ Id: Number(id), HeadUrl: '', Nick: 'n' + id, UserName: '' })
    const robot = { Id: 1, Username: '', Nick: '', RobotType: 0, HeadUrl: '' }

    const events: [string, () => string[]][] = [
      ['message', () => {
        const id = someId()
        now += r.int(3) * 1000
        link.deliver({
          User: user(id), Robot: robot, MsgType: 1, Message: 'live', SendDateTime: time() / 1000,
          IsRobotSend: r.chance(0.3), Sequence: r.int(3), ModelId: 1, UnreadCount: r.int(3),
        } as never)
        return [id]
      }],
      ['unread type', () => {
        const id = someId()
        link.emitter.emit('recrivedUpdateUnreadMessageType', {
          UserId: Number(id), UnreadCount: r.int(4), Type: r.chance(0.5) ? HUMAN : 'other', Reason: '', MsgId: '',
        } as never)
        return [id]
      }],
      ['reception', () => {
        const id = someId()
        now += r.int(3) * 1000
        // Some customers arrive with no newest message: the lists mix both kinds.
        const withMessage = r.chance(0.5)
        link.emitter.emit('recrivedCsImReceptionUser', {
          UserId: Number(id), CsUserId: AGENT, UnreadCount: 1, UnreadType: r.chance(0.3) ? HUMAN : '', PushReason: '', PushMsgId: '',
          NewMessage: withMessage ? { Message: 'r', SendTime: time() / 1000, MsgType: 1, ModelId: 0 } : null,
          UserMessage: null, Robot: null, User: null,
        } as never)
        return [id]
      }],
      ['finish', () => {
        const id = someId()
        link.emitter.emit('recrivedFinishSession', { UserId: Number(id), CsImUserId: 1 } as never)
        return [id]
      }],
      ['star', () => {
        const id = someId()
        store.changeStar(store.getSession(id))
        return [id]
      }],
      ['open', () => {
        const id = someId()
        now += 1000
        if (store.getSession(id)) void store.createSession(id)
        return [id]
      }],
      ['poll', () => {
        // Up to 20, past the count a list moves one by one.
        const list: ServerSession[] = Array.from({ length: 1 + r.int(20) }, () => {
          const id = someId()
          return {
            User: user(id), Robot: robot, Order: now - r.int(5) * 1000, CsUserId: r.chance(0.3) ? AGENT : 0, UnreadCount: r.int(2),
            NewMessage: r.chance(0.8) ? newMessage() : undefined,
          } as ServerSession
        })
        pull.emitter.emit('receiveUserSession', list)
        return list.map((s) => String(s.User!.Id))
      }],
    ]

    for (let n = 0; n < EVENTS; n++) {
      const [name, run] = events[r.int(events.length)]
      const versionBefore = store.listsVersion
      const listsBefore = [seen.recent.value, seen.wait.value, seen.star.value]
      const named = run()
      await settle()
      const where = `seed ${seed}, event ${n} (${name})`
      // Entry order: the store adds a poll's new customers in the order the answer names them.
      const held = new Set(ids(store.sessions))
      entered.splice(0, entered.length, ...entered.filter((id) => held.has(id)))
      for (const id of named) if (held.has(id) && !entered.includes(id)) entered.push(id)
      expect(entered.length, where).toBe(held.size)

      const all = entered.map((id) => store.getSession(id)!)
      const want = {
        recent: ids([...all].sort(byRecent)),
        wait: ids(all.filter((s) => s.IsReception).sort(byWait)),
        star: ids(all.filter((s) => s.IsStar).sort((a, b) => b.Order - a.Order)),
      }
      expect(ids(store.historySessions), where).toEqual(want.recent)
      expect(ids(store.sessions), where).toEqual(want.recent)
      expect(ids(store.waitSessions), where).toEqual(want.wait)
      expect(ids(store.starSessions), where).toEqual(want.star)
      drawFrame()
      expect([seen.recent.value, seen.wait.value, seen.star.value, seen.count.value], where).toEqual([
        want.recent.join(), want.wait.join(), want.star.join(), want.wait.length,
      ])
      const moved = [want.recent.join(), want.wait.join(), want.star.join()].some((l, i) => l !== listsBefore[i])
      if (moved) expect(store.listsVersion, where).toBeGreaterThan(versionBefore)
    }
  })
})

describe('the lists tell their readers', () => {
  it('once a frame, however many changes it holds, while a read answers the lists as they stand; without frames, after a while', async () => {
    const store = useSessionStore()
    await store.initialize()
    drawFrame()
    // No timer runs unless told: the frame alone tells the readers.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const seen = computed(() => [ids(store.historySessions).join(), ids(store.waitSessions).join()])
    const before = seen.value
    const version = store.listsVersion
    const poll = (id: number, csUserId: number | string) =>
      pull.emitter.emit('receiveUserSession', [{
        User: { Id: id, HeadUrl: '', Nick: 'n', UserName: '' }, Robot: { Id: 1, Username: '', Nick: '', RobotType: 0, HeadUrl: '' },
        Order: now, CsUserId: csUserId, UnreadCount: 1, NewMessage: { Message: 'm', SendTime: new Date(now), MsgType: 1, ModelId: 1 },
      } as ServerSession])
    poll(7, AGENT)
    poll(8, 0)
    for (let i = 0; i < 6; i++) await vi.advanceTimersByTimeAsync(0)
    expect(ids(store.historySessions).sort()).toEqual(['7', '8'])
    expect(ids(store.waitSessions)).toEqual(['7'])
    expect([seen.value, store.listsVersion]).toEqual([before, version])
    drawFrame()
    expect([seen.value, store.listsVersion]).toEqual([[ids(store.historySessions).join(), '7'], version + 1])
    // A hidden page draws no frame: its readers are told all the same.
    poll(9, AGENT)
    await vi.advanceTimersByTimeAsync(250)
    expect([seen.value[1].split(',').sort(), store.listsVersion]).toEqual([['7', '9'], version + 2])
  })
})
