// The session store when its database cannot be used, and the customer ids
// that name nobody: the store's real roads (start, live messages,
// receptions, the poll, the start-up pull, CreateSession) with a fake host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import mitt from 'mitt'
import type * as M from '@/server/proto/messages'
import type { ServerSession } from '@/server/api/types'
import { provideSessionStoreDeps, useSessionStore } from './sessionStore'
import type { PullEvents } from './usePullUserSession'
import { isDamageText, storeOpeningText, type StoreOpening } from './sessionDatabase'
import { fakeSessionHost, fakeSessionLink, type FakeSessionHost } from './testkit/fakeSessionHost'

vi.setConfig({ testTimeout: 20_000 })

const T0 = 1_700_000_000_000
const AGENT = '900'
const NOT_A_DATABASE = 'Execution Error: file is not a database'

let host: FakeSessionHost
let link: ReturnType<typeof fakeSessionLink>
let pull: { emitter: ReturnType<typeof mitt<PullEvents>>; start: () => void; stop: () => void }
let pullAnswers: { Cursor: string; Sessions: ServerSession[] }[]
let created: (id: string) => ServerSession
let reported: StoreOpening[]
let setAside: string[]
let saved: boolean

const user = (id: number | string) => ({ Id: id, HeadUrl: '', Nick: 'n' + id, UserName: '' })
const robot = { Id: 1, Username: '', Nick: '', RobotType: 0, HeadUrl: '' }
const serverSession = (id: number | string, over: Partial<ServerSession> = {}): ServerSession =>
  ({
    User: user(id), Robot: robot, Order: T0, CsUserId: AGENT, UnreadCount: 1,
    NewMessage: { Message: 'polled' + id, SendTime: new Date(T0), MsgType: 1, ModelId: 5 }, ...over,
  }) as ServerSession
const message = (id: number | string) =>
  ({
    User: user(id), Robot: robot, MsgType: 1, Message: 'live' + id, SendDateTime: T0 / 1000, IsRobotSend: false,
    Sequence: 0, ModelId: 77, UnreadCount: 1,
  }) as unknown as M.CsImReceiveUserMessage
const reception = (id: number | string) =>
  ({
    UserId: id, CsUserId: AGENT, UnreadCount: 1, UnreadType: '', PushReason: '', PushMsgId: '',
    NewMessage: { Message: '', SendTime: 1, MsgType: 1, ModelId: 0 }, UserMessage: null, Robot: null, User: null,
  }) as unknown as M.ReceiveCsImReceptionUserData
async function startStore() {
  const store = useSessionStore()
  await store.initialize()
  await vi.waitFor(() => expect(saved).toBe(true))
  return store
}

beforeEach(() => {
  setActivePinia(createPinia())
  host = fakeSessionHost([])
  link = fakeSessionLink()
  pull = { emitter: mitt<PullEvents>(), start: () => {}, stop: () => {} }
  pullAnswers = []
  created = (id) => serverSession(id)
  reported = []
  setAside = []
  saved = false
  provideSessionStoreDeps(base)
})

function base() {
  return {
    link: link as never,
    host,
    getSessions: async () => pullAnswers.shift() ?? { Cursor: '', Sessions: [] },
    createSession: async (id: string) => created(id),
    readTime: { readLastTime: async () => 0, saveLastTime: async () => void (saved = true) },
    pull: pull as never,
    agentUserId: () => AGENT,
    nowMs: () => T0,
    playMessageRemind: () => {},
    showFailure: () => {},
    reportStoreOpening: (o: StoreOpening) => void reported.push(o),
  }
}

afterEach(() => {
  useSessionStore().dispose()
  provideSessionStoreDeps(undefined)
})

/** Makes `command` of the fake host fail with `error` until the file is set aside. */
function failUntilSetAside(command: 'init_connect' | 'clear_user', error: string) {
  let failing = true
  provideSessionStoreDeps(() => ({
    ...base(),
    databaseFiles: { setAside: async () => ((failing = false), setAside.push('aside'), '/d/42/sessionv3.damaged-20261217-153000.db') },
  }))
  const open = host.init_connect
  const clear = host.clearUser
  const fail = (name: string) => {
    if (failing && name === command) throw new Error(error)
  }
  host.init_connect = async (again) => (await open(again), fail('init_connect'))
  host.clearUser = async () => (await clear(), fail('clear_user'), null)
}

describe('a session database that cannot be used', () => {
  // [case, the failing command, its error, set aside]
  it.each([
    ['a file that is not a database is set aside and a new one opened', 'init_connect', NOT_A_DATABASE, true],
    ['a malformed file found by the first read, likewise', 'clear_user', 'Execution Error: database disk image is malformed', true],
    ['a locked file is reported and left as it is', 'init_connect', 'Execution Error: database is locked', false],
    ['a file without its table is reported and left as it is', 'clear_user', 'Execution Error: no such table: user_session', false],
  ] as const)('%s', async (_, command, error, aside) => {
    failUntilSetAside(command, error)
    pullAnswers = [{ Cursor: '0', Sessions: [serverSession(7)] }]
    const store = await startStore()
    expect(setAside).toEqual(aside ? ['aside'] : [])
    expect(reported).toEqual([
      aside ? { state: 'setAside', error, aside: '/d/42/sessionv3.damaged-20261217-153000.db' } : { state: 'unusable', error },
    ])
    // The pulled customer is listed either way; stored only in a new file.
    expect(store.getSession('7')?.NewMessage?.Message).toBe('polled7')
    expect(host.rows.has('7')).toBe(aside)
    const callsAfterStart = host.calls.length

    // The link, the poll and the star work; without a file nothing reaches the host.
    link.deliver(message(5))
    await vi.waitFor(() => expect(store.getSession('5')?.NewMessage?.Message).toBe('live5'))
    pull.emitter.emit('receiveUserSession', [serverSession(8)])
    await vi.waitFor(() => expect(store.getSession('8')).toBeDefined())
    store.setStar(store.getSession('8'))
    store.getSession('7')!.setCsimRelpyTime()
    link.emitter.emit('recrivedCsImReceptionUser', reception(9))
    await vi.waitFor(() => expect(store.getSession('9')?.IsReception).toBe(true))
    expect(await store.createSession('10')).toBeDefined()
    await new Promise((r) => setTimeout(r, 10))
    expect(store.starSessions.map((s) => s.UserId)).toEqual(['8'])
    if (aside) {
      expect([...host.rows.keys()].sort()).toEqual(['10', '5', '7', '8'])
      expect(host.rows.get('8')!.IsStar).toBe(true)
    } else {
      expect(host.calls.length).toBe(callsAfterStart)
      expect(host.rows.size).toBe(0)
    }
  })

  it('a damaged file that cannot be set aside is reported with both reasons and the store stays quiet', async () => {
    provideSessionStoreDeps(() => ({
      ...base(),
      databaseFiles: { setAside: async () => Promise.reject(new Error('File exists (os error 17)')) },
    }))
    host.init_connect = async () => Promise.reject(NOT_A_DATABASE)
    const store = await startStore()
    expect(reported).toEqual([{ state: 'unusable', error: `${NOT_A_DATABASE}（未能另存：File exists (os error 17)）` }])
    link.deliver(message(5))
    await vi.waitFor(() => expect(store.getSession('5')).toBeDefined())
    expect(host.calls).toEqual([])
  })

  it('a file that opened but fails its first write is reported once and then skipped', async () => {
    pullAnswers = [{ Cursor: '0', Sessions: [serverSession(7)] }]
    host.updataBatch = async () => Promise.reject(new Error('Execution Error: unable to open database file'))
    const store = await startStore()
    expect(store.getSession('7')?.NewMessage?.Message).toBe('polled7')
    link.deliver(message(5))
    await vi.waitFor(() => expect(store.getSession('5')).toBeDefined())
    expect(reported).toEqual([{ state: 'open' }, { state: 'unusable', error: 'Execution Error: unable to open database file' }])
    expect(host.rows.size).toBe(0)
  })

  it('tells the agent what happened, and nothing when the store opened', () => {
    expect(storeOpeningText({ state: 'open' })).toBeUndefined()
    const aside = storeOpeningText({ state: 'setAside', error: NOT_A_DATABASE, aside: '/d/sessionv3.damaged-1.db' })!
    expect(aside).toContain(NOT_A_DATABASE)
    expect(aside).toContain('/d/sessionv3.damaged-1.db')
    expect(aside).toContain('星标和回复时间保留在该文件中')
    expect(storeOpeningText({ state: 'unusable', error: 'database is locked' })).toContain('本地会话数据库无法打开（database is locked）')
    expect([NOT_A_DATABASE, 'database disk image is malformed', 'database is locked', 'unable to open database file'].map(isDamageText)).toEqual([
      true, true, false, false,
    ])
  })
})

describe('customer ids that name nobody', () => {
  it.each(['0', '-1'])('customer %s becomes no session and no row on any road', async (id) => {
    pullAnswers = [{ Cursor: '0', Sessions: [serverSession(id), serverSession(1)] }]
    created = () => serverSession(id)
    const store = await startStore()
    link.deliver(message(id))
    link.emitter.emit('recrivedCsImReceptionUser', reception(id))
    link.emitter.emit('recrivedPushCsImReceptionUser', { ClientId: '', Datas: [reception(id)] })
    pull.emitter.emit('receiveUserSession', [serverSession(id), serverSession(2)])
    expect(await store.createSession('3')).toBeUndefined()
    // The same roads with customer 4 show that each one ran.
    link.deliver(message(4))
    await vi.waitFor(() => expect(store.sessions.map((s) => s.UserId).sort()).toEqual(['1', '2', '4']))
    await new Promise((r) => setTimeout(r, 10))
    expect(store.getSession(id)).toBeUndefined()
    expect([...host.rows.keys()].sort()).toEqual(['1', '2', '4'])
  })
})
