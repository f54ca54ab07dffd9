import { describe, expect, it } from 'vitest'
import { decodeMessage, encodeMessage } from '@/server/proto/schema'
import type { CsImReceiveUserMessage } from '@/server/proto/messages'
import type { MessageRecord } from '@/server/api/types'
import {
  cachedFromHistory,
  cachedFromLive,
  compareByOrder,
  dateFromText,
  isOwnEcho,
  msgRecordFromCached,
  msgRecordFromHistory,
  msgRecordFromLive,
  parseContents,
} from './msgRecord'

const NOW = 1_765_000_000_123
const BIG_USER = '9007199254740993' // 2^53 + 1
const BIG_MODEL = '1234567890123456789'

// A live message as the link hands it over: decoded from real bytes, so
// 64-bit fields are Long values and absent ones are defaults.
function live(fields: Record<string, unknown>): CsImReceiveUserMessage {
  const base = {
    Robot: { Username: 'robot_u', Id: '77', Nick: '小助手', RobotType: 1, HeadUrl: 'rh' },
    User: { Id: BIG_USER, HeadUrl: 'uh', Nick: '顾客', UserName: 'cust' },
    MsgId: 'm-1',
    MsgType: 1,
    Message: '你好',
    SendDateTime: '1700000000',
    Sequence: 3,
    ModelId: BIG_MODEL,
    QDUserId: '501',
    CreateTime: '1700000001',
    Order: 9,
  }
  const value = { ...base, ...fields }
  return decodeMessage<CsImReceiveUserMessage>('CsImReceiveUserMessage', encodeMessage('CsImReceiveUserMessage', value))
}

function history(fields: Partial<MessageRecord>): MessageRecord {
  return {
    Id: '88',
    QdUserId: 501,
    UserId: BIG_USER,
    Robot: { Id: 77, Username: 'robot_u', Nick: '小助手', RobotType: 1, HeadUrl: 'rh' },
    MsgId: 'h-1',
    MsgType: 1,
    Message: '历史',
    AnalysisMessage: 'a',
    IsRobotSend: true,
    Other: '',
    SendDateTime: new Date(1_700_000_000_500),
    Order: 4,
    IsRevoke: true,
    CreateTime: new Date(1_700_000_000_600),
    Sequence: 2,
    ...fields,
  }
}

const session = { User: { HeadUrl: 'session-head', Nick: '会话昵称', UserName: 'session-user' } }

describe('records from a live message', () => {
  it('keeps every digit of 64-bit ids and the times as the server sent them', () => {
    const c = cachedFromLive(live({ Quote: { UserNick: 'q', Message: 'quoted' } }), NOW)!
    expect(c).toMatchObject({
      Id: BIG_MODEL,
      UserId: BIG_USER,
      QdUserId: '501',
      RobotId: '77',
      RobotUserName: 'robot_u',
      RobotRobotType: 1,
      UserNick: '顾客',
      SendDateTime: '1700000000',
      CreateTime: '1700000001',
      AddTime: String(NOW),
      AnalysisMessage: '',
      IsRevoke: false,
      Quote: { UserNick: 'q', Message: 'quoted' },
    })
    const r = msgRecordFromLive(live({ TaraceId: '1-2-pcim' }), NOW)!
    expect(r).toMatchObject({ Id: BIG_MODEL, UserId: BIG_USER, QdUserId: '501', TaraceId: '1-2-pcim', IsHistory: false })
    expect(r.Robot).toEqual({ Id: '77', Username: 'robot_u', Nick: '小助手', RobotType: 1, HeadUrl: 'rh' })
    expect(r.SendDateTime.getTime()).toBe(1_700_000_000_000)
    expect(r.CreateTime.getTime()).toBe(NOW)
    expect(isOwnEcho(r)).toBe(true)
    expect(isOwnEcho(msgRecordFromLive(live({ TaraceId: 'pcim-1' }), NOW)!)).toBe(false)
  })

  it.each([
    ['no robot', { Robot: null }],
    ['no user', { User: null }],
  ])('builds nothing with %s', (_, fields) => {
    const m = { ...live({}), ...fields } as CsImReceiveUserMessage
    expect(cachedFromLive(m, NOW)).toBeUndefined()
    expect(msgRecordFromLive(m, NOW)).toBeUndefined()
  })

  // The cache keeps a parsed content as JSON text; reading it back gives the same content.
  it.each([
    [2, 'ImageData', { ImageData: { ImagePath: 'img-1', ThumbImagePath: 'thumb-1' } }],
    [7, 'CustomEmoji', { CustomEmoji: { Name: '[笑]', Url: 'e-1', Width: 120, Height: 80 } }],
    [3, 'VideoData', { VideoData: { VideoPath: 'v-1', VideoImagePath: 'vi-1' } }],
    [6, 'VoiceData', { VoiceData: { VoicePath: 'a-1', VoiceLength: 15 } }],
  ] as const)('type %i keeps %s through the cache', (type, field, content) => {
    const m = live({ MsgType: type, Message: 'ignored', ...content })
    const c = cachedFromLive(m, NOW)!
    expect(JSON.parse(c.Message)).toEqual(Object.values(content)[0])
    const back = msgRecordFromCached(c)
    expect(back[field]).toEqual(Object.values(content)[0])
    expect(back[field]).toEqual(msgRecordFromLive(m, NOW)![field])
  })

  it('keeps the text of a text message and of a content type sent without its content', () => {
    expect(cachedFromLive(live({}), NOW)!.Message).toBe('你好')
    expect(cachedFromLive(live({ MsgType: 2, Message: 'raw' }), NOW)!.Message).toBe('raw')
  })
})

describe('records from history', () => {
  it('takes people from the session, times in milliseconds and the quote as history spells it', () => {
    const c = cachedFromHistory(history({ Qoute: { UserNick: 'n', Message: 'm' } }), session, NOW)!
    expect(c).toMatchObject({
      Id: '88',
      QdUserId: '501',
      RobotId: '77',
      UserHeadUrl: 'session-head',
      UserNick: '会话昵称',
      UserUserName: 'session-user',
      SendDateTime: '1700000000500',
      CreateTime: '1700000000600',
      AnalysisMessage: 'a',
      IsRevoke: true,
      Quote: { UserNick: 'n', Message: 'm' },
    })
    const back = msgRecordFromCached(c)
    expect(back.SendDateTime.getTime()).toBe(1_700_000_000_500)
    expect(back.Qoute).toEqual({ UserNick: 'n', Message: 'm' })
  })

  it('is not cached without a robot', () => {
    expect(cachedFromHistory(history({ Robot: undefined }), session, NOW)).toBeUndefined()
  })

  it('is shown as history with its contents parsed', () => {
    const r = msgRecordFromHistory(history({ MsgType: 2, Message: '{"ImagePath":"p","ThumbImagePath":"t"}' }))
    expect(r).toMatchObject({ Id: '88', IsHistory: true, UpdateView: 1, ImageData: { ImagePath: 'p', ThumbImagePath: 't' } })
    expect(r.Robot.Id).toBe('77')
    expect(r.CreateTime.getTime()).toBe(1_700_000_000_600)
  })

  it.each([
    ['a date', new Date(5000), 5000],
    ['a date text the HTTP layer left', '2024-01-02 03:04:05', new Date(2024, 0, 2, 3, 4, 5).getTime()],
    ['seconds as digits', '1700000000', 1_700_000_000_000],
    ['nothing', '', 0],
    ['garbage', 'soon', 0],
  ])('reads %s as milliseconds', (_, value, ms) => {
    expect(cachedFromHistory(history({ SendDateTime: value }), session, NOW)!.SendDateTime).toBe(String(ms))
  })
})

describe('time texts and contents', () => {
  it.each([
    ['', 0],
    ['1700000000', 1_700_000_000_000],
    ['1700000000123', 1_700_000_000_123],
    ['0', 0],
    ['17000', 17000],
  ])('%j is %i ms', (text, ms) => {
    expect(dateFromText(text).getTime()).toBe(ms)
  })

  it.each([
    [2, '{"ImagePath":"a","ThumbImagePath":"b"}', 'ImageData', { ImagePath: 'a', ThumbImagePath: 'b' }],
    [7, '{"Name":"x","Url":"u","Width":1,"Height":2}', 'CustomEmoji', { Name: 'x', Url: 'u', Width: 1, Height: 2 }],
    [3, '{"VideoPath":"v","VideoImagePath":""}', 'VideoData', { VideoPath: 'v', VideoImagePath: '' }],
    [6, '{"VoicePath":"s","VoiceLength":3}', 'VoiceData', { VoicePath: 's', VoiceLength: 3 }],
    [2, 'not json', 'ImageData', undefined],
    [2, 'null', 'ImageData', undefined],
    [2, '[1]', 'ImageData', undefined],
    [1, '{"ImagePath":"a"}', 'ImageData', undefined],
    [4, '{"ImagePath":"a"}', 'ImageData', undefined],
  ] as const)('type %i with %s sets %s', (type, message, field, expected) => {
    const r = parseContents({ MsgType: type, Message: message }) as Record<string, unknown>
    expect(r[field]).toEqual(expected)
  })

  it('orders greater Order first, then greater Sequence, ties kept', () => {
    const list = [
      { Order: 1, Sequence: 0, k: 'a' },
      { Order: 2, Sequence: 0, k: 'b' },
      { Order: 2, Sequence: 5, k: 'c' },
      { Order: 1, Sequence: 0, k: 'd' },
    ]
    expect(list.sort(compareByOrder).map((x) => x.k)).toEqual(['c', 'b', 'a', 'd'])
  })
})
