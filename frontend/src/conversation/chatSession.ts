// One customer conversation as the main page holds it, the session rows it is
// stored as, and the pure list rules: comes-before orders, merge and trim.
// No markup and no store here; the few outside effects (WebSocket sends, host
// writes, the message sound) go through `SessionPorts`, which the session
// store provides.
import type * as M from '@/server/proto/messages'
import type { DateValue, ServerRobot, ServerSession, ServerUser } from '@/server/api/types'
import type { PlaceKey } from './orderedList'
import { newMsgTimeMs, type SessionRow } from '@/bridges/sessionRow'

export { newMsgTimeMs, type SessionRow }

export const CALL_HUMAN = '呼叫人工'
export const TRIM_KEEP = 500
export const TRIM_INTERVAL_MS = 60_000

/** A 64-bit integer as it arrives: a Long from the socket, a number or digits from HTTP. */
export type Int64Value = { toString(): string } | number | string | null | undefined

export interface SessionUser {
  /** The customer id, a 64-bit integer kept exact as its decimal digits. */
  Id: string
  HeadUrl: string
  Nick: string
  UserName: string
}

export interface SessionRobot {
  /** A 64-bit integer kept exact as its decimal digits. */
  Id: string
  Username: string
  Nick: string
  /** 0 WeChat, 1 WeCom, 2 QQ. */
  RobotType: number
  HeadUrl: string
}

export interface SessionNewMessage {
  Message: string
  SendTime: Date
  MsgType: number
  /** The server's message id as decimal text, "0" when unknown. */
  ModelId: string
}

/** What a session does outside itself. */
export interface SessionPorts {
  nowMs(): number
  sendSelectSession(userId: string): void
  sendLeaveSession(userId: string): void
  sendFinishSession(userId: string): void
  storeStar(userId: string, isStar: boolean): Promise<unknown>
  storeCsimReplyTime(userId: string, time: number): Promise<unknown>
  playMessageRemind(): void
  /** Something that places the session in a list (newest message, order, reception, star, call type) may have changed. */
  sessionChanged(s: ChatSession): void
}

let ports: SessionPorts | undefined

/** The session store installs the real ports when it is created; tests install fakes. */
export function setSessionPorts(p: SessionPorts): void {
  ports = p
}

function sessionPorts(): SessionPorts {
  if (!ports) throw new Error('session ports are not set: the session store has not been created')
  return ports
}

// ---- small value readers ----------------------------------------------------

/** Decimal text of a 64-bit value; "0" for none. */
export function int64Text(v: Int64Value): string {
  if (v === null || v === undefined) return '0'
  const t = typeof v === 'number' ? (Number.isFinite(v) ? Math.trunc(v).toString() : '0') : v.toString()
  return t === '' ? '0' : t
}

/**
 * Whether a customer id names a customer: a positive decimal number. The
 * server has sent "0" and "-1", which would become sessions of nobody.
 */
export function isCustomerId(id: string): boolean {
  return /^[1-9][0-9]*$/.test(id)
}

/** A 64-bit value as a number (exact up to 2^53, which holds for times and orders). */
export function int64Number(v: Int64Value): number {
  if (v === null || v === undefined) return 0
  const n = typeof v === 'number' ? v : Number(v.toString())
  return Number.isFinite(n) ? Math.trunc(n) : 0
}

/** A date-time of the HTTP layer (a Date, or the server's text) as milliseconds; 0 when unreadable. */
export function dateValueMs(v: DateValue | number | null | undefined): number {
  if (v === null || v === undefined) return 0
  if (v instanceof Date) return Number.isFinite(v.getTime()) ? v.getTime() : 0
  if (typeof v === 'number') return Number.isFinite(v) ? Math.trunc(v) : 0
  if (/^\d+$/.test(v)) return Number(v)
  const ms = Date.parse(v)
  return Number.isFinite(ms) ? ms : 0
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v))
const int = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : 0)

export function timeOf(d: Date | undefined): number {
  const t = d ? d.getTime() : NaN
  return Number.isFinite(t) ? t : 0
}

// ---- the session ------------------------------------------------------------

/** A selected session shows no unread messages, whatever the server counts. */
function unreadOf(s: { IsSelected: boolean }, count: number | undefined): number {
  return s.IsSelected ? 0 : (count ?? 0)
}

export class ChatSession {
  UserId = ''
  User: SessionUser = { Id: '0', HeadUrl: '', Nick: '', UserName: '' }
  Robot: SessionRobot = { Id: '0', Username: '', Nick: '', RobotType: 0, HeadUrl: '' }
  NewMessage: SessionNewMessage | undefined = undefined
  Order = 0
  UnreadCount = 0
  IsStar = false
  StarTime = 0
  IsSelected = false
  IsReception = false
  ReceptionCsUserId: string | undefined = undefined
  UnreadType = ''
  PushReason = ''
  PushMsgId = ''
  CsimRelpyTime = 0
  UserSendMsgTime: number | undefined = undefined
  HowlongNoRelpy = 0

  initialize(): void {
    this.updateHowlongNoRelpyTime()
  }

  updateHowlongNoRelpyTime(): void {
    if (!this.NewMessage) return
    if (this.CsimRelpyTime === undefined || this.CsimRelpyTime === null) this.CsimRelpyTime = 0
    if (!this.UserSendMsgTime) return
    const nowSec = Math.round(sessionPorts().nowMs() / 1000)
    const next = this.UserSendMsgTime > this.CsimRelpyTime ? 0 : nowSec - this.CsimRelpyTime
    // Written only when it changes: every written field redraws the rows that show it.
    if (this.HowlongNoRelpy !== next) this.HowlongNoRelpy = next
  }

  receiveUserMessage(m: M.CsImReceiveUserMessage): void {
    const now = sessionPorts().nowMs()
    this.Order = now + (m.Sequence ?? 0)
    this.UnreadCount = unreadOf(this, m.UnreadCount)
    if (m.IsRobotSend) this.CsimRelpyTime = Math.round(now / 1000)
    else this.UserSendMsgTime = Math.round(now / 1000)
    this.NewMessage = {
      Message: m.Message,
      SendTime: new Date(int64Number(m.SendDateTime) * 1000),
      MsgType: m.MsgType,
      ModelId: int64Text(m.ModelId),
    }
    if (m.Robot) {
      // The same robot stays the same object: a row that shows it is not drawn again.
      const robot = robotFromPush(m.Robot)
      if (!sameRobot(this.Robot, robot)) this.Robot = robot
    }
    this.updateHowlongNoRelpyTime()
    sessionPorts().sessionChanged(this)
  }

  receivedUnreadMessageCount(d: { UnreadCount: number }): void {
    this.updateHowlongNoRelpyTime()
    this.UnreadCount = unreadOf(this, d.UnreadCount)
  }

  updateUnreadType(d: M.UpdateUnreadMessageTypeData): void {
    if (!this.IsReception) return
    this.updateHowlongNoRelpyTime()
    this.UnreadCount = unreadOf(this, d.UnreadCount)
    this.UnreadType = d.Type
    this.PushReason = d.Reason
    this.PushMsgId = d.MsgId
    sessionPorts().sessionChanged(this)
  }

  receptionSession(p: M.ReceiveCsImReceptionUserData): void {
    this.IsReception = true
    this.ReceptionCsUserId = int64Text(p.CsUserId)
    this.receivedUnreadMessageCount(p)
    if (p.UserMessage) this.UserSendMsgTime = Math.round(int64Number(p.UserMessage.SendTime))
    if (p.NewMessage) this.NewMessage = newMessageFromPush(p.NewMessage)
    this.PushMsgId = p.PushMsgId
    this.PushReason = p.PushReason
    this.UnreadType = p.UnreadType
    sessionPorts().sessionChanged(this)
    if (!this.IsSelected) this.playMessageRemind()
  }

  playMessageRemind(): void {
    sessionPorts().playMessageRemind()
  }

  /** An open conversation is read: its badge must not come back when it is left. */
  enter(): void {
    this.IsSelected = true
    this.UnreadCount = 0
    sessionPorts().sendSelectSession(this.UserId)
  }

  leave(): void {
    this.IsSelected = false
    sessionPorts().sendLeaveSession(this.UserId)
  }

  /** The in-memory `StarTime` stays as it was; the host stamps its own. */
  setStar(flag: boolean): Promise<unknown> {
    this.IsStar = flag
    sessionPorts().sessionChanged(this)
    return sessionPorts().storeStar(this.UserId, flag)
  }

  finishSession(): void {
    this.IsReception = false
    this.UnreadCount = 0
    sessionPorts().sessionChanged(this)
    sessionPorts().sendFinishSession(this.UserId)
  }

  cancelReception(): void {
    this.IsReception = false
    this.UnreadCount = 0
    sessionPorts().sessionChanged(this)
  }

  setCsimRelpyTime(): Promise<unknown> {
    this.CsimRelpyTime = Math.round(sessionPorts().nowMs() / 1000)
    return sessionPorts().storeCsimReplyTime(this.UserId, this.CsimRelpyTime)
  }
}

function robotFromPush(r: Partial<M.ReceiveUserMessageRobotInfo> | ServerRobot | null | undefined): SessionRobot {
  return {
    Id: int64Text(r?.Id),
    Username: text(r?.Username),
    Nick: text(r?.Nick),
    RobotType: int(r?.RobotType),
    HeadUrl: text(r?.HeadUrl),
  }
}

function sameRobot(a: SessionRobot, b: SessionRobot): boolean {
  return a.Id === b.Id && a.Username === b.Username && a.Nick === b.Nick && a.RobotType === b.RobotType && a.HeadUrl === b.HeadUrl
}

function newMessageFromPush(n: M.ReceiveUserNewMessageData): SessionNewMessage {
  return {
    Message: n.Message,
    SendTime: new Date(int64Number(n.SendTime) * 1000),
    MsgType: n.MsgType,
    ModelId: int64Text(n.ModelId),
  }
}

// ---- rows and sessions ------------------------------------------------------

// One literal with every key, in the host's order: a pull builds ten
// thousand of these, and a spread of a part costs more than the rest.
function sessionRow(
  userId: string,
  u: ServerUser | M.ReceiveUserMessageUserInfo,
  r: ServerRobot | M.ReceiveUserMessageRobotInfo,
  order: number,
  msgType: number,
  content: string,
  msgTime: number,
  updateTime: number,
  modelId: string,
): SessionRow {
  return {
    Id: 0,
    UserId: userId,
    UserHeadUrl: text(u.HeadUrl),
    UserNick: text(u.Nick),
    UserUserName: text(u.UserName),
    RobotId: int64Text(r.Id),
    RobotUserName: text(r.Username),
    RobotNick: text(r.Nick),
    RobotRobotType: int(r.RobotType),
    RobotHeadUrl: text(r.HeadUrl),
    SessionOrder: order,
    NewMsgType: msgType,
    NewMsgContent: content,
    NewMsgTime: msgTime,
    UpdateTime: updateTime,
    IsStar: false,
    StarTime: 0,
    CsimRelpyTime: 0,
    NewMsgModelId: modelId,
  }
}

/** The row of a server session (GetSessions or CreateSession); none without `User`, `Robot` or a customer id. */
export function rowFromServerSession(s: ServerSession | null | undefined, nowMs: number): SessionRow | undefined {
  if (!s || !s.User || !s.Robot) return undefined
  const userId = int64Text(s.User.Id)
  if (!isCustomerId(userId)) return undefined
  const n = s.NewMessage
  const order = int64Number(s.Order as Int64Value)
  // A session without a latest message has no time of one.
  if (!n) return sessionRow(userId, s.User, s.Robot, order, 1, '', 0, nowMs, '0')
  const time = dateValueMs(n.SendTime)
  return sessionRow(userId, s.User, s.Robot, order, int(n.MsgType), text(n.Message), time, nowMs, int64Text(n.ModelId))
}

/** The row of a received message of a customer who has no session; none without `User`, `Robot` or a customer id. */
export function rowFromReceivedMessage(m: M.CsImReceiveUserMessage, orderMs: number): SessionRow | undefined {
  if (!m.User || !m.Robot) return undefined
  const userId = int64Text(m.User.Id)
  if (!isCustomerId(userId)) return undefined
  const time = int64Number(m.SendDateTime)
  return sessionRow(userId, m.User, m.Robot, orderMs, int(m.MsgType), text(m.Message), time, orderMs, int64Text(m.ModelId))
}

/** `createSessionByUser`: a session from a stored or built row (a 10-digit `NewMsgTime` is fixed in the row). */
export function createSessionByUser(row: SessionRow): ChatSession {
  row.NewMsgTime = newMsgTimeMs(row.NewMsgTime)
  const s = new ChatSession()
  s.UserId = text(row.UserId)
  s.Robot = {
    Id: text(row.RobotId) || '0',
    Username: text(row.RobotUserName),
    Nick: text(row.RobotNick),
    RobotType: int(row.RobotRobotType),
    HeadUrl: text(row.RobotHeadUrl),
  }
  s.User = { Id: s.UserId || '0', HeadUrl: text(row.UserHeadUrl), Nick: text(row.UserNick), UserName: text(row.UserUserName) }
  s.Order = int(row.SessionOrder)
  s.NewMessage = {
    Message: text(row.NewMsgContent),
    SendTime: new Date(row.NewMsgTime),
    MsgType: int(row.NewMsgType),
    ModelId: text(row.NewMsgModelId) || '0',
  }
  s.IsStar = row.IsStar ?? false
  s.StarTime = row.StarTime ?? 0
  s.CsimRelpyTime = int(row.CsimRelpyTime)
  s.initialize()
  return s
}

/** `createSessionByReceptionUser`: a session from a reception push. */
export function createSessionByReceptionUser(p: M.ReceiveCsImReceptionUserData, nowMs: number): ChatSession {
  const s = new ChatSession()
  s.UserId = int64Text(p.UserId)
  s.Robot = robotFromPush(p.Robot)
  s.User = { Id: s.UserId, HeadUrl: text(p.User?.HeadUrl), Nick: text(p.User?.Nick), UserName: text(p.User?.UserName) }
  s.Order = nowMs
  if (p.NewMessage) s.NewMessage = newMessageFromPush(p.NewMessage)
  s.ReceptionCsUserId = int64Text(p.CsUserId)
  s.PushMsgId = text(p.PushMsgId)
  s.initialize()
  return s
}

/** The row of a session as it stands in memory (for a session that has none stored yet). */
export function rowFromSession(s: ChatSession, nowMs: number): SessionRow {
  const n = s.NewMessage
  return {
    Id: 0,
    UserId: s.UserId,
    UserHeadUrl: s.User.HeadUrl,
    UserNick: s.User.Nick,
    UserUserName: s.User.UserName,
    RobotId: s.Robot.Id,
    RobotUserName: s.Robot.Username,
    RobotNick: s.Robot.Nick,
    RobotRobotType: s.Robot.RobotType,
    RobotHeadUrl: s.Robot.HeadUrl,
    SessionOrder: s.Order,
    NewMsgType: n ? n.MsgType : 1,
    NewMsgContent: n ? n.Message : '',
    NewMsgTime: n ? timeOf(n.SendTime) : 0,
    UpdateTime: nowMs,
    IsStar: s.IsStar,
    StarTime: s.StarTime,
    CsimRelpyTime: s.CsimRelpyTime,
    NewMsgModelId: n ? n.ModelId : '0',
  }
}

/** A repeated `UserId` keeps its last row, at the place of its first. */
export function uniqueRows(rows: SessionRow[]): SessionRow[] {
  const at = new Map<string, number>()
  const out: SessionRow[] = []
  for (const r of rows) {
    const i = at.get(r.UserId)
    if (i === undefined) {
      at.set(r.UserId, out.length)
      out.push(r)
    } else out[i] = r
  }
  return out
}

// ---- orders -----------------------------------------------------------------

type Orderable = Pick<ChatSession, 'NewMessage' | 'Order'>

/** Later newest message first when both have one; otherwise greater `Order` first; else a tie. */
export function recentComesBefore(a: Orderable, b: Orderable): number {
  if (a.NewMessage && b.NewMessage) {
    const ta = timeOf(a.NewMessage.SendTime)
    const tb = timeOf(b.NewMessage.SendTime)
    if (ta !== tb) return tb - ta
  }
  return b.Order - a.Order
}

/** Customers who asked for a human first, then as the recent list. */
export function waitComesBefore(
  a: Orderable & Pick<ChatSession, 'UnreadType'>,
  b: Orderable & Pick<ChatSession, 'UnreadType'>,
): number {
  const ha = a.UnreadType === CALL_HUMAN
  const hb = b.UnreadType === CALL_HUMAN
  if (ha !== hb) return ha ? -1 : 1
  return recentComesBefore(a, b)
}

export function starComesBefore(a: Pick<ChatSession, 'Order'>, b: Pick<ChatSession, 'Order'>): number {
  return b.Order - a.Order
}

// ---- the lists' total order -------------------------------------------------
//
// `recentComesBefore` is not transitive once some sessions have no newest
// message (A at t10 order 1, B without one order 2, C at t5 order 3: A < C,
// C < B, B < A), so a sort by it depends on the list's previous order. The
// lists are kept in this total order instead: later `time` first, then
// greater `Order`, then the earlier entry into the store, where `time` is the
// newest message's send time, or for a session without one its `Order` (the
// time of its last activity). It agrees with `recentComesBefore` on every
// pair that both have a newest message or both have none, and on a mixed
// pair whenever the one message's time and its session's `Order` fall on the
// same side of the other's `Order`; the waiting list puts calls for a human
// first, the starred list orders by `Order` alone.

const finite = (n: number) => (Number.isFinite(n) ? n : 0)

/** A session's place in the recent list; `seq` is its entry into the store. */
export function recentPlace(s: Orderable, seq: number): PlaceKey {
  const order = finite(s.Order)
  return { rank: 0, time: s.NewMessage ? timeOf(s.NewMessage.SendTime) : order, order, seq }
}

/** Its place in the waiting list, or none when it is not in reception. */
export function waitPlace(s: Orderable & Pick<ChatSession, 'UnreadType' | 'IsReception'>, seq: number): PlaceKey | undefined {
  if (!s.IsReception) return undefined
  const key = recentPlace(s, seq)
  key.rank = s.UnreadType === CALL_HUMAN ? 0 : 1
  return key
}

/** Its place in the starred list, or none when it is not starred. */
export function starPlace(s: Pick<ChatSession, 'Order' | 'IsStar'>, seq: number): PlaceKey | undefined {
  return s.IsStar ? { rank: 0, time: 0, order: finite(s.Order), seq } : undefined
}

// ---- trim -------------------------------------------------------------------

/**
 * The sessions the trim drops from a list in recent-list order: with N above
 * `keep`, the last N − keep of those that are not starred, not in reception,
 * have no unread messages and are not the open conversation.
 */
export function sessionsToTrim<T extends Pick<ChatSession, 'IsStar' | 'IsReception' | 'UnreadCount' | 'IsSelected'>>(
  recentOrder: readonly T[],
  keep = TRIM_KEEP,
): T[] {
  const excess = recentOrder.length - keep
  if (excess <= 0) return []
  const eligible = recentOrder.filter((s) => !s.IsStar && !s.IsReception && !s.UnreadCount && !s.IsSelected)
  return eligible.slice(Math.max(eligible.length - excess, 0))
}
