// The link against the real stand-in server (testserver/, started here), with
// the link's timers on a hand-driven clock so 5-second steps take no time.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import WebSocket from 'ws'
import { startStandIn, type StandIn } from './testkit/standIn.mjs'
import { makePageHost } from './testkit/pageHost'
import { fetchTransport, setHttpTransport, defaultTransport } from './transport'
import { setNotifier, consoleNotifier } from '@/common/notifier'
import { setServerHost } from '@/common/serverHost'
import { pageStorage } from '@/common/pageStorage'
import { authorizationApi } from './api'
import { Long } from './proto/schema'
import {
  AUTH_FAIL_TEXT,
  createImLink,
  OTHER_DEVICE_LOGIN_TEXT,
  INTAKE_MS,
  type ImLink,
  type ImLinkOptions,
  type LinkTimers,
  type SocketLike,
} from './imLink'

class ManualClock implements LinkTimers {
  now = 0
  private seq = 0
  private tasks = new Map<number, { at: number; fn: () => void; every?: number }>()
  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms)
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms)
  clearTimeout = (h: unknown) => void this.tasks.delete(h as number)
  clearInterval = (h: unknown) => void this.tasks.delete(h as number)
  private add(fn: () => void, ms: number, every?: number) {
    this.tasks.set(++this.seq, { at: this.now + ms, fn, every })
    return this.seq
  }
  /** Runs every task due within ms, in time order. */
  advance(ms: number) {
    const end = this.now + ms
    for (;;) {
      let next: [number, { at: number; fn: () => void; every?: number }] | undefined
      for (const e of this.tasks) if (e[1].at <= end && (!next || e[1].at < next[1].at)) next = e
      if (!next) break
      const [id, t] = next
      this.now = t.at
      if (t.every) t.at += t.every
      else this.tasks.delete(id)
      t.fn()
    }
    this.now = end
  }
  pending() {
    return [...this.tasks.values()].map((t) => ({ in: t.at - this.now, every: t.every }))
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))
async function until<T>(test: () => T | Promise<T>, what: string, ms = 4000): Promise<T> {
  const end = Date.now() + ms
  for (;;) {
    const v = await test()
    if (v) return v
    if (Date.now() > end) throw new Error('timed out waiting for ' + what)
    await sleep(10)
  }
}

interface WsLogEntry {
  direction: string
  conn: number
  kind?: string
  command?: number
  message?: Record<string, unknown>
}

let srv: StandIn
let clock: ManualClock
let link: ImLink
let events: [string, unknown][]
let logged: string[]
let sockets: SocketLike[]

const wsControl = async (method: string, path: string, body?: unknown) => {
  const res = await fetch(`${srv.url}/__test/ws/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) })
  const json = await res.json()
  if (!res.ok) throw new Error(json.error)
  return json
}
const wsLog = async (): Promise<WsLogEntry[]> => (await wsControl('GET', 'log')).entries
const names = () => events.map(([n]) => n)
const seen = (name: string, count = 1) => () => events.filter(([n]) => n === name).length >= count

function makeLink(token?: () => string | undefined, extra: Partial<ImLinkOptions> = {}) {
  link = createImLink({
    ...extra,
    timers: clock,
    log: (...a) => logged.push(a.map(String).join(' ')),
    openSocket: (url) => {
      const s = new WebSocket(url) as unknown as SocketLike
      sockets.push(s)
      return s
    },
    ...(token ? { token } : {}),
  })
  link.emitter.on('*', (name, value) => {
    if (name !== 'receiveMessage') events.push([String(name), value])
  })
  link.emitterImCommonNotice.on('*', (name, value) => events.push(['notice:' + String(name), value]))
  return link
}

async function startAuthenticated() {
  makeLink().start()
  await until(seen('authSuccess'), 'authSuccess')
  // The server follows AuthSuccess with the customers the agent serves.
  await until(seen('recrivedPushCsImReceptionUser'), 'the receptions after sign-in')
}
// What the link raised after startAuthenticated's connect, authSuccess and receptions.
const afterSignIn = () => events.slice(3)

beforeAll(async () => {
  srv = await startStandIn()
})
afterAll(async () => {
  await srv.stop()
})

beforeEach(async () => {
  const host = makePageHost()
  vi.stubGlobal('window', { __shell: host.shell })
  vi.stubGlobal('sessionStorage', host.session)
  setHttpTransport(fetchTransport)
  setNotifier({ error: () => undefined, dialogError: () => undefined })
  pageStorage.dropMemoryCopies()
  vi.spyOn(console, 'log').mockImplementation(() => undefined)
  await srv.reset()
  await setServerHost(srv.url)
  const login = await authorizationApi.Login({ Username: 'kefu01', Password: 'demo-pass-01', DeviceType: 'csimapp', IsSaveLogin: false, IsForce: false })
  pageStorage.setStorage('currentLoginToken', login.Token)
  clock = new ManualClock()
  events = []
  logged = []
  sockets = []
})

afterEach(async () => {
  // No link outlives its test: stop it, so no later close retries.
  link?.stopLink('test over')
  for (const s of sockets) s.close()
  await until(async () => (await wsControl('GET', 'connections')).connections.length === 0, 'sockets closed')
  setHttpTransport(defaultTransport)
  setNotifier(consoleNotifier)
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('connection life', () => {
  it('connects to the address GetServerResult gives and authenticates with the token and DeviceType 1', async () => {
    await startAuthenticated()
    expect(names()).toEqual(['connect', 'authSuccess', 'recrivedPushCsImReceptionUser'])
    expect(link.state).toMatchObject({ connected: true, counter: 0, started: true })
    const auth = (await wsLog()).filter((e) => e.direction === 'in' && e.command === 1)
    expect(auth).toHaveLength(1)
    expect(auth[0].message).toEqual({ Token: '<token>', DeviceType: 1 })
    expect(logged).toContain('与服务器连接打开')
    // A second start does nothing.
    link.start()
    await sleep(100)
    expect((await wsControl('GET', 'connections')).connections).toHaveLength(1)
  })

  it('sends the two-byte heartbeat 5 s after the open and every 5 s while connected', async () => {
    await startAuthenticated()
    const beats = async () => (await wsLog()).filter((e) => e.kind === 'heartbeat').length
    clock.advance(4999)
    await sleep(100)
    expect(await beats()).toBe(0)
    clock.advance(1)
    await until(async () => (await beats()) === 1, 'first heartbeat')
    clock.advance(10000)
    await until(async () => (await beats()) === 3, 'three heartbeats')
  })

  it('after the server drops the socket: close, a new attempt 5 s later, authenticated again; the old heartbeat ends', async () => {
    await startAuthenticated()
    await wsControl('POST', 'drop', {})
    await until(seen('close'), 'close')
    expect(logged).toContain('与服务器连接断开')
    expect(link.sendWsBytes(new Uint8Array([1, 1]))).toBe(false)
    clock.advance(4999)
    await sleep(100)
    expect((await wsControl('GET', 'connections')).connections).toHaveLength(0)
    clock.advance(1)
    await until(seen('authSuccess', 2), 'second authSuccess')
    await until(seen('recrivedPushCsImReceptionUser', 2), 'the receptions after the second sign-in')
    expect(names()).toEqual([
      'connect', 'authSuccess', 'recrivedPushCsImReceptionUser', 'close', 'connect', 'authSuccess',
      'recrivedPushCsImReceptionUser',
    ])
    const log = await wsLog()
    const conns = new Set(log.filter((e) => e.direction === 'in' && e.command === 1).map((e) => e.conn))
    expect(conns.size).toBe(2)
    // One heartbeat per 5 s, from the new socket only.
    await wsControl('DELETE', 'log')
    clock.advance(5000)
    await until(async () => (await wsLog()).some((e) => e.kind === 'heartbeat'), 'heartbeat')
    await sleep(100)
    expect((await wsLog()).filter((e) => e.kind === 'heartbeat')).toHaveLength(1)
  })

  it('OtherDeviceLogin stops the link for good', async () => {
    await startAuthenticated()
    await wsControl('POST', 'push', { command: -1001, bare: true })
    await until(seen('close'), 'close')
    expect(events).toContainEqual(['stopConnect', OTHER_DEVICE_LOGIN_TEXT])
    expect(link.state.mayReconnect).toBe(false)
    clock.advance(5000)
    expect(logged).toContain('取消不可重新连接')
    clock.advance(60000)
    await sleep(200)
    expect((await wsControl('GET', 'connections')).connections).toHaveLength(0)
    expect(names().filter((n) => n === 'connect')).toHaveLength(1)
  })

  it.each([
    ['a refused token: the server\'s reason', () => 'not-a-token', undefined, '登录已失效，请重新登录'],
    ['an AuthFail without text', undefined, { command: -1002, bare: true }, AUTH_FAIL_TEXT],
    ['an AuthFail with an empty payload', undefined, { command: -1002, text: '' }, AUTH_FAIL_TEXT],
  ])('AuthFail stops the link: %s', async (_what, token, push, reason) => {
    makeLink(token).start()
    await until(seen('connect'), 'connect')
    if (push) {
      await until(seen('authSuccess'), 'authSuccess')
      await wsControl('POST', 'push', push)
    }
    await until(seen('stopConnect'), 'stopConnect')
    expect(events.find(([n]) => n === 'stopConnect')?.[1]).toBe(reason)
    expect(logged).toContain(`${reason} 停止不在连接`)
    await until(seen('close'), 'close')
    clock.advance(5000)
    await sleep(100)
    expect(names().filter((n) => n === 'connect')).toHaveLength(1)
  })

  it('a stop while the socket is still connecting leaves no connection behind', async () => {
    link = createImLink({
      timers: clock,
      log: (...a) => logged.push(a.map(String).join(' ')),
      openSocket: (url) => {
        const s = new WebSocket(url) as unknown as SocketLike
        sockets.push(s)
        queueMicrotask(() => link.stopLink('早停'))
        return s
      },
    })
    link.emitter.on('*', (n, v) => events.push([String(n), v]))
    link.start()
    await until(seen('stopConnect'), 'stopConnect')
    await sleep(200)
    clock.advance(10000)
    expect(names()).toEqual(['stopConnect'])
    expect((await wsControl('GET', 'connections')).connections).toHaveLength(0)
    expect((await wsLog()).filter((e) => e.direction === 'in')).toEqual([])
  })

  it('a failed address fetch retries after 5 s with a growing counter', async () => {
    await wsControl('POST', 'fail-address', { times: 2 })
    makeLink().start()
    await until(seen('reconnection'), 'reconnection 1')
    expect(events).toEqual([
      ['close', undefined],
      ['reconnection', 1],
    ])
    clock.advance(4999)
    await sleep(100)
    expect(events).toHaveLength(2)
    clock.advance(1)
    await until(seen('reconnection', 2), 'reconnection 2')
    expect(events.at(-1)).toEqual(['reconnection', 2])
    // Only the first failure raises "close".
    expect(names().filter((n) => n === 'close')).toHaveLength(1)
    clock.advance(5000)
    await until(seen('authSuccess'), 'authSuccess')
    expect(link.state.counter).toBe(0)
  })

  it('an address the socket refuses counts like none', async () => {
    link = createImLink({
      timers: clock,
      log: (...a) => logged.push(a.map(String).join(' ')),
      fetchAddress: async () => 'not a url',
      openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    })
    link.emitter.on('*', (n, v) => events.push([String(n), v]))
    link.start()
    await until(seen('reconnection'), 'reconnection')
    expect(events).toEqual([
      ['close', undefined],
      ['reconnection', 1],
    ])
  })
})

describe('commands and events', () => {
  const CUSTOMER = '1700000000001'

  it('SendText: the send result and then the echo with the trace id', async () => {
    await startAuthenticated()
    expect(link.wsSendText({ Id: 'abc-1-pcim', Content: '您好', UserId: CUSTOMER, RobotId: '5001', RobotType: 0 })).toBe(true)
    await until(seen('receiveUserMessage'), 'echo')
    const [result, echo] = afterSignIn()
    expect(result).toEqual(['receivedSendMessageResult', { Id: 'abc-1-pcim', IsSuccess: true, Error: '' }])
    expect(echo[0]).toBe('receiveUserMessage')
    const m = echo[1] as { TaraceId: string; User: { Id: { toString(): string } }; QDUserId: unknown }
    expect(m.TaraceId).toBe('abc-1-pcim')
    expect(m.User.Id.toString()).toBe(CUSTOMER)
    expect(String(m.QDUserId)).toBe('1001')
    const sent = (await wsLog()).find((e) => e.direction === 'in' && e.command === 1000)
    expect(sent?.message).toMatchObject({ Id: 'abc-1-pcim', UserId: CUSTOMER, RobotId: '5001', RobotType: 0 })
  })

  it('revoke: a fresh 32-hex request id; ExecuteResult resolves on Code 0 and rejects with the Error otherwise', async () => {
    await startAuthenticated()
    link.wsSendText({ Id: 'r-pcim', Content: 'x', UserId: CUSTOMER })
    await until(seen('receiveUserMessage'), 'echo')
    const echo = events.find(([n]) => n === 'receiveUserMessage')![1] as { MsgId: string }
    const ok = await link.wsRevokeMessage({ UserId: CUSTOMER, MsgId: echo.MsgId, RequestId: '' })
    expect(ok.Code).toBe(0)
    expect(ok.RequestId).toMatch(/^[0-9a-f]{32}$/)
    await expect(link.wsRevokeMessage({ UserId: CUSTOMER, MsgId: 'none', RequestId: '' })).rejects.toThrow('消息不存在')
    const ids = (await wsLog()).filter((e) => e.command === 1003).map((e) => e.message!.RequestId)
    expect(new Set(ids).size).toBe(2)
    // Remove keeps a given request id.
    expect((await link.wsRemoveUserSession({ UserId: CUSTOMER, RequestId: 'keep-me' })).RequestId).toBe('keep-me')
  })

  it('an acknowledged request: 30 s without an answer is "数据超时"; with no socket "发送失败"', async () => {
    makeLink()
    await expect(link.wsRemoveUserSession({ UserId: CUSTOMER })).rejects.toThrow('发送失败')
    link.start()
    await until(seen('authSuccess'), 'authSuccess')
    await wsControl('POST', 'withhold', { command: 1004 })
    const waiting = link.wsRemoveUserSession({ UserId: CUSTOMER })
    const outcome = waiting.then(
      () => 'resolved',
      (e: Error) => e.message,
    )
    await until(async () => (await wsLog()).some((e) => e.direction === 'withheld'), 'withheld')
    clock.advance(29999)
    await sleep(50)
    clock.advance(1)
    expect(await outcome).toBe('数据超时')
  })

  it('waitExecuteResult ignores results for other request ids', async () => {
    await startAuthenticated()
    await wsControl('POST', 'delay', { command: 1004, delayMs: 200 })
    const late = link.wsRemoveUserSession({ UserId: CUSTOMER, RequestId: 'mine' })
    await wsControl('POST', 'push', { command: 5000, message: { Code: 5, Error: 'not mine', RequestId: 'other' } })
    expect((await late).RequestId).toBe('mine')
  })

  it('SetWiringState brings notice 101 and a transfer notice 102 on the notice emitter', async () => {
    await startAuthenticated()
    link.wsSetWiringState({ State: 1 })
    link.wsTransferUserSession({ Reason: '主动退出', RequestId: 'tr-1' })
    await until(seen('notice:recrivedActiveTransferUser'), 'notice 102')
    const notices = events.filter(([n]) => n.startsWith('notice:'))
    expect(notices.map(([n, v]) => [n, JSON.parse(JSON.stringify(v))])).toEqual([
      ['notice:recrivedWiringStateChanged', { CsUserId: 1001, State: 1 }],
      ['notice:recrivedActiveTransferUser', { RequestId: 'tr-1' }],
    ])
    expect(names().filter((n) => n === 'recrivedCommonNotice')).toHaveLength(2)
  })

  it('notice 103 keeps ids beyond 53 bits as big numbers with all their digits; 100 raises no notice', async () => {
    await startAuthenticated()
    await wsControl('POST', 'push', [
      { notice: { CommandId: 100, Data: '{}' } },
      { notice: { CommandId: 103, Data: '{"UserId":9223372036854775807,"CsUserId":1002}' } },
    ])
    await until(seen('notice:recrivedUserReceptionCsUserInfo'), 'notice 103')
    const [, data] = events.find(([n]) => n === 'notice:recrivedUserReceptionCsUserInfo') as [string, { UserId: object; CsUserId: number }]
    expect(data.UserId.toString()).toBe('9223372036854775807')
    expect(data.CsUserId).toBe(1002)
    expect(names().filter((n) => n.startsWith('notice:'))).toEqual(['notice:recrivedUserReceptionCsUserInfo'])
  })

  it('notice data: long numbers keep their text, a repeated key keeps its last value, bad data is logged and dropped', async () => {
    await startAuthenticated()
    const data = [
      '{"UserId":0.12345678901234567,"CsUserId":-9223372036854775808}',
      '{"UserId":7,"UserId":8,"CsUserId":1e2}',
      '{"UserId":1e400,"CsUserId":1}',
      '{"UserId":9,"__proto__":{"CsUserId":1}}',
      '{"UserId":10,"Extra":{"constructor":1}}',
      '{"UserId":11,}',
      '',
      '{"UserId":12,"CsUserId":0}',
    ]
    await wsControl('POST', 'push', data.map((Data) => ({ notice: { CommandId: 103, Data } })))
    const rejected = () => logged.filter((l) => l.startsWith('notice data is not JSON 103'))
    await until(() => seen('notice:recrivedUserReceptionCsUserInfo', 3)() && rejected().length === 5, 'all eight notices')
    const got = events
      .filter(([n]) => n === 'notice:recrivedUserReceptionCsUserInfo')
      .map(([, v]) => v as { UserId: object; CsUserId: object })
      .map((v) => [String(v.UserId), String(v.CsUserId)])
    expect(got).toEqual([
      ['0.12345678901234567', '-9223372036854775808'],
      ['8', '100'],
      ['12', '0'],
    ])
    expect(rejected()).toHaveLength(5)
  })

  it.each([
    [2000, 'receiveUserMessage', { MsgId: 'm', User: { Id: '9007199254740993' } }],
    [2001, 'receivedUnreadMessageCount', { UserId: '1', UnreadCount: 2 }],
    [2002, 'recrivedCsImReceptionUser', { UserId: '1' }],
    [2003, 'recrivedFinishSession', { UserId: '1' }],
    [2004, 'recrivedPushCsImReceptionUser', { Datas: [{ UserId: '1' }] }],
    [2005, 'recrivedPushCsImSystemData', { CurrentWaitUserCount: 3, OfflineWaitUserCount: 1 }],
    [2006, 'recrivedUpdateUnreadMessageType', { UserId: '1', Type: 'x' }],
    [3001, 'receivedSendMessageResult', { Id: 'i' }],
    [4000, 'recrivedUpdateRelpy', { Id: '7' }],
    [4001, 'recrivedUpdateRelpyOrder', { Orders: [{ Id: '7', Order: 1 }] }],
    [5000, 'recrivedPackExecuteResult', { RequestId: 'q' }],
    [5001, 'recrivedCsImUserChange', undefined],
    [5002, 'recrivedCommonNotice', { CommandId: 100 }],
  ])('server command %i raises "%s"', async (command, name, message) => {
    await startAuthenticated()
    await wsControl('POST', 'push', message === undefined ? { command, bare: true } : { command, message })
    // The sign-in's own receptions came before: the one pushed here is after them.
    const [, value] = (await until(() => afterSignIn().find(([n]) => n === name), name))!
    if (message === undefined) expect(value).toBeUndefined()
    else expect(JSON.parse(JSON.stringify(value, (_k, v) => (Long.isLong(v) ? v.toString() : v)))).toMatchObject(message)
  })

  describe('the intake', () => {
    const live = (id: string) => ({ command: 2000, message: { MsgId: id, User: { Id: '1' } } })
    const msgIds = (v: unknown) => (v as { MsgId: string }[]).map((m) => m.MsgId)
    // Each raised event by name, with the MsgIds of a run.
    const shown = () => afterSignIn().map(([n, v]) => (n === 'receiveUserMessages' ? [n, msgIds(v)] : n === 'receiveUserMessage' ? [n, (v as { MsgId: string }).MsgId] : [n]))

    // A signed-in link whose intake waits, once `push` has sent frames, until
    // they are all at the socket; then `release` runs it. `delays` are the
    // waits the intake asked for since the push.
    async function heldIntake(extra: Partial<ImLinkOptions> = {}) {
      let held: (() => void)[] | undefined
      let delays: number[] | undefined
      makeLink(undefined, {
        ...extra,
        scheduleIntake: (fn, ms) => {
          delays?.push(ms)
          if (held) held.push(fn)
          else setTimeout(fn, ms)
        },
      })
      let raw = 0
      link.emitter.on('receiveMessage', () => raw++)
      link.start()
      await until(seen('recrivedPushCsImReceptionUser'), 'the receptions after sign-in')
      return {
        delays: () => delays,
        async push(frames: object[]) {
          held = []
          delays = []
          const before = raw
          await wsControl('POST', 'push', frames)
          await until(() => raw === before + frames.length, 'the frames at the socket')
          expect(afterSignIn()).toEqual([])
        },
        release() {
          const due = held!
          held = undefined
          expect(due).toHaveLength(1)
          due[0]()
        },
      }
    }

    it('takes every frame that came before it at once: each live message alone, then their run; another command ends a run', async () => {
      const intake = await heldIntake()
      await intake.push([live('a'), live('b'), live('c'), { command: 5001, bare: true }, live('d')])
      intake.release()
      await until(seen('receiveUserMessages', 2), 'the second run')
      expect(shown()).toEqual([
        ['receiveUserMessage', 'a'],
        ['receiveUserMessage', 'b'],
        ['receiveUserMessage', 'c'],
        ['receiveUserMessages', ['a', 'b', 'c']],
        ['recrivedCsImUserChange'],
        ['receiveUserMessage', 'd'],
        ['receiveUserMessages', ['d']],
      ])
      expect(intake.delays()).toEqual([INTAKE_MS])
    })

    it('leaves what its slice did not reach to the next intake, at once and in order', async () => {
      let t = 0
      // Every look at the clock finds 10 ms gone: a slice of 25 ms reads two frames.
      const intake = await heldIntake({ nowMs: () => (t += 10) })
      await intake.push(['a', 'b', 'c', 'd', 'e'].map(live))
      intake.release()
      await until(() => afterSignIn().filter(([n]) => n === 'receiveUserMessage').length === 5, 'all five')
      await until(seen('receiveUserMessages', 3), 'the third run')
      const runs = afterSignIn().filter(([n]) => n === 'receiveUserMessages').map(([, v]) => msgIds(v))
      expect(runs).toEqual([['a', 'b'], ['c', 'd'], ['e']])
      expect(intake.delays()).toEqual([INTAKE_MS, 0, 0])
    })

    it('a listener that fails costs its own frame only, and the run keeps it', async () => {
      await startAuthenticated()
      link.emitter.on('receiveUserMessage', (m) => {
        if (m?.MsgId === 'b') throw new Error('listener fault')
      })
      await wsControl('POST', 'push', [live('a'), live('b'), live('c')])
      await until(seen('receiveUserMessages'), 'the run')
      // The recorder listens after the failing listener, so it misses b alone.
      expect(shown()).toEqual([
        ['receiveUserMessage', 'a'],
        ['receiveUserMessage', 'c'],
        ['receiveUserMessages', ['a', 'b', 'c']],
      ])
      expect(logged.some((l) => l.includes('listener fault'))).toBe(true)
      await wsControl('POST', 'push', [{ command: 5001, bare: true }])
      await until(seen('recrivedCsImUserChange'), 'a later frame')
    })
  })

  it('frame edge cases: 3 bytes ignored, 4 bytes without payload, length 0, a payload that does not decode', async () => {
    await startAuthenticated()
    await wsControl('POST', 'push', [
      { rawHex: 'd50700' },
      { command: 2005, bare: true },
      { command: 2000, length: 0, message: { MsgId: 'dropped-by-length' } },
      { command: 3001, payloadHex: '0a05' },
      { command: 9999, message: undefined },
      { command: 5001, bare: true },
    ])
    await until(seen('recrivedCsImUserChange'), 'last push')
    expect(afterSignIn()).toEqual([
      ['recrivedPushCsImSystemData', { CurrentWaitUserCount: 0, OfflineWaitUserCount: 0 }],
      ['receiveUserMessage', undefined],
      ['recrivedCsImUserChange', undefined],
    ])
    expect(logged.some((l) => l.startsWith('WebSocket frame dropped'))).toBe(true)
  })
})
