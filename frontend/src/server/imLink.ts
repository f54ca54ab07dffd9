// The main page's WebSocket link to the customer-service server: address,
// authentication, heartbeat, reconnection and stop; the client commands as
// senders; every server command decoded and raised on `emitter`, notices on
// `emitterImCommonNotice`. One link per page; only the main page starts it.
import mitt, { type Emitter } from 'mitt'
import { LosslessNumber, parse as parseLossless } from 'lossless-json'
import { getToken } from '@/common/pageStorage'
import { newUuid } from '@/common/utils'
import { serverHostNow } from '@/common/serverHost'
import { setServerOrigins } from '@/shell/webview'
import { customerApi } from './api/customer'
import { decodeServerFrame, encodeClientFrame, HEARTBEAT_FRAME, isBlob, messageBytes, messageBytesNow } from './frames'
import { decodeMessage, encodeMessage } from './proto/schema'
import { pageLinkMade } from './pageLink'
import type * as M from './proto/messages'

/** Client commands (the first column of each frame header). */
export const ClientCommand = {
  Authenticate: 1,
  SendText: 1000,
  SendAssets: 1001,
  SkipSeesion: 1002,
  RenokeMessage: 1003,
  RemoveUserSession: 1004,
  SubscribeReceiveNewMsg: 1005,
  FinishSession: 1006,
  SetWiringState: 1007,
  CsImTransferUserSession: 1008,
  SelectSession: 1009,
  LeaveSession: 1010,
} as const

/** Server commands. */
export const ServerCommand = {
  OtherDeviceLogin: -1001,
  AuthFail: -1002,
  AuthSuccess: 1000,
  ReceivedMessage: 2000,
  UnreadMessageCount: 2001,
  CsImReceptionUser: 2002,
  FinishSession: 2003,
  PushCsImReceptionUser: 2004,
  PushCsImSystemData: 2005,
  UpdateUnreadMessageType: 2006,
  SendMessageResult: 3001,
  UpdateRelpy: 4000,
  UpdateRelpyOrder: 4001,
  ExecuteResult: 5000,
  CsImUserChange: 5001,
  CommonNotice: 5002,
} as const

/** `CommonNoticeDataModel.CommandId` values. */
export const NoticeCommand = {
  ImSystemConfigChanged: 100,
  WiringStateChanged: 101,
  ActiveTransferUser: 102,
  UserReceptionCsUserInfo: 103,
} as const

export const OTHER_DEVICE_LOGIN_TEXT = '您的账号在其他的地方登陆，如果不是您登陆请重新修改密码！'
export const AUTH_FAIL_TEXT = '服务器授权失败，请重新登陆'
export const SEND_FAILED_TEXT = '发送失败'
export const TIMED_OUT_TEXT = '数据超时'
export const RETRY_MS = 5000
export const HEARTBEAT_MS = 5000
export const EXECUTE_RESULT_TIMEOUT_MS = 30000
/** How long socket messages gather before the page takes them in together. */
export const INTAKE_MS = 16
/** The longest one intake runs before it lets the page's other work (host replies, drawing) in. */
export const INTAKE_SLICE_MS = 25

/** What the link needs of a socket: the web view's WebSocket has all of it. */
export interface SocketLike {
  binaryType: string
  readonly readyState: number
  send(data: Uint8Array): void
  close(): void
  addEventListener(type: 'open' | 'close' | 'error' | 'message', listener: (ev: any) => void): void
}

/** A big-number value from notice data: its text form is the digits. */
export type BigNumberLike = { toString(): string } | number

export type ImLinkEvents = {
  connect: SocketLike
  close: undefined
  reconnection: number
  stopConnect: string
  /** The raw socket message; the frame reader listens to it. */
  receiveMessage: { data: unknown }
  authSuccess: undefined
  receiveUserMessage: M.CsImReceiveUserMessage
  /**
   * The live messages of one run of frames in arrival order, raised after
   * each of them was raised alone: a store applies a flood at once.
   */
  receiveUserMessages: M.CsImReceiveUserMessage[]
  receivedUnreadMessageCount: M.UnreadMessageCountData
  recrivedCsImReceptionUser: M.ReceiveCsImReceptionUserData
  recrivedFinishSession: M.ReceiveSendFinishSessionPackData
  recrivedPushCsImReceptionUser: M.ReceivePushCsImReceptionUserListData
  recrivedPushCsImSystemData: M.CsImSystemDataModel
  recrivedUpdateUnreadMessageType: M.UpdateUnreadMessageTypeData
  receivedSendMessageResult: M.SendMessageResult
  recrivedUpdateRelpy: M.UpdateRelpyResultModel
  recrivedUpdateRelpyOrder: M.UpdateRelpyOrderModel
  recrivedPackExecuteResult: M.ServerPackExecuteResultModel
  recrivedCsImUserChange: undefined
  recrivedCommonNotice: M.CommonNoticeDataModel
}

export type ImNoticeEvents = {
  recrivedWiringStateChanged: { CsUserId: BigNumberLike; State: number }
  recrivedActiveTransferUser: { RequestId: string }
  recrivedUserReceptionCsUserInfo: { UserId: BigNumberLike; CsUserId: BigNumberLike }
}

export interface LinkTimers {
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

export interface ImLinkOptions {
  /** The WebSocket address; "" when there is none. */
  fetchAddress?: () => Promise<string>
  /** Opens a socket; throws when the address is refused. */
  openSocket?: (url: string) => SocketLike
  token?: () => string | undefined
  timers?: LinkTimers
  log?: (...args: unknown[]) => void
  /** Runs the intake of socket messages later (a page timer when not given). */
  scheduleIntake?: (fn: () => void, ms: number) => void
  /** Milliseconds of a steady clock, for the intake's slice. */
  nowMs?: () => number
}

export interface ImLink {
  emitter: Emitter<ImLinkEvents>
  emitterImCommonNotice: Emitter<ImNoticeEvents>
  /** Sends on the current socket; false when there is none. */
  sendWsBytes(bytes: Uint8Array): boolean
  start(): void
  stopLink(reason: string): void
  /** Frame with the 10-byte header, handed to `sendWsBytes`. */
  sendFrame(command: number, payload: Uint8Array): boolean
  waitExecuteResult(
    requestId: string,
    send: () => boolean,
    timeout?: number,
  ): Promise<M.ServerPackExecuteResultModel>
  wsAuthenticate(): boolean
  wsSendText(m: M.ServerPackSendTextModel): boolean
  wsSendAssets(m: M.ServerPackSendAssetsModel): boolean
  wsRevokeMessage(m: M.ServerPackRenokeMessageModel): Promise<M.ServerPackExecuteResultModel>
  wsRemoveUserSession(m: M.ServerPackRemoveUserSessionModel): Promise<M.ServerPackExecuteResultModel>
  wsSubscribeNewMessages(m: M.SubscribeReceiveNewMsgUserModel): boolean
  wsFinishSession(m: M.ServerPackFinishSessionModel): boolean
  wsSetWiringState(m: M.SetWiringStatePackInputModel): boolean
  wsTransferUserSession(m: M.CsImTransferUserSessionModel): boolean
  wsSelectSession(m: M.ServerPackSelectSessionModel): boolean
  wsLeaveSession(m: M.ServerPackLeaveSessionModel): boolean
  /** For the connection status and for tests. */
  readonly state: { connected: boolean; counter: number; mayReconnect: boolean; started: boolean }
}

// command -> [message type or 'text' or none, event]
type Handler = { type?: string; text?: true; run: (value: any) => void }

async function defaultFetchAddress(): Promise<string> {
  try {
    const r = await customerApi.GetServerResult()
    const address = r && typeof r.ServerUrl === 'string' ? r.ServerUrl : ''
    // The web view reaches a server on this machine or its network only
    // once its origins are handed over.
    await setServerOrigins([serverHostNow(), address].filter(Boolean)).catch((e) =>
      console.error('handing over the server origins failed:', e),
    )
    return address
  } catch {
    return ''
  }
}

function defaultOpenSocket(url: string): SocketLike {
  return new WebSocket(url) as unknown as SocketLike
}

const globalTimers: LinkTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
}

// Notice data keeps integers beyond 53 bits exact: a number written with more
// than 15 characters stays as its text (a LosslessNumber), shorter ones are
// plain numbers. A repeated key keeps its last value; a number too large for
// a double rejects the notice, and so does any key containing __proto__ or
// constructor, so no notice can reach an object's prototype.
const FORBIDDEN_KEY = /__proto__|constructor/

function readNoticeNumber(text: string): number | LosslessNumber {
  const n = Number(text)
  if (!Number.isFinite(n)) throw new SyntaxError(`number out of range: ${text}`)
  return text.length > 15 ? new LosslessNumber(text) : n
}

function parseNoticeData(text: string): unknown {
  return parseLossless(
    text,
    (key, value) => {
      if (FORBIDDEN_KEY.test(key)) throw new SyntaxError(`forbidden key: ${key}`)
      return value
    },
    { parseNumber: readNoticeNumber, onDuplicateKey: ({ newValue }) => newValue },
  )
}

export function createImLink(options: ImLinkOptions = {}): ImLink {
  const fetchAddress = options.fetchAddress ?? defaultFetchAddress
  const openSocket = options.openSocket ?? defaultOpenSocket
  const token = options.token ?? getToken
  const timers = options.timers ?? globalTimers
  const log = options.log ?? ((...a: unknown[]) => console.log(...a))
  const scheduleIntake = options.scheduleIntake ?? ((fn, ms) => void setTimeout(fn, ms))
  const nowMs = options.nowMs ?? (() => performance.now())

  const emitter = mitt<ImLinkEvents>()
  const emitterImCommonNotice = mitt<ImNoticeEvents>()
  const state = { connected: false, counter: 0, mayReconnect: true, started: false }
  let socket: SocketLike | null = null

  function sendWsBytes(bytes: Uint8Array): boolean {
    if (!socket) return false
    try {
      socket.send(bytes)
      return true
    } catch (e) {
      // A socket that is closing refuses; the caller sees a failed send.
      log('发送失败', e instanceof Error ? e.message : e)
      return false
    }
  }

  function sendFrame(command: number, payload: Uint8Array): boolean {
    return sendWsBytes(encodeClientFrame(command, payload))
  }

  const send = (command: number, type: string, value: object) => sendFrame(command, encodeMessage(type, value))

  function stopLink(reason: string): void {
    state.mayReconnect = false
    emitter.emit('stopConnect', reason)
    log(reason, '停止不在连接')
    // Its close event schedules an attempt, which then gives up at once.
    socket?.close()
  }

  function scheduleAttempt(): void {
    timers.setTimeout(() => void attempt(), RETRY_MS)
  }

  function startHeartbeat(own: SocketLike): void {
    const handle = timers.setInterval(() => {
      // Each heartbeat belongs to one socket and ends with it.
      if (!state.connected || socket !== own) {
        timers.clearInterval(handle)
        return
      }
      sendWsBytes(HEARTBEAT_FRAME as Uint8Array)
    }, HEARTBEAT_MS)
  }

  async function attempt(): Promise<void> {
    if (!state.mayReconnect) {
      log('取消不可重新连接')
      return
    }
    const address = await fetchAddress().catch(() => '')
    // A stop that came while the address was fetched wins.
    if (!state.mayReconnect) {
      log('取消不可重新连接')
      return
    }
    let opened: SocketLike | null = null
    if (address) {
      try {
        opened = openSocket(address)
      } catch (e) {
        log('WebSocket address refused', e instanceof Error ? e.message : e)
        opened = null
      }
    }
    if (!opened) {
      if (state.counter <= 0) emitter.emit('close')
      state.counter += 1
      emitter.emit('reconnection', state.counter)
      scheduleAttempt()
      return
    }
    const s = opened
    s.binaryType = 'arraybuffer'
    s.addEventListener('open', () => {
      // Stopped while this socket was still connecting: it must not live on.
      if (!state.mayReconnect) {
        s.close()
        return
      }
      state.connected = true
      state.counter = 0
      log('与服务器连接打开')
      socket = s
      emitter.emit('connect', s)
      startHeartbeat(s)
    })
    s.addEventListener('close', () => {
      if (socket !== s && !state.mayReconnect && !state.connected) {
        // The socket closed by a stop before it opened: the stop has said it all.
        return
      }
      state.connected = false
      state.counter = 0
      log('与服务器连接断开')
      if (socket === s) socket = null
      emitter.emit('close')
      scheduleAttempt()
    })
    s.addEventListener('message', (ev: { data: unknown }) => emitter.emit('receiveMessage', ev))
  }

  const event =
    <K extends keyof ImLinkEvents>(name: K) =>
    (value: ImLinkEvents[K]) =>
      emitter.emit(name, value)

  const handlers = new Map<number, Handler>([
    [ServerCommand.OtherDeviceLogin, { run: () => stopLink(OTHER_DEVICE_LOGIN_TEXT) }],
    [ServerCommand.AuthFail, { text: true, run: (reason?: string) => stopLink(reason ? reason : AUTH_FAIL_TEXT) }],
    [ServerCommand.AuthSuccess, { run: () => emitter.emit('authSuccess') }],
    [ServerCommand.ReceivedMessage, { type: 'CsImReceiveUserMessage', run: receiveLive }],
    [ServerCommand.UnreadMessageCount, { type: 'UnreadMessageCountData', run: event('receivedUnreadMessageCount') }],
    [ServerCommand.CsImReceptionUser, { type: 'ReceiveCsImReceptionUserData', run: event('recrivedCsImReceptionUser') }],
    [ServerCommand.FinishSession, { type: 'ReceiveSendFinishSessionPackData', run: event('recrivedFinishSession') }],
    [
      ServerCommand.PushCsImReceptionUser,
      { type: 'ReceivePushCsImReceptionUserListData', run: event('recrivedPushCsImReceptionUser') },
    ],
    [
      ServerCommand.PushCsImSystemData,
      {
        type: 'CsImSystemDataModel',
        run: (v?: M.CsImSystemDataModel) =>
          emitter.emit('recrivedPushCsImSystemData', v ?? { CurrentWaitUserCount: 0, OfflineWaitUserCount: 0 }),
      },
    ],
    [
      ServerCommand.UpdateUnreadMessageType,
      { type: 'UpdateUnreadMessageTypeData', run: event('recrivedUpdateUnreadMessageType') },
    ],
    [ServerCommand.SendMessageResult, { type: 'SendMessageResult', run: event('receivedSendMessageResult') }],
    [ServerCommand.UpdateRelpy, { type: 'UpdateRelpyResultModel', run: event('recrivedUpdateRelpy') }],
    [ServerCommand.UpdateRelpyOrder, { type: 'UpdateRelpyOrderModel', run: event('recrivedUpdateRelpyOrder') }],
    [ServerCommand.ExecuteResult, { type: 'ServerPackExecuteResultModel', run: event('recrivedPackExecuteResult') }],
    [ServerCommand.CsImUserChange, { run: () => emitter.emit('recrivedCsImUserChange') }],
    [ServerCommand.CommonNotice, { type: 'CommonNoticeDataModel', run: event('recrivedCommonNotice') }],
  ])

  function runHandler(command: number, payload?: Uint8Array): void {
    const h = handlers.get(command)
    if (!h) return
    // Whatever follows a run of live messages sees them applied.
    if (command !== ServerCommand.ReceivedMessage) endLiveRun()
    let value: unknown
    if (payload && (h.type || h.text)) {
      try {
        value = h.text ? new TextDecoder('utf-8').decode(payload) : decodeMessage(h.type!, payload)
      } catch (e) {
        log('WebSocket frame dropped: payload does not decode', command, e instanceof Error ? e.message : e)
        return
      }
    }
    h.run(value)
  }

  // Socket messages wait in the inbox until the intake takes them, all that
  // came meanwhile in one task: the page redraws once for a burst, not once
  // a message. A slow page takes bigger bursts.
  const inbox: unknown[] = []
  let intakeDue = false
  let liveRun: M.CsImReceiveUserMessage[] = []

  function receiveLive(m: M.CsImReceiveUserMessage | undefined): void {
    // In the run first: a listener's fault must not keep it from the store.
    if (m) liveRun.push(m)
    emitter.emit('receiveUserMessage', m as M.CsImReceiveUserMessage)
  }

  function endLiveRun(): void {
    if (liveRun.length === 0) return
    const run = liveRun
    liveRun = []
    emitter.emit('receiveUserMessages', run)
  }

  // One listener's fault costs its frame, not the frames after it.
  function guarded(command: number, fn: () => void): void {
    try {
      fn()
    } catch (e) {
      log('WebSocket frame handler failed', command, e instanceof Error ? e.message : e)
    }
  }

  function readFrame(bytes: Uint8Array | null): void {
    const frame = bytes && decodeServerFrame(bytes)
    if (frame) guarded(frame.command, () => runHandler(frame.command, frame.payload))
  }

  function queueFrame(ev: { data: unknown }): void {
    inbox.push(ev?.data)
    if (intakeDue) return
    intakeDue = true
    scheduleIntake(() => void intake(), INTAKE_MS)
  }

  async function intake(): Promise<void> {
    const end = nowMs() + INTAKE_SLICE_MS
    let taken = 0
    try {
      while (taken < inbox.length && nowMs() < end) {
        const data = inbox[taken++]
        // A Blob's bytes come later; the frames after it wait for them.
        readFrame(isBlob(data) ? await messageBytes(data) : messageBytesNow(data))
      }
      guarded(ServerCommand.ReceivedMessage, endLiveRun)
    } finally {
      inbox.splice(0, taken)
      if (inbox.length > 0) scheduleIntake(() => void intake(), 0)
      else intakeDue = false
    }
  }

  function routeNotice(n: M.CommonNoticeDataModel | undefined): void {
    if (!n) return
    const name = (
      {
        [NoticeCommand.WiringStateChanged]: 'recrivedWiringStateChanged',
        [NoticeCommand.ActiveTransferUser]: 'recrivedActiveTransferUser',
        [NoticeCommand.UserReceptionCsUserInfo]: 'recrivedUserReceptionCsUserInfo',
      } as Record<number, keyof ImNoticeEvents>
    )[n.CommandId]
    if (!name) return
    let data: unknown
    try {
      data = parseNoticeData(n.Data)
    } catch (e) {
      log('notice data is not JSON', n.CommandId, e instanceof Error ? e.message : e)
      return
    }
    emitterImCommonNotice.emit(name, data as never)
  }

  function wsAuthenticate(): boolean {
    return send(ClientCommand.Authenticate, 'InitializeConnectionVerifyData', { Token: token() ?? '', DeviceType: 1 })
  }

  function waitExecuteResult(
    requestId: string,
    sendIt: () => boolean,
    timeout = EXECUTE_RESULT_TIMEOUT_MS,
  ): Promise<M.ServerPackExecuteResultModel> {
    return new Promise((resolve, reject) => {
      if (!sendIt()) {
        reject(new Error(SEND_FAILED_TEXT))
        return
      }
      const done = () => {
        emitter.off('recrivedPackExecuteResult', onResult)
        timers.clearTimeout(timer)
      }
      const onResult = (r: M.ServerPackExecuteResultModel) => {
        if (!r || r.RequestId !== requestId) return
        done()
        if (r.Code === 0) resolve(r)
        else reject(new Error(r.Error))
      }
      emitter.on('recrivedPackExecuteResult', onResult)
      const timer = timers.setTimeout(() => {
        done()
        reject(new Error(TIMED_OUT_TEXT))
      }, timeout)
    })
  }

  function withRequestId<T extends { RequestId?: string }>(m: T): T & { RequestId: string } {
    return { ...m, RequestId: m.RequestId ? m.RequestId : newUuid() }
  }

  function start(): void {
    if (state.started) return
    state.started = true
    state.counter = 0
    emitter.on('receiveMessage', queueFrame)
    emitter.on('connect', () => wsAuthenticate())
    emitter.on('recrivedCommonNotice', routeNotice)
    void attempt()
  }

  return {
    emitter,
    emitterImCommonNotice,
    sendWsBytes,
    start,
    stopLink,
    sendFrame,
    waitExecuteResult,
    wsAuthenticate,
    wsSendText: (m) => send(ClientCommand.SendText, 'ServerPackSendTextModel', m),
    wsSendAssets: (m) => send(ClientCommand.SendAssets, 'ServerPackSendAssetsModel', m),
    wsRevokeMessage(m) {
      const withId = withRequestId(m)
      return waitExecuteResult(withId.RequestId, () =>
        send(ClientCommand.RenokeMessage, 'ServerPackRenokeMessageModel', withId),
      )
    },
    wsRemoveUserSession(m) {
      const withId = withRequestId(m)
      return waitExecuteResult(withId.RequestId, () =>
        send(ClientCommand.RemoveUserSession, 'ServerPackRemoveUserSessionModel', withId),
      )
    },
    wsSubscribeNewMessages: (m) => send(ClientCommand.SubscribeReceiveNewMsg, 'SubscribeReceiveNewMsgUserModel', m),
    wsFinishSession: (m) => send(ClientCommand.FinishSession, 'ServerPackFinishSessionModel', m),
    wsSetWiringState: (m) => send(ClientCommand.SetWiringState, 'SetWiringStatePackInputModel', m),
    wsTransferUserSession: (m) => send(ClientCommand.CsImTransferUserSession, 'CsImTransferUserSessionModel', m),
    wsSelectSession: (m) => send(ClientCommand.SelectSession, 'ServerPackSelectSessionModel', m),
    wsLeaveSession: (m) => send(ClientCommand.LeaveSession, 'ServerPackLeaveSessionModel', m),
    get state() {
      return { ...state }
    },
  }
}

let pageLink: ImLink | undefined

/** The page's one link, created on first use. */
export function useImLink(): ImLink {
  if (!pageLink) {
    pageLink = createImLink()
    pageLinkMade(pageLink)
  }
  return pageLink
}
