import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import mitt from 'mitt'
import type * as M from '@/server/proto/messages'
import type { ServerSession } from '@/server/api/types'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import { recentComesBefore, starComesBefore, waitComesBefore, type ChatSession, type SessionRow } from './chatSession'
import { provideSessionStoreDeps, useSessionStore } from './sessionStore'
import { createPullUserSession, type PullEvents } from './usePullUserSession'
import { fakeSessionHost, fakeSessionLink, type FakeSessionHost } from './testkit/fakeSessionHost'

// The machine is shared with builds: a slow turn must not fail a correct store.
vi.setConfig({ testTimeout: 20_000 })

const T0 = 1_700_000_000_000
const AGENT = '900'
let now = T0
let host: FakeSessionHost
let link: ReturnType<typeof fakeSessionLink>
let pull: ReturnType<typeof fakePull>
let pulls: { CursorId: string }[]
let pullAnswers: { Cursor: string; Sessions: ServerSession[] }[]
let savedTime: number | undefined
let shown: unknown[]
let pageHide: (() => void) | undefined

function fakePull() {
  return { emitter: mitt<PullEvents>(), start: vi.fn(), stop: vi.fn(), cursor: '' }
}

function row(id: number, over: Partial<SessionRow> = {}): SessionRow {
  return {
    Id: 0, UserId: String(id), UserHeadUrl: '', UserNick: 'n' + id, UserUserName: '', RobotId: '1', RobotUserName: '',
    RobotNick: '', RobotRobotType: 0, RobotHeadUrl: '', SessionOrder: id, NewMsgType: 1, NewMsgContent: 'm' + id,
    NewMsgTime: T0 - 1_000_000 + id, UpdateTime: 0, IsStar: false, StarTime: 0, CsimRelpyTime: 0, NewMsgModelId: '0',
    ...over,
  }
}

const user = (id: number) => ({ Id: id, HeadUrl: '', Nick: 'n' + id, UserName: '' })
const robot = { Id: 1, Username: '', Nick: '', RobotType: 0, HeadUrl: '' }
const serverSession = (id: number, over: Partial<ServerSession> = {}): ServerSession => ({
  User: user(id), Robot: robot, Order: T0, CsUserId: 0, UnreadCount: 0,
  NewMessage: { Message: 'polled' + id, SendTime: new Date(T0), MsgType: 1, ModelId: 5 }, ...over,
})
const message = (id: number, over: Partial<M.CsImReceiveUserMessage> = {}) =>
  ({
    User: user(id), Robot: robot, MsgType: 1, Message: 'live' + id, SendDateTime: T0 / 1000, IsRobotSend: false,
    Sequence: 0, ModelId: 77, UnreadCount: 1, ...over,
  }) as unknown as M.CsImReceiveUserMessage

async function startStore(stored: SessionRow[]) {
  host = fakeSessionHost(stored)
  const store = useSessionStore()
  await store.initialize()
  // A pull of thousands takes about a second alone, longer on a loaded machine.
  await vi.waitFor(() => expect(savedTime).toBeDefined(), { timeout: 10_000 })
  return store
}

beforeEach(() => {
  setActivePinia(createPinia())
  now = T0
  link = fakeSessionLink()
  pull = fakePull()
  pulls = []
  pullAnswers = []
  savedTime = undefined
  shown = []
  provideSessionStoreDeps(() => ({
    link: link as never,
    host,
    getSessions: async (p) => (pulls.push(p), pullAnswers.shift() ?? { Cursor: '', Sessions: [] }),
    createSession: async (id) => serverSession(Number(id)),
    readTime: { readLastTime: async () => 0, saveLastTime: async (t) => void (savedTime = t) },
    pull: pull as never,
    agentUserId: () => AGENT,
    nowMs: () => now,
    playMessageRemind: () => {},
    showFailure: (e) => shown.push(e),
    onPageHide: (fn) => ((pageHide = fn), () => (pageHide = undefined)),
  }))
})

afterEach(() => {
  useSessionStore().dispose()
  provideSessionStoreDeps(undefined)
})

const inOrder = (list: readonly ChatSession[], cmp: (a: ChatSession, b: ChatSession) => number) =>
  list.every((s, i) => i === 0 || cmp(list[i - 1], s) <= 0)

describe('start', () => {
  it('reads three local pages and the starred pages, pulls, and the lists stand in order', async () => {
    // 350 stored, written from id 350 to id 1: ids 301-350 lie beyond the three pages; 1-20 and 301-310 starred.
    const stored = Array.from({ length: 350 }, (_, i) =>
      row(i + 1, { IsStar: i < 20 || (i >= 300 && i < 310), StarTime: i, SessionOrder: (i * 7919) % 350 }),
    )
    stored.reverse() // the newest written last: ids 1..50 are the oldest rows
    pullAnswers = [{ Cursor: '123', Sessions: [serverSession(1000, { CsUserId: AGENT, UnreadCount: 3 })] }, { Cursor: '0', Sessions: [] }]
    const pullAnswers0 = pullAnswers[0]
    const store = await startStore(stored)
    expect(host.calls.slice(0, 8)).toEqual([
      'init_connect', 'clear_user', 'get_page_all 0', 'get_page_all 1', 'get_page_all 2', 'get_user_bystar 0', 'get_user_bystar 1',
      'get_recorded_byids',
    ])
    expect(pulls).toEqual([{ CursorId: '' }, { CursorId: '123' }])
    // 300 from the pages, the 10 starred beyond them, the pulled one.
    expect(store.sessions.length).toBe(311)
    expect(store.starSessions.length).toBe(30)
    expect(store.getSession('1000')!.IsStar).toBe(false)
    expect(host.rows.get('1000')).toBeDefined()
    expect(inOrder(store.historySessions, recentComesBefore)).toBe(true)
    expect(inOrder(store.starSessions, starComesBefore)).toBe(true)
    expect(inOrder(store.waitSessions, waitComesBefore)).toBe(true)
    expect(store.sessions.map((s) => s.UserId)).toEqual(store.historySessions.map((s) => s.UserId))
    expect(savedTime).toBe(now)
    // The first poll reads the pull's first request instead of sending it again.
    expect(pull.start).toHaveBeenCalledOnce()
    expect(await pull.start.mock.calls[0][0]).toBe(pullAnswers0)
    await store.initialize()
    expect(host.calls.filter((c) => c === 'init_connect').length).toBe(1)
  })
})

describe('start-up pull', () => {
  it.each([
    ['a failed request ends it without saving the read time, shown once', [new Error('down')], 0, [''], false, 0],
    ['a saved read time past the cursor ends it early', [{ Cursor: '100', Sessions: [serverSession(1)] }], 200, [''], true, 1],
    ['at most two requests', [{ Cursor: '5', Sessions: [serverSession(1)] }, { Cursor: '6', Sessions: [serverSession(2)] }], 0, ['', '5'], true, 2],
  ])('%s', async (_, answers, lastRead, cursors, saved, count) => {
    host = fakeSessionHost([])
    const deps = { getSessions: vi.fn(), readTime: { readLastTime: async () => lastRead, saveLastTime: vi.fn(async () => {}) } }
    answers.forEach((a) => deps.getSessions.mockImplementationOnce(async () => (a instanceof Error ? Promise.reject(a) : a)))
    deps.getSessions.mockResolvedValue({ Cursor: '7', Sessions: [serverSession(3)] })
    const base = {
      link: link as never, host, createSession: async () => serverSession(1), pull: pull as never, agentUserId: () => AGENT,
      nowMs: () => now, playMessageRemind: () => {}, showFailure: (e: unknown) => shown.push(e),
    }
    provideSessionStoreDeps(() => ({ ...base, ...deps }))
    const store = useSessionStore()
    await store.initialize()
    await vi.waitFor(() => expect(deps.getSessions).toHaveBeenCalledTimes(cursors.length))
    // Saving the read time is the pull's last step; a pull that must not save gets a moment to do wrong.
    if (saved) await vi.waitFor(() => expect(deps.readTime.saveLastTime).toHaveBeenCalledOnce())
    else await new Promise((r) => setTimeout(r, 20))
    expect(deps.getSessions.mock.calls.map((c) => c[0].CursorId)).toEqual(cursors)
    expect(deps.readTime.saveLastTime).toHaveBeenCalledTimes(saved ? 1 : 0)
    expect(store.sessions.length).toBe(count)
    // The first request is shown by the pull itself, the second by the HTTP layer.
    expect(deps.getSessions.mock.calls.map((c) => c[1])).toEqual(cursors.map((_, i) => (i === 0 ? { ErrorMessageMode: 'none' } : undefined)))
    expect(shown).toEqual(answers[0] instanceof Error ? [answers[0]] : [])
  })

  it('sends its first request before the host reads and reads it after them; a store that fails is reported and the pull goes on', async () => {
    let answer: (a: { Cursor: string; Sessions: ServerSession[] }) => void = () => {}
    let fail: (e: unknown) => void = () => {}
    const reported: unknown[] = []
    provideSessionStoreDeps(() => ({
      link: link as never, host, createSession: async () => serverSession(1), pull: pull as never, agentUserId: () => AGENT,
      nowMs: () => now, playMessageRemind: () => {}, showFailure: (e) => shown.push(e), reportStoreOpening: (o) => reported.push(o),
      readTime: { readLastTime: async () => 0, saveLastTime: async (t) => void (savedTime = t) },
      getSessions: (p) => {
        pulls.push(p)
        host.calls.push('GetSessions')
        return new Promise((ok, no) => ((answer = ok), (fail = no)))
      },
    }))
    host = fakeSessionHost([row(1)])
    // The answer comes before the host reads are done; its sessions wait for them.
    const read = host.getPageAll
    host.getPageAll = async (i) => (answer({ Cursor: '0', Sessions: [serverSession(2)] }), read(i))
    const store = useSessionStore()
    await store.initialize()
    expect(host.calls.slice(0, 3)).toEqual(['GetSessions', 'init_connect', 'clear_user'])
    expect(store.sessions.map((s) => s.UserId)).toEqual(['1'])
    await vi.waitFor(() => expect(savedTime).toBeDefined())
    expect(store.sessions.map((s) => s.UserId).sort()).toEqual(['1', '2'])
    expect(pulls).toEqual([{ CursorId: '' }])

    setActivePinia(createPinia())
    host = fakeSessionHost([])
    host.clearUser = async () => Promise.reject('disk full')
    await useSessionStore().initialize()
    expect(reported).toEqual([{ state: 'open' }, { state: 'unusable', error: 'disk full' }])
    const down = new Error('down')
    fail(down)
    await vi.waitFor(() => expect(shown).toEqual([down]))
  })

  it('reads what was recorded of thousands of pulled customers in one call and keeps their stars and reply times', async () => {
    // 2,000 stored; the pull names all of them and 500 more: 1,700 are stored but not in memory.
    const stored = Array.from({ length: 2000 }, (_, i) => row(i + 1, { IsStar: i % 100 === 99, StarTime: i, CsimRelpyTime: 1000 + i }))
    pullAnswers = [{ Cursor: '0', Sessions: Array.from({ length: 2500 }, (_, i) => serverSession(i + 1)) }]
    const store = await startStore(stored)
    const reads = host.calls.filter((c) => c.startsWith('get_') && !c.startsWith('get_page_all') && !c.startsWith('get_user_bystar'))
    expect(reads).toEqual(['get_recorded_byids'])
    expect(store.sessions.length).toBe(2500)
    const beyond = store.getSession('1000')!
    expect([beyond.IsStar, beyond.StarTime, beyond.CsimRelpyTime]).toEqual([true, 999, 1999])
    expect(host.rows.get('1000')!.CsimRelpyTime).toBe(1999)
    expect(store.getSession('2400')!.CsimRelpyTime).toBe(0)
  })
})

describe('new messages', () => {
  it('two quick first messages of a new customer make one row and one session', async () => {
    const store = await startStore([])
    link.deliver(message(5, { Message: 'first' }))
    link.deliver(message(5, { Message: 'second' }))
    await vi.waitFor(() => expect(host.rows.get('5')?.NewMsgContent).toBe('second'))
    expect(host.calls.filter((c) => c === 'updata_session').length).toBe(1)
    expect(host.calls.filter((c) => c === 'update_msg').length).toBe(1)
    expect(store.sessions.length).toBe(1)
    expect(store.getSession('5')!.NewMessage!.Message).toBe('second')
  })

  it('a burst of each customer is stored as one write of its newest message', async () => {
    const store = await startStore([row(1), row(2)])
    for (let i = 1; i <= 40; i++) {
      now += 1
      for (const id of [1, 2]) link.deliver(message(id, { Message: `m${id}-${i}` }))
    }
    expect(store.getSession('1')!.NewMessage!.Message).toBe('m1-40')
    expect(store.sessions.map((s) => s.UserId)).toEqual(['2', '1'])
    await vi.waitFor(() => expect(host.rows.get('2')?.NewMsgContent).toBe('m2-40'))
    expect(host.rows.get('1')).toMatchObject({ NewMsgContent: 'm1-40', SessionOrder: now })
    // Nothing else follows once the window is over.
    await new Promise((r) => setTimeout(r, 300))
    expect(host.calls.filter((c) => c === 'update_msg').length).toBe(2)
  })

  it('a run of live messages moves the lists once; a new customer in it gets his session as well', async () => {
    const store = await startStore([row(1), row(2), row(3)])
    // However the lists tell their readers, they are done with the start.
    await new Promise((r) => setTimeout(r, 300))
    const version = store.listsVersion
    link.deliver(...Array.from({ length: 60 }, (_, i) => message((i % 2) + 1, { Message: `m${i}`, Sequence: i })))
    expect(store.historySessions.map((s) => s.UserId)).toEqual(['2', '1', '3'])
    expect([store.getSession('1')!.NewMessage!.Message, store.getSession('2')!.NewMessage!.Message]).toEqual(['m58', 'm59'])
    await vi.waitFor(() => expect(store.listsVersion).toBeGreaterThan(version))
    await new Promise((r) => setTimeout(r, 300))
    expect(store.listsVersion - version).toBe(1)
    link.deliver(message(7, { Message: 'newcomer', Sequence: 100 }), message(1, { Message: 'after him', Sequence: 80 }))
    await vi.waitFor(() => expect(store.getSession('7')?.NewMessage?.Message).toBe('newcomer'))
    expect(store.historySessions.map((s) => s.UserId)).toEqual(['7', '1', '2', '3'])
  })

  it('a message that comes while a write is under way is written after it, as the newest', async () => {
    await startStore([row(1)])
    const write = host.updateMsg
    let release = () => {}
    const held = new Promise<void>((r) => (release = r))
    const started: string[] = []
    host.updateMsg = async (d) => (started.push(d.NewMsgContent), await held, write(d))
    link.deliver(message(1, { Message: 'first' }))
    await vi.waitFor(() => expect(started).toEqual(['first']))
    link.deliver(message(1, { Message: 'second' }))
    link.deliver(message(1, { Message: 'third' }))
    // The second write waits for the first, however long that takes.
    await new Promise((r) => setTimeout(r, 300))
    expect(started).toEqual(['first'])
    release()
    await vi.waitFor(() => expect(host.rows.get('1')?.NewMsgContent).toBe('third'))
    expect(started).toEqual(['first', 'third'])
  })

  it('the newest messages still waiting are written when the page goes away', async () => {
    await startStore([row(1), row(2)])
    link.deliver(message(1, { Message: 'a' }))
    link.deliver(message(2, { Message: 'b' }))
    link.deliver(message(1, { Message: 'c' }))
    expect(host.calls).not.toContain('update_msg')
    pageHide!()
    expect(host.calls.filter((c) => c === 'update_msg').length).toBe(2)
    await vi.waitFor(() => expect([host.rows.get('1')?.NewMsgContent, host.rows.get('2')?.NewMsgContent]).toEqual(['c', 'b']))
    await new Promise((r) => setTimeout(r, 300))
    expect(host.calls.filter((c) => c === 'update_msg').length).toBe(2)
  })

  it('a first message whose insert loses to another writer uses the row that writer stored', async () => {
    const store = await startStore([])
    const insert = host.updataSession
    // The batch's row lands between the insert's lookup and its write.
    host.updataSession = (r) => {
      const p = insert(r)
      host.rows.set(r.UserId, { ...r, Id: 50, NewMsgContent: 'by the batch', UpdateTime: 1 })
      return p
    }
    link.deliver(message(6, { Message: 'hello' }))
    await vi.waitFor(() => expect(host.rows.get('6')?.NewMsgContent).toBe('hello'))
    expect(host.calls).toContain('update_msg')
    expect(store.getSession('6')!.NewMessage!.Message).toBe('hello')
  })

  it('a stored customer who is not in memory keeps his star and reply time', async () => {
    const stored = Array.from({ length: 301 }, (_, i) => row(i + 1))
    stored[0] = row(1, { IsStar: false, CsimRelpyTime: 1234, StarTime: 9 })
    const store = await startStore(stored)
    expect(store.getSession('1')).toBeUndefined()
    link.deliver(message(1))
    await vi.waitFor(() => expect(host.rows.get('1')!.NewMsgContent).toBe('live1'))
    expect(store.getSession('1')!.CsimRelpyTime).toBe(1234)
    expect(host.rows.get('1')).toMatchObject({ CsimRelpyTime: 1234, StarTime: 9, NewMsgContent: 'live1' })
    expect(host.calls).not.toContain('updata_session')
  })

  it('createSession for a stored customer not in memory keeps his star and reply time', async () => {
    const store = await startStore(Array.from({ length: 301 }, (_, i) => row(i + 1)))
    // Row 1 lies beyond the pages read at start; starred since (as a trimmed session would be).
    Object.assign(host.rows.get('1')!, { IsStar: true, StarTime: 9, CsimRelpyTime: 1234 })
    expect(store.getSession('1')).toBeUndefined()
    now += 5
    const made = await store.createSession('1')
    expect([made!.IsStar, made!.StarTime, made!.CsimRelpyTime, made!.Order]).toEqual([true, 9, 1234, now])
    expect(host.rows.get('1')).toMatchObject({ IsStar: true, StarTime: 9, CsimRelpyTime: 1234, SessionOrder: now })
    now += 5
    expect(await store.createSession('1')).toBe(made)
    expect(made!.Order).toBe(now)
  })
})

describe('poll merge', () => {
  it('changes only the newest message, keeps reply times, takes receptions and survives a repeated id', async () => {
    const store = await startStore([row(1, { CsimRelpyTime: 555 }), row(2)])
    const kept = store.getSession('2')!.NewMessage
    const same = { Message: kept!.Message, SendTime: kept!.SendTime, MsgType: 1, ModelId: '0' }
    pull.emitter.emit('receiveUserSession', [
      serverSession(1, { CsUserId: AGENT, UnreadCount: 4 }),
      serverSession(2, { NewMessage: { ...same, ModelId: 0 } }),
      serverSession(3, { NewMessage: { Message: 'a', SendTime: new Date(T0), MsgType: 1, ModelId: 1 } }),
      serverSession(3, { NewMessage: { Message: 'b', SendTime: new Date(T0), MsgType: 1, ModelId: 2 } }),
    ])
    await vi.waitFor(() => expect(host.rows.get('3')).toBeDefined())
    const s1 = store.getSession('1')!
    expect([s1.NewMessage!.Message, s1.IsReception, s1.UnreadCount, s1.CsimRelpyTime]).toEqual(['polled1', true, 4, 555])
    expect(store.getSession('2')!.NewMessage).toBe(kept)
    expect(store.getSession('3')!.NewMessage!.Message).toBe('b')
    expect(host.rows.get('1')!.CsimRelpyTime).toBe(555)
    expect(host.rows.get('3')!.NewMsgContent).toBe('b')
    expect(store.waitSessions.map((s) => s.UserId)).toEqual(['1'])
  })

  it('an answer of known sessions sends its batch before the sessions change; a failed write is reported, the merge stands', async () => {
    const store = await startStore([row(1, { IsStar: true, StarTime: 42, CsimRelpyTime: 555 }), row(2)])
    const failures = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const sent: { marks: unknown[]; shown: string[] }[] = []
    host.updataBatch = async (models) => {
      sent.push({
        marks: models.map((m) => [m.UserId, m.IsStar, m.StarTime, m.CsimRelpyTime, m.NewMsgContent]),
        shown: ['1', '2'].map((id) => store.getSession(id)!.NewMessage!.Message),
      })
      throw new Error('disk full')
    }
    pull.emitter.emit('receiveUserSession', [serverSession(1), serverSession(2)])
    await vi.waitFor(() => expect(failures.mock.calls.map((c) => c[0])).toEqual(['poll merge']))
    failures.mockRestore()
    expect(sent).toEqual([
      {
        marks: [['1', true, 42, 555, 'polled1'], ['2', false, 0, 0, 'polled2']],
        shown: ['m1', 'm2'],
      },
    ])
    expect(['1', '2'].map((id) => store.getSession(id)!.NewMessage!.Message)).toEqual(['polled1', 'polled2'])
  })

  it('asks the host only about the customers it does not hold: a stored one keeps his star and reply time', async () => {
    const store = await startStore(Array.from({ length: 301 }, (_, i) => row(i + 1)))
    // Row 1 lies beyond the pages read at start; starred since (as a trimmed session would be).
    Object.assign(host.rows.get('1')!, { IsStar: true, StarTime: 9, CsimRelpyTime: 1234 })
    expect(store.getSession('1')).toBeUndefined()
    const asked: string[][] = []
    const read = host.getRecordedByIds
    host.getRecordedByIds = (ids) => (asked.push([...ids]), read(ids))
    pull.emitter.emit('receiveUserSession', [serverSession(2), serverSession(1), serverSession(3)])
    await vi.waitFor(() => expect(store.getSession('1')).toBeDefined())
    const s1 = store.getSession('1')!
    expect([s1.IsStar, s1.StarTime, s1.CsimRelpyTime, s1.NewMessage!.Message]).toEqual([true, 9, 1234, 'polled1'])
    await vi.waitFor(() => expect(host.rows.get('1')!.UpdateTime).toBeGreaterThan(host.rows.get('301')!.UpdateTime))
    expect(host.rows.get('1')).toMatchObject({ IsStar: true, StarTime: 9, CsimRelpyTime: 1234 })
    // Now every customer named is held: nothing to ask.
    const again = { Message: 'again', SendTime: new Date(T0), MsgType: 1, ModelId: 6 }
    pull.emitter.emit('receiveUserSession', [serverSession(1), serverSession(2, { NewMessage: again })])
    await vi.waitFor(() => expect(store.getSession('2')!.NewMessage!.Message).toBe('again'))
    expect(asked).toEqual([['1']])
  })
})

describe('poll merge redraw', () => {
  it('a newer message of a known session moves it up the recent list already computed', async () => {
    const store = await startStore([row(1), row(2)])
    expect(store.historySessions.map((s) => s.UserId)).toEqual(['2', '1'])
    const newer = { Message: 'newer', SendTime: new Date(T0 + 5), MsgType: 1, ModelId: 9 }
    pull.emitter.emit('receiveUserSession', [serverSession(1, { NewMessage: newer })])
    await vi.waitFor(() => expect(store.getSession('1')!.NewMessage!.Message).toBe('newer'))
    expect(store.historySessions.map((s) => s.UserId)).toEqual(['1', '2'])
  })
})

describe('the first answer read by the pull and the first poll', () => {
  type Batch = { rows: SessionRow[]; pulls: number; saved: boolean }
  let batches: Batch[]
  let hold: Promise<void> | undefined
  beforeEach(() => void (hold = undefined))

  // Row 1 is stored beyond the pages read at start, row 2 is in memory and starred, 3 and 4 are new (3 twice).
  const storedRows = () => [
    row(1, { CsimRelpyTime: 777 }),
    ...Array.from({ length: 300 }, (_, i) => row(100 + i)),
    row(2, { IsStar: true, StarTime: 42, CsimRelpyTime: 555 }),
  ]
  const firstAnswer = (cursor: string) => ({
    Cursor: cursor,
    Sessions: [serverSession(1), serverSession(2), serverSession(3), serverSession(3), serverSession(4, { CsUserId: AGENT, UnreadCount: 2 })],
  })
  const marks = (r: SessionRow) => [r.UserId, r.IsStar, r.StarTime, r.CsimRelpyTime, r.NewMsgContent]
  const merged = [
    ['1', false, 0, 777, 'polled1'],
    ['2', true, 42, 555, 'polled2'],
    ['3', false, 0, 0, 'polled3'],
    ['4', false, 0, 0, 'polled4'],
  ]

  /** A start whose poll is the real one; `handOver` false: the first poll sends its own request, answered alike. */
  async function start(
    handOver: boolean,
    answers: { Cursor: string; Sessions: ServerSession[] }[],
    failFirstBatch = false,
    change: (h: FakeSessionHost) => void = () => {},
  ) {
    batches = []
    host = fakeSessionHost(storedRows())
    change(host)
    const write = host.updataBatch
    host.updataBatch = async (models) => {
      batches.push({ rows: models.map((m) => ({ ...m })), pulls: pulls.length, saved: savedTime !== undefined })
      await hold
      if (failFirstBatch && batches.length === 1) throw new Error('disk full')
      return write(models)
    }
    pullAnswers = answers
    const getSessions = async (p: { CursorId: string }) => (pulls.push(p), pullAnswers.shift() ?? { Cursor: '', Sessions: [] })
    const poll = createPullUserSession(getSessions, () => now)
    const real = { emitter: poll.emitter, stop: poll.stop, start: handOver ? poll.start : () => poll.start(), cursor: '' }
    provideSessionStoreDeps(() => ({
      link: link as never, host, getSessions, createSession: async (id) => serverSession(Number(id)),
      readTime: { readLastTime: async () => 0, saveLastTime: async (t) => void (savedTime = t) },
      pull: real as never, agentUserId: () => AGENT, nowMs: () => now, playMessageRemind: () => {}, showFailure: (e) => shown.push(e),
    }))
    const store = useSessionStore()
    await store.initialize()
    return store
  }

  it.each([
    ['a shared answer is stored once, with what the merge keeps', true, 1],
    ['a poll that sent its own request stores its answer on its own', false, 2],
  ])('%s', async (_, handOver, count) => {
    const answers = [firstAnswer('0')]
    if (!handOver) answers.push(firstAnswer('0'))
    const store = await start(handOver, answers)
    await vi.waitFor(() => expect(savedTime).toBeDefined())
    await vi.waitFor(() => expect(batches).toHaveLength(count))
    for (const b of batches) expect(b.rows.map(marks)).toEqual(merged)
    expect(pulls).toHaveLength(count)
    // A stored row keeps all but its reply time in a batch.
    const stored = merged.map((m, i) => (i < 2 ? [...m.slice(0, 4), 'm' + m[0]] : m))
    expect(merged.map(([id]) => marks(host.rows.get(id as string)!))).toEqual(stored)
    expect(store.sessions.filter((s) => ['1', '2', '3', '4'].includes(s.UserId))).toHaveLength(4)
    expect(store.waitSessions.map((s) => [s.UserId, s.UnreadCount])).toEqual([['4', 2]])
    expect(store.getSession('1')!.CsimRelpyTime).toBe(777)
  })

  it('a failed shared batch ends the pull as its own failure would: no second page, no read time', async () => {
    const failures = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = await start(true, [firstAnswer('5'), { Cursor: '0', Sessions: [serverSession(9)] }], true)
    await vi.waitFor(() => expect(failures.mock.calls.map((c) => c[0]).sort()).toEqual(['poll merge', 'start-up pull of sessions']))
    await new Promise((r) => setTimeout(r, 20))
    failures.mockRestore()
    expect(batches).toHaveLength(1)
    expect(pulls).toEqual([{ CursorId: '' }])
    expect(savedTime).toBeUndefined()
    expect(host.rows.get('3')).toBeUndefined()
    // The merge listed the new sessions before its batch, as it does for any answer.
    expect(store.getSession('3')).toBeDefined()
    expect(store.waitSessions.map((s) => s.UserId)).toEqual(['4'])
  })

  it('a merge of the shared answer that ends before its batch leaves the write to the pull', async () => {
    const failures = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = await start(true, [firstAnswer('0')], false, (h) => {
      const read = h.getRecordedByIds
      let first = true
      h.getRecordedByIds = (ids) => (first ? ((first = false), Promise.reject(new Error('busy'))) : read(ids))
    })
    await vi.waitFor(() => expect(savedTime).toBeDefined())
    expect(failures.mock.calls.map((c) => c[0])).toEqual(['poll merge'])
    failures.mockRestore()
    expect(batches.map((b) => b.rows.map(marks))).toEqual([merged])
    expect(['1', '2', '3', '4'].map((id) => store.getSession(id)?.UserId)).toEqual(['1', '2', '3', '4'])
  })

  it('the pull moves to its second page and saves the read time only once the shared batch is written', async () => {
    let release: () => void = () => {}
    hold = new Promise((r) => (release = r))
    const store = await start(true, [firstAnswer('5'), { Cursor: '0', Sessions: [serverSession(9)] }])
    await vi.waitFor(() => expect(batches).toHaveLength(1))
    await new Promise((r) => setTimeout(r, 20))
    expect(pulls).toEqual([{ CursorId: '' }])
    expect(savedTime).toBeUndefined()
    release()
    hold = undefined
    await vi.waitFor(() => expect(savedTime).toBeDefined())
    expect(pulls).toEqual([{ CursorId: '' }, { CursorId: '5' }])
    expect(batches.map((b) => [b.rows.map((r) => r.UserId), b.pulls, b.saved])).toEqual([
      [['1', '2', '3', '4'], 1, false],
      [['9'], 2, false],
    ])
    expect(store.getSession('9')).toBeDefined()
  })
})

describe('poll merge order', () => {
  it('adds the new sessions to the lists before it sends their batch, and stores each one once', async () => {
    const store = await startStore([row(1)])
    const batches: { ids: string[]; listed: string[] }[] = []
    const write = host.updataBatch
    host.updataBatch = (models) => {
      batches.push({ ids: models.map((m) => m.UserId), listed: store.historySessions.map((s) => s.UserId) })
      return write(models)
    }
    pull.emitter.emit('receiveUserSession', [serverSession(1), serverSession(2), serverSession(3)])
    await vi.waitFor(() => expect(host.rows.get('3')).toBeDefined())
    expect(batches).toHaveLength(1)
    expect(batches[0].ids).toEqual(['1', '2', '3'])
    expect([...batches[0].listed].sort()).toEqual(['1', '2', '3'])
  })
})

describe('trim', () => {
  it('drops the oldest eligible sessions once a minute, never the open one', async () => {
    const stored = Array.from({ length: 300 }, (_, i) => row(i + 1, { NewMsgTime: T0 - 10_000 + i }))
    const store = await startStore(stored)
    pull.emitter.emit('receiveUserSession', Array.from({ length: 300 }, (_, i) =>
      serverSession(1001 + i, { NewMessage: { Message: '', SendTime: new Date(T0 - 20_000 + i), MsgType: 1, ModelId: 0 } }),
    ))
    await vi.waitFor(() => expect(store.sessions.length).toBe(600))
    const oldest = store.historySessions[599]
    store.selectSession(oldest)
    store.historySessions.slice(0, 50).forEach((s) => (s.IsReception = true))
    now = T0 + 60_000
    link.deliver(message(1))
    await vi.waitFor(() => expect(store.sessions.length).toBeLessThan(600))
    expect(store.sessions.length).toBe(500)
    expect(store.getSession(oldest.UserId)).toBe(oldest)
    link.deliver(message(2))
    await vi.waitFor(() => expect(host.calls.filter((c) => c === 'update_msg').length).toBe(2))
    expect(store.sessions.length).toBe(500)
  })
})

describe('timers', () => {
  afterEach(() => vi.useRealTimers())

  it('refreshes the silence of waiting sessions every 5 s and the selection\'s subscription every 60 s', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const store = await startStore([row(1, { CsimRelpyTime: T0 / 1000 })])
    const s = store.getSession('1')!
    s.receptionSession({ UserId: 1, CsUserId: AGENT, UnreadCount: 0, UnreadType: '', PushReason: '', PushMsgId: '' } as never)
    s.UserSendMsgTime = T0 / 1000 - 10
    store.selectSession(s)
    link.sent.length = 0
    now = T0 + 30_000
    expect(s.HowlongNoRelpy).toBe(0)
    vi.advanceTimersByTime(5_000)
    expect(s.HowlongNoRelpy).toBe(30)
    vi.advanceTimersByTime(55_000)
    expect(link.sent).toEqual([{ cmd: 'SubscribeReceiveNewMsg', value: { UserIds: ['1'] } }])
    store.dispose()
    vi.advanceTimersByTime(120_000)
    expect(link.sent.length).toBe(1)
  })
})

describe('session records', () => {
  it("a view of a session follows its own fields; a removed one leaves every list and the selection", async () => {
    const store = await startStore([row(1), row(2, { IsStar: true })])
    const s = store.getSession('1')!
    const view = computed(() => [s.UnreadCount, s.IsStar, s.NewMessage?.Message, s.Robot.Id].join(' '))
    expect(view.value).toBe('0 false m1 1')
    s.receiveUserMessage(message(1, { Message: 'again', UnreadCount: 3, Robot: { ...robot, Id: 4 } as never }))
    expect(view.value).toBe('3 false again 4')
    store.setStar(s)
    expect(view.value).toBe('3 true again 4')
    expect(store.starSessions.map((x) => x.UserId).sort()).toEqual(['1', '2'])
    store.selectSession(s)
    expect(view.value).toBe('0 true again 4')
    await store.removeSession('1')
    expect(store.currentSelectSession).toBeUndefined()
    for (const list of [store.sessions, store.historySessions, store.starSessions]) expect(list.map((x) => x.UserId)).toEqual(['2'])
    expect(host.rows.has('1')).toBe(false)
  })
})

describe('selection and the waiting list', () => {
  it('selects once, leaves, raises the event and subscribes', async () => {
    const store = await startStore([row(1), row(2)])
    const seen: (string | undefined)[] = []
    const on = (s: ChatSession | undefined) => seen.push(s?.UserId)
    globalEvent.on('selectSession', on)
    const a = store.getSession('1')!
    store.selectSession(a)
    store.selectSession(a)
    store.selectSession(undefined)
    globalEvent.off('selectSession', on)
    expect(seen).toEqual(['1', undefined])
    expect(link.sent).toEqual([
      { cmd: 'SelectSession', value: { UserId: '1' } },
      { cmd: 'SubscribeReceiveNewMsg', value: { UserIds: ['1'] } },
      { cmd: 'LeaveSession', value: { UserId: '1' } },
    ])
    expect([a.IsSelected, store.currentSelectSession]).toEqual([false, undefined])
  })

  it('receptions fill the waiting list; an index past its end selects the last', async () => {
    const store = await startStore([row(1), row(2), row(3)])
    const push = (id: number, t: number) =>
      ({ UserId: id, CsUserId: AGENT, UnreadCount: 1, UnreadType: '', PushReason: '', PushMsgId: '', NewMessage: { Message: '', SendTime: t, MsgType: 1, ModelId: 0 }, UserMessage: null, Robot: null, User: null }) as unknown as M.ReceiveCsImReceptionUserData
    link.emitter.emit('recrivedPushCsImReceptionUser', { ClientId: '', Datas: [push(1, 3), push(2, 2), push(7, 1)] })
    await vi.waitFor(() => expect(store.waitSessions.length).toBe(3))
    expect(store.waitSessions.map((s) => s.UserId)).toEqual(['1', '2', '7'])
    store.nextWaitSessionByIndex(5)
    expect(store.currentSelectSession!.UserId).toBe('7')
    expect(store.getWaitSessionIndex('2')).toBe(1)
    link.emitterImCommonNotice.emit('recrivedUserReceptionCsUserInfo', { UserId: 7, CsUserId: 0 })
    expect(store.getSession('7')!.ReceptionCsUserId).toBeUndefined()
    link.emitter.emit('recrivedFinishSession', { UserId: 7, CsImUserId: 1 } as never)
    expect(store.isIsReception('7')).toBe(false)
    // Made from the push, never stored: starring it stores its row with the star.
    store.setStar(store.getSession('7'))
    await vi.waitFor(() => expect(host.rows.get('7')?.IsStar).toBe(true))
    store.changeStar(store.getSession('2'))
    await vi.waitFor(() => expect(host.rows.get('2')?.IsStar).toBe(true))
    expect(store.starSessions.map((s) => s.UserId)).toEqual(['7', '2'])
  })

  it('a finished session of a customer not in the list removes his row and tells the server', async () => {
    const stored = Array.from({ length: 301 }, (_, i) => row(i + 1))
    await startStore(stored)
    link.emitter.emit('recrivedFinishSession', { UserId: 1, CsImUserId: 1 } as never)
    await vi.waitFor(() => expect(link.sent.map((s) => s.cmd)).toContain('RemoveUserSession'))
    expect(host.rows.has('1')).toBe(false)
    expect(link.sent.at(-1)).toEqual({ cmd: 'RemoveUserSession', value: { RequestId: '', UserId: '1' } })
  })
})
