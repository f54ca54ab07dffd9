import { beforeEach, describe, expect, it } from 'vitest'
import { bridgeWithPieces } from '@/shell/piecedTexts.testkit'
import { placedBefore, type PlaceKey } from './orderedList'
import type * as M from '@/server/proto/messages'
import {
  createSessionByReceptionUser,
  createSessionByUser,
  recentComesBefore,
  recentPlace,
  rowFromReceivedMessage,
  rowFromServerSession,
  sessionsToTrim,
  setSessionPorts,
  starComesBefore,
  starPlace,
  uniqueRows,
  waitComesBefore,
  waitPlace,
  type SessionRow,
} from './chatSession'
import { mergeNewMessage, newMessageOfRow } from './polledNewMessage'

const NOW = 1_700_000_000_000
const sent: string[] = []
// The sessions that told the store their place may have changed.
const changes: string[] = []
let remind = 0

beforeEach(() => {
  sent.length = 0
  changes.length = 0
  remind = 0
  setSessionPorts({
    nowMs: () => NOW,
    sendSelectSession: (id) => sent.push('select ' + id),
    sendLeaveSession: (id) => sent.push('leave ' + id),
    sendFinishSession: (id) => sent.push('finish ' + id),
    storeStar: async (id, f) => sent.push(`star ${id} ${f}`),
    storeCsimReplyTime: async (id, t) => sent.push(`reply ${id} ${t}`),
    playMessageRemind: () => remind++,
    sessionChanged: (s) => void changes.push(s.UserId),
  })
})

function row(over: Partial<SessionRow> = {}): SessionRow {
  return {
    Id: 1,
    UserId: '9007199254740993',
    UserHeadUrl: 'h',
    UserNick: '客户',
    UserUserName: 'u',
    RobotId: '42',
    RobotUserName: 'r',
    RobotNick: '机器人',
    RobotRobotType: 1,
    RobotHeadUrl: 'rh',
    SessionOrder: 5,
    NewMsgType: 1,
    NewMsgContent: 'hi',
    NewMsgTime: NOW,
    UpdateTime: NOW,
    IsStar: false,
    StarTime: 0,
    CsimRelpyTime: 0,
    NewMsgModelId: '7',
    ...over,
  }
}

type S = { name: string; Order: number; t?: number; UnreadType?: string }
const mk = (list: S[]) =>
  list.map((x) => ({
    name: x.name,
    Order: x.Order,
    UnreadType: x.UnreadType ?? '',
    NewMessage: x.t === undefined ? undefined : { Message: '', MsgType: 1, ModelId: '0', SendTime: new Date(x.t) },
  }))

describe('comes-before orders (stable sorts)', () => {
  it.each([
    ['later message first', [{ name: 'a', Order: 9, t: 1 }, { name: 'b', Order: 1, t: 2 }], 'ba'],
    ['equal message times: greater Order first', [{ name: 'a', Order: 1, t: 5 }, { name: 'b', Order: 2, t: 5 }], 'ba'],
    ['one without a message: by Order', [{ name: 'a', Order: 1 }, { name: 'b', Order: 3, t: 0 }], 'ba'],
    ['full ties keep their order', [{ name: 'a', Order: 1 }, { name: 'b', Order: 1 }, { name: 'c', Order: 1 }], 'abc'],
    [
      'with and without messages mixed',
      [{ name: 'a', Order: 5, t: 1 }, { name: 'b', Order: 7 }, { name: 'c', Order: 2, t: 3 }, { name: 'd', Order: 2 }],
      'bcad',
    ],
    ['an unreadable time counts as 0', [{ name: 'a', Order: 1, t: NaN }, { name: 'b', Order: 0, t: 0 }, { name: 'c', Order: 0, t: 1 }], 'cab'],
    ['equal times and orders keep their order', [{ name: 'a', Order: 4, t: 8 }, { name: 'b', Order: 4, t: 8 }, { name: 'c', Order: 5, t: 8 }], 'cab'],
  ])('recent list: %s', (_, list, want) => {
    expect(mk(list).sort(recentComesBefore).map((s) => s.name).join('')).toBe(want)
  })

  it.each([
    [
      'a call for a human goes first, whatever the times',
      [{ name: 'a', Order: 9, t: 9 }, { name: 'b', Order: 1, t: 1, UnreadType: '呼叫人工' }],
      'ba',
    ],
    [
      'several calls for a human stand by the recent rule',
      [
        { name: 'a', Order: 1, t: 1, UnreadType: '呼叫人工' },
        { name: 'b', Order: 1, t: 3 },
        { name: 'c', Order: 1, t: 2, UnreadType: '呼叫人工' },
      ],
      'cab',
    ],
    ['then the later message', [{ name: 'a', Order: 1, t: 1 }, { name: 'b', Order: 0, t: 2 }], 'ba'],
  ])('waiting list: %s', (_, list, want) => {
    expect(mk(list).sort(waitComesBefore).map((s) => s.name).join('')).toBe(want)
  })

  it('starred list: greater Order first, ties keep their order', () => {
    const list = mk([
      { name: 'a', Order: 1, t: 9 },
      { name: 'b', Order: 3 },
      { name: 'c', Order: 1 },
    ])
    expect(list.sort(starComesBefore).map((s) => s.name).join('')).toBe('bac')
  })
})

describe("the lists' total order", () => {
  const byPlace = <T>(list: T[], place: (s: T, seq: number) => PlaceKey | undefined) =>
    list
      .map((s, seq) => ({ s, key: place(s, seq) }))
      .filter((x): x is { s: T; key: PlaceKey } => x.key !== undefined)
      .sort((a, b) => (placedBefore(a.key, b.key) ? -1 : placedBefore(b.key, a.key) ? 1 : 0))
      .map((x) => x.s)
  const names = (list: { name: string }[]) => list.map((s) => s.name).join('')

  it.each([
    // recentComesBefore goes round in a circle here: A < C < B < A.
    ['the circle of three', [{ name: 'A', Order: 1, t: 10 }, { name: 'B', Order: 2 }, { name: 'C', Order: 3, t: 5 }], 'ACB'],
    ['the same three entered the other way round', [{ name: 'C', Order: 3, t: 5 }, { name: 'B', Order: 2 }, { name: 'A', Order: 1, t: 10 }], 'ACB'],
    ['without a message: as if sent at its Order', [{ name: 'a', Order: 4, t: 3 }, { name: 'b', Order: 5 }, { name: 'c', Order: 1, t: 6 }], 'cba'],
    ['full ties: the earlier entry first', [{ name: 'a', Order: 1, t: 2 }, { name: 'b', Order: 1, t: 2 }], 'ab'],
    ['an unreadable time and Order count as 0', [{ name: 'a', Order: NaN, t: NaN }, { name: 'b', Order: 1, t: 0 }], 'ba'],
  ])('recent list: %s', (_, list, want) => {
    expect(names(byPlace(mk(list), recentPlace))).toBe(want)
  })

  it('agrees with the comes-before test wherever every session has a message, or none has', () => {
    let seed = 7
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n)
    for (let round = 0; round < 200; round++) {
      const withMessages = round % 2 === 0
      const list = mk(
        Array.from({ length: 1 + rand(30) }, (_, i) => ({ name: String(i), Order: rand(8), t: withMessages ? rand(8) : undefined })),
      )
      const want = list.slice().sort(recentComesBefore).map((s) => s.name)
      expect(byPlace(list, recentPlace).map((s) => s.name)).toEqual(want)
    }
  })

  it('waiting list: only sessions in reception, calls for a human first; starred list: only starred, by Order', () => {
    const list = [
      { name: 'a', Order: 1, IsReception: true, UnreadType: '', IsStar: true, NewMessage: undefined },
      { name: 'b', Order: 2, IsReception: false, UnreadType: '呼叫人工', IsStar: false, NewMessage: undefined },
      { name: 'c', Order: 0, IsReception: true, UnreadType: '呼叫人工', IsStar: true, NewMessage: undefined },
      { name: 'd', Order: 3, IsReception: true, UnreadType: '', IsStar: false, NewMessage: undefined },
    ]
    expect(names(byPlace(list, waitPlace))).toBe('cda')
    expect(names(byPlace(list, starPlace))).toBe('ac')
  })
})

describe('rows and sessions', () => {
  it.each([
    ['13 digits stay', NOW, NOW],
    ['10 digits are seconds', 1_700_000_000, 1_700_000_000_000],
    ['0 stays', 0, 0],
  ])('a stored NewMsgTime: %s', (_, stored, ms) => {
    const r = row({ NewMsgTime: stored })
    const s = createSessionByUser(r)
    expect(s.NewMessage!.SendTime.getTime()).toBe(ms)
    expect(r.NewMsgTime).toBe(ms)
  })

  it('a session from a row keeps the exact 64-bit ids, star and reply time', () => {
    const s = createSessionByUser(row({ IsStar: true, StarTime: 3, CsimRelpyTime: 11, NewMsgModelId: '' }))
    expect(s.User).toEqual({ Id: '9007199254740993', HeadUrl: 'h', Nick: '客户', UserName: 'u' })
    expect(s.Robot).toEqual({ Id: '42', Username: 'r', Nick: '机器人', RobotType: 1, HeadUrl: 'rh' })
    expect([s.UserId, s.Order, s.IsStar, s.StarTime, s.CsimRelpyTime, s.NewMessage!.ModelId]).toEqual([
      '9007199254740993', 5, true, 3, 11, '0',
    ])
  })

  it('a server session becomes a row; without User or Robot it becomes none', () => {
    const user = { Id: 12, HeadUrl: '', Nick: 'n', UserName: 'un' }
    const robot = { Id: 3, Username: 'ru', Nick: 'rn', RobotType: 2, HeadUrl: 'x' }
    expect(rowFromServerSession({ User: user, Order: 1, CsUserId: 0, UnreadCount: 0 }, NOW)).toBeUndefined()
    expect(rowFromServerSession({ User: user, Robot: robot, Order: 77, CsUserId: 0, UnreadCount: 0 }, NOW)).toEqual(
      row({
        Id: 0, UserId: '12', UserHeadUrl: '', UserNick: 'n', UserUserName: 'un', RobotId: '3', RobotUserName: 'ru',
        RobotNick: 'rn', RobotRobotType: 2, RobotHeadUrl: 'x', SessionOrder: 77, NewMsgType: 1, NewMsgContent: '',
        NewMsgTime: 0, NewMsgModelId: '0',
      }),
    )
    const withMsg = rowFromServerSession(
      {
        User: user, Robot: robot, Order: 1, CsUserId: 0, UnreadCount: 0,
        NewMessage: { Message: 'm', SendTime: new Date(NOW - 5), MsgType: 2, ModelId: 99 },
      },
      NOW,
    )!
    expect([withMsg.NewMsgType, withMsg.NewMsgContent, withMsg.NewMsgTime, withMsg.NewMsgModelId]).toEqual([2, 'm', NOW - 5, '99'])
  })

  it('a received message of a new customer becomes a row with its times', () => {
    const m = {
      User: { Id: { toString: () => '18446744' }, HeadUrl: 'h', Nick: 'n', UserName: 'u' },
      Robot: { Id: { toString: () => '5' }, Username: 'r', Nick: 'rn', RobotType: 0, HeadUrl: '' },
      MsgType: 2, Message: 'img', SendDateTime: { toString: () => '1700000001' }, ModelId: { toString: () => '8' },
    } as unknown as M.CsImReceiveUserMessage
    const r = rowFromReceivedMessage(m, NOW)!
    expect([r.UserId, r.RobotId, r.SessionOrder, r.NewMsgType, r.NewMsgTime, r.NewMsgModelId]).toEqual([
      '18446744', '5', NOW, 2, 1700000001, '8',
    ])
  })

  it('a reception push makes a session with defaults for what is missing', () => {
    const p = { UserId: 77, CsUserId: 5, PushMsgId: 'pm', Robot: null, User: null, NewMessage: null } as unknown as M.ReceiveCsImReceptionUserData
    const s = createSessionByReceptionUser(p, NOW)
    expect([s.UserId, s.User.Id, s.Robot.Id, s.Order, s.ReceptionCsUserId, s.PushMsgId, s.IsStar]).toEqual([
      '77', '77', '0', NOW, '5', 'pm', false,
    ])
  })
})

describe('session operations', () => {
  const msg = (over: Partial<M.CsImReceiveUserMessage>) =>
    ({ Sequence: 3, UnreadCount: 4, IsRobotSend: false, Message: 'x', SendDateTime: 1_700_000_100, MsgType: 1, ModelId: 9, Robot: null, ...over }) as unknown as M.CsImReceiveUserMessage

  it('a customer message sets order, unread count, send time and newest message', () => {
    const s = createSessionByUser(row({ CsimRelpyTime: NOW / 1000 - 60 }))
    s.receiveUserMessage(msg({}))
    expect([s.Order, s.UnreadCount, s.UserSendMsgTime, s.HowlongNoRelpy]).toEqual([NOW + 3, 4, NOW / 1000, 0])
    expect(s.NewMessage).toEqual({ Message: 'x', SendTime: new Date(1_700_000_100_000), MsgType: 1, ModelId: '9' })
  })

  it('a message from the same robot keeps the robot object; another robot replaces it', () => {
    const s = createSessionByUser(row())
    const robot = { Id: 5, Username: 'u', Nick: 'n', RobotType: 1, HeadUrl: 'h' }
    s.receiveUserMessage(msg({ Robot: robot as never }))
    const first = s.Robot
    expect(first).toEqual({ Id: '5', Username: 'u', Nick: 'n', RobotType: 1, HeadUrl: 'h' })
    s.receiveUserMessage(msg({ Robot: { ...robot } as never }))
    expect(s.Robot).toBe(first)
    s.receiveUserMessage(msg({ Robot: { ...robot, Nick: 'other' } as never }))
    expect(s.Robot).toEqual({ ...first, Nick: 'other' })
  })

  it('an own message records the reply; the silence since then is counted', () => {
    const s = createSessionByUser(row())
    s.UserSendMsgTime = NOW / 1000 - 100
    s.receiveUserMessage(msg({ IsRobotSend: true }))
    expect(s.CsimRelpyTime).toBe(NOW / 1000)
    expect(s.HowlongNoRelpy).toBe(0)
    s.CsimRelpyTime = NOW / 1000 - 30
    s.updateHowlongNoRelpyTime()
    expect(s.HowlongNoRelpy).toBe(30)
  })

  it('a selected session keeps 0 unread whatever the server counts', () => {
    const s = createSessionByUser(row())
    s.UnreadCount = 7
    s.enter()
    // Read on entering: leaving it must not bring the old badge back.
    expect(s.UnreadCount).toBe(0)
    s.receiveUserMessage(msg({ UnreadCount: 9 }))
    s.receivedUnreadMessageCount({ UnreadCount: 5 })
    s.IsReception = true
    s.updateUnreadType({ UnreadCount: 6, Type: '呼叫人工', Reason: 'r', MsgId: 'm' } as unknown as M.UpdateUnreadMessageTypeData)
    expect([s.UnreadCount, s.UnreadType]).toEqual([0, '呼叫人工'])
    s.leave()
    s.receivedUnreadMessageCount({ UnreadCount: 5 })
    expect(s.UnreadCount).toBe(5)
    expect(sent).toEqual(['select 9007199254740993', 'leave 9007199254740993'])
    // A message and a call type may move it; counts, entering and leaving never do.
    expect(changes).toEqual(['9007199254740993', '9007199254740993'])
  })

  it('an unread type outside reception changes nothing', () => {
    const s = createSessionByUser(row())
    s.updateUnreadType({ UnreadCount: 6, Type: '呼叫人工', Reason: 'r', MsgId: 'm' } as unknown as M.UpdateUnreadMessageTypeData)
    expect([s.UnreadCount, s.UnreadType]).toEqual([0, ''])
  })

  it('a reception takes the push and reminds only when not selected', () => {
    const s = createSessionByUser(row())
    const push = {
      CsUserId: 8, UnreadCount: 2, UnreadType: 't', PushReason: 'why', PushMsgId: 'pm',
      UserMessage: { SendTime: 1_700_000_050, Message: '', MsgType: 1, ModelId: 0 },
      NewMessage: { SendTime: 1_700_000_060, Message: 'new', MsgType: 3, ModelId: 4 },
    } as unknown as M.ReceiveCsImReceptionUserData
    s.receptionSession(push)
    expect([s.IsReception, s.ReceptionCsUserId, s.UnreadCount, s.UserSendMsgTime, s.PushReason, remind]).toEqual([
      true, '8', 2, 1_700_000_050, 'why', 1,
    ])
    expect(s.NewMessage).toEqual({ Message: 'new', SendTime: new Date(1_700_000_060_000), MsgType: 3, ModelId: '4' })
    s.enter()
    s.receptionSession(push)
    expect(remind).toBe(1)
    expect(changes).toHaveLength(2)
  })

  it('star, finish and reply time reach the host and the server', async () => {
    const s = createSessionByUser(row({ StarTime: 4 }))
    s.IsReception = true
    s.UnreadCount = 3
    await s.setStar(true)
    s.finishSession()
    await s.setCsimRelpyTime()
    expect([s.IsStar, s.StarTime, s.IsReception, s.UnreadCount, s.CsimRelpyTime]).toEqual([true, 4, false, 0, NOW / 1000])
    expect(sent).toEqual([
      'star 9007199254740993 true',
      'finish 9007199254740993',
      `reply 9007199254740993 ${NOW / 1000}`,
    ])
    expect(changes).toEqual(['9007199254740993', '9007199254740993'])
  })
})

describe('merge', () => {
  it('writes the newest message only when it changed', () => {
    const s = createSessionByUser(row())
    const before = s.NewMessage
    expect(mergeNewMessage(s, newMessageOfRow(row()))).toBe(false)
    expect(s.NewMessage).toBe(before)
    expect(mergeNewMessage(s, newMessageOfRow(row({ NewMsgContent: 'new' })))).toBe(true)
    expect(s.NewMessage!.Message).toBe('new')
  })

  it('takes a text that came in pieces as unchanged only with the same pieces', () => {
    const parts = ['甲'.repeat(1 << 16), '乙'.repeat(1 << 16)]
    const long = parts.join('')
    const undo = bridgeWithPieces(parts)
    try {
      // Made from a pushed message: its text did not come in pieces.
      const s = createSessionByUser(row({ NewMsgContent: long }))
      const polled = newMessageOfRow(row({ NewMsgContent: long }))
      expect(mergeNewMessage(s, polled)).toBe(true)
      expect(s.NewMessage).toBe(polled)
      expect(mergeNewMessage(s, newMessageOfRow(row({ NewMsgContent: long })))).toBe(false)
      expect(s.NewMessage).toBe(polled)
      expect(mergeNewMessage(s, newMessageOfRow(row({ NewMsgContent: long, NewMsgType: 2 })))).toBe(true)
    } finally {
      undo()
    }
  })

  it('a repeated UserId keeps one row, the last, where the first stood', () => {
    const rows = [row({ UserId: '1', NewMsgContent: 'a' }), row({ UserId: '2' }), row({ UserId: '1', NewMsgContent: 'b' })]
    expect(uniqueRows(rows).map((r) => r.UserId + r.NewMsgContent)).toEqual(['1b', '2hi'])
  })
})

describe('trim', () => {
  type T = { IsStar: boolean; IsReception: boolean; UnreadCount: number; IsSelected: boolean; n: number }
  const list = (count: number, at: (i: number) => Partial<T> = () => ({})) =>
    Array.from({ length: count }, (_, n): T => ({ IsStar: false, IsReception: false, UnreadCount: 0, IsSelected: false, n, ...at(n) }))

  it.each([
    ['500 or fewer: nothing', list(500), []],
    ['600 of which 550 eligible: the 100 oldest eligible', list(600, (i) => (i < 50 ? { IsStar: true } : {})), range(500, 600)],
    [
      'fewer eligible than the excess: all eligible',
      list(600, (i) => (i < 550 ? { IsReception: true } : { UnreadCount: i === 599 ? 1 : 0 })),
      range(550, 599),
    ],
    ['the open conversation stays', list(502, (i) => (i === 501 ? { IsSelected: true } : {})), [499, 500]],
  ])('%s', (_, l, want) => {
    expect(sessionsToTrim(l).map((s) => s.n)).toEqual(want)
  })
})

function range(from: number, to: number): number[] {
  return Array.from({ length: to - from }, (_, i) => from + i)
}
