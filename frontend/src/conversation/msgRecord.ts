// Message records: the cached form kept per customer (keys spelled as the
// host's message row) and the shown form the conversation view draws, with
// the builders between them. Pure functions; "now" is always passed in.
import type {
  CsImReceiveUserMessage,
  CustomEmojiData,
  FileMessageData,
  ImageMessageData,
  VideoMessageData,
  VoiceMessageData,
} from '@/server/proto/messages'
import type { DateValue, MessageRecord } from '@/server/api/types'
import { parseDateText } from '@/server/dates'
import type { SendState } from './messageType'

/** Message types shared by the server, the host rows and the pages. */
export const MsgType = {
  Text: 1,
  Image: 2,
  Video: 3,
  Link: 4,
  MiniProgram: 5,
  Voice: 6,
  CustomEmoji: 7,
  Card: 8,
  Transfer: 9,
  RedPacket: 10,
  File: 11,
  Revoke: 12,
  Location: 13,
  GroupInvite: 14,
} as const

/** Suffix of the trace id of a send made by this client. */
export const TRACE_ID_SUFFIX = '-pcim'

export interface MsgQuote {
  UserNick: string
  Message: string
}

/** The robot of a shown record; its id as decimal text. */
export interface MsgRobot {
  Id: string
  Username: string
  Nick: string
  RobotType: number
  HeadUrl: string
}

/** A record as the conversation view shows it. */
export interface MsgRecord {
  Id: string
  QdUserId: string
  UserId: string
  Robot: MsgRobot
  MsgId: string
  MsgType: number
  Message: string
  AnalysisMessage: string
  IsRobotSend: boolean
  Other: string
  SendDateTime: Date
  Order: number
  IsRevoke: boolean
  CreateTime: Date
  ImageData?: ImageMessageData
  VideoData?: VideoMessageData
  FileData?: FileMessageData
  VoiceData?: VoiceMessageData
  CustomEmoji?: CustomEmojiData
  Qoute?: MsgQuote
  TaraceId: string
  /** Raised on every in-place change so that the card is drawn again. */
  UpdateView: number
  IsHistory: boolean
  Sequence: number
  /** The agent's sends only. */
  SendState?: SendState
  SendFailMessage?: string
  /** Whole percent of the upload, 0 to 100. */
  ResourcesUploadProgress?: number
  /**
   * The server's record id of an own image or video send, taken from its
   * echo: such a record keeps its trace id as `Id`, and a revoke needs this.
   */
  ServerRecordId?: string
}

/** An element of a customer's cache; keys as the host's message row. */
export interface CachedMsgRecord {
  Id: string
  UserId: string
  QdUserId: string
  UserHeadUrl: string
  UserNick: string
  UserUserName: string
  RobotId: string
  RobotUserName: string
  RobotNick: string
  RobotRobotType: number
  RobotHeadUrl: string
  MsgId: string
  MsgType: number
  Message: string
  AnalysisMessage: string
  IsRobotSend: boolean
  Other: string
  /** Decimal text: Unix seconds from a live message, milliseconds from history. */
  SendDateTime: string
  Order: number
  IsRevoke: boolean
  CreateTime: string
  Sequence: number
  AddTime: string
  Quote?: MsgQuote
}

/** What the builders read of a session: its customer and robot. */
export interface SessionPeople {
  User: { HeadUrl: string; Nick: string; UserName: string }
}

type Digits = { toString(): string } | number | string | null | undefined

/** Decimal text of a 64-bit value (Long, number or text); "0" when missing. */
export function idText(v: Digits): string {
  if (v === null || v === undefined) return '0'
  const s = v.toString()
  return s === '' ? '0' : s
}

const CONTENT_FIELD: Record<number, 'ImageData' | 'CustomEmoji' | 'VideoData' | 'VoiceData'> = {
  [MsgType.Image]: 'ImageData',
  [MsgType.CustomEmoji]: 'CustomEmoji',
  [MsgType.Video]: 'VideoData',
  [MsgType.Voice]: 'VoiceData',
}

/**
 * Parses `Message` of an image, sticker, video or voice record into its
 * content field, in place. Text that is not a JSON object leaves it unset.
 */
export function parseContents<T extends Pick<MsgRecord, 'MsgType' | 'Message'> & Partial<MsgRecord>>(record: T): T {
  const field = CONTENT_FIELD[record.MsgType]
  if (!field) return record
  try {
    const value: unknown = JSON.parse(record.Message)
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      ;(record as Record<string, unknown>)[field] = value
    }
  } catch {
    // Left unset: the card shows what it can without it.
  }
  return record
}

/** A record time kept as text: empty is the epoch, 10 characters are seconds, else milliseconds. */
export function dateFromText(text: string): Date {
  if (!text) return new Date(0)
  const n = Number(text.length === 10 ? text + '000' : text)
  return new Date(Number.isFinite(n) ? n : 0)
}

/** Milliseconds of a history date (a Date, or a text the HTTP layer left); 0 when unreadable. */
export function millisOf(v: DateValue | number | null | undefined): number {
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? 0 : v.getTime()
  if (typeof v === 'number') return v
  if (typeof v !== 'string' || v === '') return 0
  if (/^\d+$/.test(v)) return dateFromText(v).getTime()
  const d = parseDateText(v) ?? new Date(v)
  return Number.isNaN(d.getTime()) ? 0 : d.getTime()
}

type RobotLike = { Id: Digits; Username?: string; Nick?: string; RobotType?: number; HeadUrl?: string } | null | undefined

function msgRobot(r: RobotLike): MsgRobot {
  return { Id: idText(r?.Id), Username: r?.Username ?? '', Nick: r?.Nick ?? '', RobotType: r?.RobotType ?? 0, HeadUrl: r?.HeadUrl ?? '' }
}

function robotColumns(r: RobotLike) {
  const m = msgRobot(r)
  return { RobotId: m.Id, RobotUserName: m.Username, RobotNick: m.Nick, RobotRobotType: m.RobotType, RobotHeadUrl: m.HeadUrl }
}

function quoteOf(q: { UserNick?: string; Message?: string } | null | undefined): MsgQuote | undefined {
  return q ? { UserNick: q.UserNick ?? '', Message: q.Message ?? '' } : undefined
}

/** The parsed content of a live message as the JSON text the cache keeps. */
function liveMessageText(m: CsImReceiveUserMessage): string {
  const field = CONTENT_FIELD[m.MsgType]
  const content = field ? m[field] : undefined
  return content ? JSON.stringify(content) : m.Message
}

/** Cached form of a live message; none without `Robot` or `User`. */
export function cachedFromLive(m: CsImReceiveUserMessage, nowMs: number): CachedMsgRecord | undefined {
  if (!m.Robot || !m.User) return undefined
  return {
    Id: idText(m.ModelId),
    UserId: idText(m.User.Id),
    QdUserId: idText(m.QDUserId),
    UserHeadUrl: m.User.HeadUrl ?? '',
    UserNick: m.User.Nick ?? '',
    UserUserName: m.User.UserName ?? '',
    ...robotColumns(m.Robot),
    MsgId: m.MsgId,
    MsgType: m.MsgType,
    Message: liveMessageText(m),
    AnalysisMessage: '',
    IsRobotSend: m.IsRobotSend,
    Other: m.Other,
    SendDateTime: idText(m.SendDateTime),
    Order: m.Order,
    IsRevoke: false,
    CreateTime: idText(m.CreateTime),
    Sequence: m.Sequence,
    AddTime: String(nowMs),
    Quote: quoteOf(m.Quote),
  }
}

/** Cached form of a history record of the session's customer; none without `Robot`. */
export function cachedFromHistory(r: MessageRecord, session: SessionPeople, nowMs: number): CachedMsgRecord | undefined {
  if (!r.Robot) return undefined
  return {
    Id: String(r.Id),
    UserId: String(r.UserId),
    QdUserId: idText(r.QdUserId),
    UserHeadUrl: session.User.HeadUrl ?? '',
    UserNick: session.User.Nick ?? '',
    UserUserName: session.User.UserName ?? '',
    ...robotColumns(r.Robot),
    MsgId: r.MsgId,
    MsgType: r.MsgType,
    Message: r.Message ?? '',
    AnalysisMessage: r.AnalysisMessage ?? '',
    IsRobotSend: !!r.IsRobotSend,
    Other: r.Other ?? '',
    SendDateTime: String(millisOf(r.SendDateTime)),
    Order: r.Order ?? 0,
    IsRevoke: !!r.IsRevoke,
    CreateTime: String(millisOf(r.CreateTime)),
    Sequence: r.Sequence ?? 0,
    AddTime: String(nowMs),
    Quote: quoteOf(r.Qoute ?? r.Quote),
  }
}

/** Shown form of a cached record, contents parsed. */
export function msgRecordFromCached(c: CachedMsgRecord): MsgRecord {
  return parseContents({
    Id: c.Id,
    QdUserId: c.QdUserId,
    UserId: c.UserId,
    Robot: { Id: c.RobotId, Username: c.RobotUserName, Nick: c.RobotNick, RobotType: c.RobotRobotType, HeadUrl: c.RobotHeadUrl },
    MsgId: c.MsgId,
    MsgType: c.MsgType,
    Message: c.Message,
    AnalysisMessage: c.AnalysisMessage,
    IsRobotSend: c.IsRobotSend,
    Other: c.Other,
    SendDateTime: dateFromText(c.SendDateTime),
    Order: c.Order,
    IsRevoke: c.IsRevoke,
    CreateTime: dateFromText(c.CreateTime),
    Qoute: c.Quote ? { ...c.Quote } : undefined,
    TaraceId: '',
    UpdateView: 1,
    IsHistory: false,
    Sequence: c.Sequence,
  })
}

/** Shown form of a live message (contents arrive parsed); none without `Robot` or `User`. */
export function msgRecordFromLive(m: CsImReceiveUserMessage, nowMs: number): MsgRecord | undefined {
  if (!m.Robot || !m.User) return undefined
  return {
    Id: idText(m.ModelId),
    QdUserId: idText(m.QDUserId),
    UserId: idText(m.User.Id),
    Robot: msgRobot(m.Robot),
    MsgId: m.MsgId,
    MsgType: m.MsgType,
    Message: m.Message,
    AnalysisMessage: '',
    IsRobotSend: m.IsRobotSend,
    Other: m.Other,
    SendDateTime: new Date(Number(idText(m.SendDateTime)) * 1000),
    Order: m.Order,
    IsRevoke: false,
    CreateTime: new Date(nowMs),
    ImageData: m.ImageData ?? undefined,
    VideoData: m.VideoData ?? undefined,
    FileData: m.FileData ?? undefined,
    VoiceData: m.VoiceData ?? undefined,
    CustomEmoji: m.CustomEmoji ?? undefined,
    Qoute: quoteOf(m.Quote),
    TaraceId: m.TaraceId,
    UpdateView: 1,
    IsHistory: false,
    Sequence: m.Sequence,
  }
}

/** Shown form of a history record, contents parsed. */
export function msgRecordFromHistory(r: MessageRecord): MsgRecord {
  return parseContents({
    Id: String(r.Id),
    QdUserId: idText(r.QdUserId),
    UserId: String(r.UserId),
    Robot: msgRobot(r.Robot),
    MsgId: r.MsgId,
    MsgType: r.MsgType,
    Message: r.Message ?? '',
    AnalysisMessage: r.AnalysisMessage ?? '',
    IsRobotSend: !!r.IsRobotSend,
    Other: r.Other ?? '',
    SendDateTime: new Date(millisOf(r.SendDateTime)),
    Order: r.Order ?? 0,
    IsRevoke: !!r.IsRevoke,
    CreateTime: new Date(millisOf(r.CreateTime)),
    Qoute: quoteOf(r.Qoute ?? r.Quote),
    TaraceId: '',
    UpdateView: 1,
    IsHistory: true,
    Sequence: r.Sequence ?? 0,
  })
}

/** Whether a record is the echo of a send made by this client. */
export function isOwnEcho(r: Pick<MsgRecord, 'TaraceId'>): boolean {
  return typeof r.TaraceId === 'string' && r.TaraceId.endsWith(TRACE_ID_SUFFIX)
}

/** Comes-before of the cache and list order: greater `Order`, then greater `Sequence`. */
export function compareByOrder(a: Pick<MsgRecord, 'Order' | 'Sequence'>, b: Pick<MsgRecord, 'Order' | 'Sequence'>): number {
  if (a.Order !== b.Order) return b.Order - a.Order
  return b.Sequence - a.Sequence
}

/** The record id a revoke names: the server's id from the echo where the record keeps its trace id. */
export function serverRecordId(r: Pick<MsgRecord, 'Id' | 'ServerRecordId'>): string {
  return r.ServerRecordId ?? r.Id
}
