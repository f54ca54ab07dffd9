import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref, type Ref } from 'vue'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import { createPinia, setActivePinia } from 'pinia'
import type { CachedMsgRecord, MsgRecord } from '@/conversation/msgRecord'
import type { CsImReceiveUserMessage } from '@/server/proto/messages'
import { useMessageStore } from '@/conversation/messageStore'
import { useCacheMessageStore } from '@/conversation/cacheMessage'
import { ChatSession } from '@/conversation/chatSession'
import { copyOver, MAX_MESSAGES, mergeFetched, planOpening, putAllReceived, putReceived, revokeIn } from './talkList'
import { backToBottomText, edgeOf, wheelTarget } from './useTalkScroll'
import { detailFigures } from './detailFigures'
import { useUserDetails } from './useUserDetails'
import type { UserDetailsInfo } from '@/server/api/customer'
import { LIVE_DRAW_MS, useTalkMessages } from './useTalkMessages'
import { CARD_MIN_PX, FIRST_DRAWN, firstDrawn, useGradualList } from './useGradualList'
import { IDLE_MS, LAID_OUT_ATTR, ROWS_PER_IDLE, useRowLayout } from './useRowLayout'

function cached(n: number, fields: Partial<CachedMsgRecord> = {}): CachedMsgRecord {
  return {
    Id: String(n),
    UserId: '42',
    QdUserId: '0',
    UserHeadUrl: '',
    UserNick: '',
    UserUserName: '',
    RobotId: '5',
    RobotUserName: 'r',
    RobotNick: 'r',
    RobotRobotType: 0,
    RobotHeadUrl: '',
    MsgId: `m${n}`,
    MsgType: 1,
    Message: `text ${n}`,
    AnalysisMessage: '',
    IsRobotSend: false,
    Other: '',
    SendDateTime: '1700000000',
    Order: n,
    IsRevoke: false,
    CreateTime: '1700000000',
    Sequence: 0,
    AddTime: '0',
    ...fields,
  }
}

function shown(n: number, fields: Partial<MsgRecord> = {}): MsgRecord {
  return {
    Id: String(n),
    QdUserId: '0',
    UserId: '42',
    Robot: { Id: '5', Username: 'r', Nick: 'r', RobotType: 0, HeadUrl: '' },
    MsgId: `m${n}`,
    MsgType: 1,
    Message: `server ${n}`,
    AnalysisMessage: '',
    IsRobotSend: false,
    Other: '',
    SendDateTime: new Date(0),
    Order: n,
    IsRevoke: false,
    CreateTime: new Date(0),
    TaraceId: '',
    UpdateView: 1,
    IsHistory: true,
    Sequence: 0,
    ...fields,
  }
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i)
const ids = (list: { MsgId: string }[]) => list.map((r) => r.MsgId)

describe('opening a conversation', () => {
  const many = range(1, 12).reverse().map((n) => cached(n))
  it.each([
    ['no cache', [], '0', true, { fetch: true, add: [] as string[] }],
    ['newest cached is not the latest message', many, '99', true, { fetch: true, add: [] }],
    ['eight cached records', many.slice(0, 8), '12', true, { fetch: true, add: ids(many.slice(0, 8)) }],
    ['cache not pulled', many, '12', false, { fetch: true, add: ids(many) }],
    ['pulled cache, unknown latest', many, '0', true, { fetch: false, list: ids(many) }],
    ['pulled cache of more than 10, duplicates dropped', [...many, cached(3, { Message: 'again' })], '12', true, { fetch: false, list: ids(many) }],
  ])('%s', (_, cache, latest, pulled, want: { fetch: boolean; add?: string[]; list?: string[] }) => {
    const plan = planOpening(cache, latest, pulled)
    expect(plan.fetch).toBe(want.fetch)
    if (plan.fetch) expect(ids(plan.toAdd)).toEqual(want.add)
    else expect(ids(plan.list)).toEqual(want.list)
  })

  it('merges a fetch with the cached records, the server winning, newest first', () => {
    const answer = [shown(9), shown(7, { Order: 7, Sequence: 2 }), shown(5)]
    const toAdd = [shown(7, { Message: 'cached' }), shown(8), shown(7.5, { Order: 7, Sequence: 1, MsgId: 'm7b' })]
    const merged = mergeFetched(answer, toAdd)
    expect(ids(merged)).toEqual(['m9', 'm8', 'm7', 'm7b', 'm5'])
    expect(merged.find((r) => r.MsgId === 'm7')?.Message).toBe('server 7')
  })
})

describe('changes of the open list', () => {
  it('drops the oldest record when the 501st arrives', () => {
    const list = range(1, MAX_MESSAGES).reverse().map((n) => shown(n))
    const next = putReceived(list, shown(501))
    expect(next).toHaveLength(MAX_MESSAGES)
    expect(next[0].MsgId).toBe('m501')
    expect(next.at(-1)?.MsgId).toBe('m2')
  })

  it('merges a message that is already listed', () => {
    const list = [shown(2), shown(1)]
    const next = putReceived(list, shown(1, { Message: 'edited', UpdateView: 1 }))
    expect(ids(next)).toEqual(['m2', 'm1'])
    expect([next[1].Message, next[1].UpdateView]).toEqual(['edited', 2])
    // A changed record is a new one, so its card is drawn again; the rest stay.
    expect([next[0] === list[0], next[1] === list[1], list[1].Message]).toEqual([true, false, 'server 1'])
  })

  // Each record put in turn, by the list's search: what a batch must equal.
  const oneByOne = (list: MsgRecord[], records: MsgRecord[]) =>
    records.reduce((l, r) => {
      const next = copyOver(l, r)
      return next !== l ? next : [{ ...r }, ...l.slice(0, MAX_MESSAGES - 1)]
    }, list)
  const trace = 't-1-pcim'
  it.each<[string, () => MsgRecord[], () => MsgRecord[]]>([
    ['a burst beyond 500 into a full list', () => range(1, MAX_MESSAGES).reverse().map((n) => shown(n)), () => range(501, 1030).map((n) => shown(n))],
    ['a few new ones into a full list', () => range(1, MAX_MESSAGES).reverse().map((n) => shown(n)), () => range(501, 503).map((n) => shown(n))],
    ['a message twice in one batch, and one already listed', () => [shown(2), shown(1)], () => [shown(3), shown(1, { Message: 'edited' }), shown(3, { Message: 'again' })]],
    [
      'an echo found by the trace id of a send, then its own update by MsgId',
      () => [shown(2, { MsgId: trace, TaraceId: trace }), shown(1)],
      () => [shown(9, { MsgId: 'server-9', TaraceId: trace, Message: 'echo' }), shown(9, { MsgId: 'server-9', Message: 'update' }), shown(4)],
    ],
    ['nothing new', () => [shown(2), shown(1)], () => [shown(2, { Message: 'edited' })]],
  ])('a batch is placed as its records one by one would be: %s', (_what, list, records) => {
    const base = list()
    const expected = oneByOne(base, records())
    const before = list()
    const got = putAllReceived(before, records())
    expect(got).toEqual(expected)
    // A batch that adds nothing leaves the list itself, as each record would.
    expect(got === before).toBe(expected === base)
  })

  it('revokes a listed message and ignores one outside the list', () => {
    const list = [shown(2), shown(1)]
    expect(revokeIn(list, 'elsewhere')).toBe(list)
    expect(list.map((r) => [r.IsRevoke, r.UpdateView])).toEqual([[false, 1], [false, 1]])
    const next = revokeIn(list, 'm1')
    expect(next.map((r) => [r.IsRevoke, r.UpdateView])).toEqual([[false, 1], [true, 2]])
    expect([next[0] === list[0], list[1].IsRevoke]).toEqual([true, false])
  })

  it('finds a send again after its echo gave it the server id', () => {
    const trace = '123-1700000000000-pcim'
    const list = [shown(1, { MsgId: trace, TaraceId: trace, SendState: 0 })]
    const next = copyOver(list, shown(1, { MsgId: 'server-id', TaraceId: trace, SendState: 1, UpdateView: 1 }))
    expect([next[0].MsgId, next[0].SendState, next[0].UpdateView]).toEqual(['server-id', 1, 2])
    expect(copyOver(next, shown(9, { MsgId: 'other' }))).toBe(next)
  })
})

describe('scrolling', () => {
  it.each([
    [{ scrollTop: 995, scrollHeight: 1500, clientHeight: 500 }, 'bottom'],
    [{ scrollTop: 994, scrollHeight: 1500, clientHeight: 500 }, 'middle'],
    [{ scrollTop: 5, scrollHeight: 1500, clientHeight: 500 }, 'top'],
    [{ scrollTop: 6, scrollHeight: 1500, clientHeight: 500 }, 'middle'],
    [{ scrollTop: 0, scrollHeight: 300, clientHeight: 500 }, 'bottom'],
  ])('%o is %s', (box, edge) => {
    expect(edgeOf(box)).toBe(edge)
  })

  it.each([
    [500, 100, 650],
    [500, -100, 350],
    [950, 100, 1000],
    [20, -100, 0],
  ])('a wheel step from %i by %i lands at %i', (scrollTop, delta, target) => {
    expect(wheelTarget({ scrollTop, scrollHeight: 1500, clientHeight: 500 }, delta)).toBe(target)
  })

  it('names the back-to-bottom button', () => {
    expect([backToBottomText(0), backToBottomText(3)]).toEqual(['回底部', '有3条新消息'])
  })
})

describe('details strip', () => {
  it('shows eight figures, missing ones as 0 and 无', () => {
    const full = detailFigures({
      UserId: 1,
      CurPoint: 12.5,
      CurrentAuditPoint: 3,
      TotalTiXianCount: 4,
      ValidInviteCount: 5,
      OrderCount: 6,
      TotalTiXianPoint: 70,
      Group: { GroupName: '金牌' },
      FatherUser: { Nick: '上级', UserName: 'up01' },
    })
    expect(full.map((f) => f.label + f.value)).toEqual([
      '当前余额：12.5元',
      '正在审核：3元',
      '提现次数：4次',
      '有效邀请：5人',
      '订单总数：6笔',
      '累计提现：70元',
      '当前分组：金牌',
      '上级信息：上级',
    ])
    expect(full[7].copy).toBe('up01')
    const empty = detailFigures(undefined)
    expect(empty.map((f) => f.value)).toEqual(['0元', '0元', '0次', '0人', '0笔', '0元', '无', '无'])
  })

  it('never shows the previous customer\'s figures, neither while loading nor after a failure', async () => {
    let selected = '1'
    const pending = new Map<string, { ok: (d: UserDetailsInfo) => void; fail: (e: Error) => void }>()
    const strip = useUserDetails(
      (id) => new Promise((ok, fail) => pending.set(id, { ok, fail })),
      () => selected,
    )
    const loadA = strip.load('1')
    pending.get('1')!.ok({ UserId: 1 } as UserDetailsInfo)
    await loadA
    expect([strip.details.value?.UserId, strip.loading.value]).toEqual([1, false])
    // Opening customer 1 again keeps its figures until the new answer.
    void strip.load('1')
    expect(strip.details.value?.UserId).toBe(1)
    // Another customer: emptied as soon as the load starts...
    selected = '2'
    const loadB = strip.load('2')
    expect([strip.details.value, strip.loading.value]).toEqual([undefined, true])
    // ...the stale answer for 1 is dropped, and 2's failure leaves the strip empty.
    pending.get('1')!.ok({ UserId: 1 } as UserDetailsInfo)
    pending.get('2')!.fail(new Error('down'))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await loadB
    expect([strip.details.value, strip.loading.value]).toEqual([undefined, false])
    await strip.load(undefined)
    expect(strip.details.value).toBe(undefined)
  })
})

describe('history fetch of the open conversation', () => {
  let selected: string | undefined
  const answers = new Map<string, (records: MsgRecord[]) => void>()
  let calls: string[]

  function session(userId: string): ChatSession {
    const s = new ChatSession()
    s.UserId = userId
    s.User = { Id: userId, HeadUrl: '', Nick: '', UserName: '' }
    return s
  }

  beforeEach(() => {
    setActivePinia(createPinia())
    calls = []
    answers.clear()
    const store = useMessageStore()
    store.pullMessage = (s) =>
      new Promise<MsgRecord[]>((resolve) => {
        calls.push(s.UserId)
        answers.set(s.UserId, resolve)
      })
  })

  function talk() {
    return useTalkMessages({ selectedUserId: () => selected, onListReplaced: () => {}, onReceived: () => {}, onSent: () => {} })
  }

  it('drops an answer for a customer no longer selected and fetches once per customer', async () => {
    const t = talk()
    selected = 'a'
    t.open(session('a'))
    selected = 'b'
    t.open(session('b'))
    selected = 'a'
    t.open(session('a'))
    expect(calls).toEqual(['a', 'b'])
    expect(t.isInitLoadMessage.value).toBe(true)
    answers.get('b')!([shown(1, { MsgId: 'b1' })])
    await Promise.resolve()
    expect(t.messages.value).toEqual([])
    answers.get('a')!([shown(2, { MsgId: 'a2' })])
    await new Promise((r) => setTimeout(r, 0))
    expect(ids(t.messages.value)).toEqual(['a2'])
    expect(t.isInitLoadMessage.value).toBe(false)
  })

  it('shows a cached conversation at once when it has been pulled', () => {
    const cache = useCacheMessageStore()
    cache.getByUserId = () => range(1, 11).reverse().map((n) => cached(n))
    cache.isMarkPullServer = () => true
    const t = talk()
    selected = '42'
    t.open(session('42'))
    expect(calls).toEqual([])
    expect(t.messages.value).toHaveLength(11)
  })
})

describe('live messages of the open conversation', () => {
  afterEach(() => vi.useRealTimers())
  const live = (n: number, over: Partial<CsImReceiveUserMessage> = {}) =>
    ({
      User: { Id: 42, HeadUrl: '', Nick: '', UserName: '' }, Robot: { Id: 5, Username: 'r', Nick: 'r', RobotType: 0, HeadUrl: '' },
      ModelId: 1000 + n, MsgId: `live${n}`, MsgType: 1, Message: `live ${n}`, IsRobotSend: false, SendDateTime: 1_700_000_000 + n,
      Order: 1_700_000_000 + n, Sequence: n, ...over,
    }) as unknown as CsImReceiveUserMessage

  it('a burst is drawn together, in arrival order, newest 500 kept; a revoke and a send see what waited', () => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    let received = 0
    const raised: string[] = []
    const hear = (r: MsgRecord) => raised.push(r.MsgId)
    globalEvent.on('receiveNewMessage', hear)
    const t = useTalkMessages({ selectedUserId: () => '42', onListReplaced: () => {}, onReceived: (n) => (received += n), onSent: () => {} })
    const lists = new Set<MsgRecord[]>()
    for (let n = 1; n <= 520; n++) {
      t.onLive(live(n))
      lists.add(t.messages.value)
    }
    t.onLive(live(7, { User: { Id: 43 } as never, MsgId: 'other' }))
    expect(t.messages.value).toEqual([])
    vi.advanceTimersByTime(LIVE_DRAW_MS)
    expect(lists.size).toBe(1)
    expect(t.messages.value.map((r) => r.MsgId)).toEqual(range(21, 520).reverse().map((n) => `live${n}`))
    expect(received).toBe(520)
    // A send waiting for its echo hears every customer's records.
    expect(raised.length).toBe(521)
    expect(raised.at(-1)).toBe('other')
    globalEvent.off('receiveNewMessage', hear)

    // A revoke of a message still waiting marks it at once.
    t.onLive(live(521))
    t.onLive(live(0, { MsgType: 12, MsgId: 'live521' }))
    expect(t.messages.value[0]).toMatchObject({ MsgId: 'live521', IsRevoke: true })
  })
})

describe('drawing a long conversation newest end first', () => {
  let frames: FrameRequestCallback[]
  beforeEach(() => {
    frames = []
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    vi.stubGlobal('cancelAnimationFrame', (n: number) => frames.splice(n - 1, 1, () => {}))
  })
  afterEach(() => vi.unstubAllGlobals())
  const nextFrame = () => frames.splice(0).forEach((cb) => cb(0))
  // The cards shown after each frame, until no frame is asked for.
  async function drawnPerFrame(list: { shown: { value: { length: number } } }) {
    const counts: number[] = []
    while (frames.length) {
      nextFrame()
      await nextTick()
      counts.push(list.shown.value.length)
    }
    return counts
  }
  /** Newest first, as the list keeps them: n, n-1, ..., 1. */
  const newestFirst = (n: number) => range(1, n).reverse()

  function drawing(records: Ref<number[]>, viewHeight?: () => number | undefined) {
    const held: string[] = []
    const scope = effectScope()
    const list = scope.run(() =>
      useGradualList(
        records,
        () => {
          held.push('hold')
          return () => held.push('restore')
        },
        viewHeight,
      ),
    )!
    return { list, held, scope }
  }

  it('draws the newest 40 with the opening and the older ones 250 per frame, oldest first', async () => {
    const records = ref(newestFirst(500))
    const { list, held } = drawing(records)
    list.restart()
    expect(list.shown.value).toEqual(range(461, 500))
    expect(list.complete.value).toBe(false)
    const counts = await drawnPerFrame(list)
    expect(counts).toEqual([290, 500])
    expect(list.shown.value).toEqual(range(1, 500))
    expect(list.complete.value).toBe(true)
    expect(held).toEqual(['hold', 'restore', 'hold', 'restore'])
  })

  it('adds a rest of a few older cards with the frame before it, not in a frame of its own', async () => {
    const records = ref(newestFirst(290))
    const { list } = drawing(records, () => CARD_MIN_PX * 12)
    list.restart()
    expect(list.shown.value).toHaveLength(13)
    const counts = await drawnPerFrame(list)
    // 277 older cards: 250 and the last 27 together.
    expect(counts).toEqual([290])
    expect(list.shown.value).toEqual(range(1, 290))
  })

  it.each([
    [undefined, FIRST_DRAWN],
    [0, FIRST_DRAWN],
    [CARD_MIN_PX * 12, 13],
    [CARD_MIN_PX * 12 + 1, 14],
    [1, 2],
  ])('an opening into a list %s px high draws %i cards, enough to fill it', (height, count) => {
    expect(firstDrawn(height)).toBe(count)
    const records = ref(newestFirst(500))
    const { list } = drawing(records, () => height)
    list.restart()
    expect(list.shown.value).toEqual(range(501 - count, 500))
  })

  it('draws what arrives at the newest end at once, and everything for a jump', () => {
    const records = ref(newestFirst(200))
    const { list } = drawing(records)
    list.restart()
    records.value = [201, ...records.value]
    expect(list.shown.value.at(-1)).toBe(201)
    expect(list.shown.value).toHaveLength(41)
    list.drawAll()
    expect(list.shown.value).toEqual(range(1, 201))
    nextFrame()
    expect(list.shown.value).toHaveLength(201)
  })

  it('draws a short list whole, and stops when the list goes away', () => {
    const records = ref(newestFirst(30))
    const { list, scope } = drawing(records)
    list.restart()
    expect(list.shown.value).toEqual(range(1, 30))
    expect(frames).toHaveLength(0)
    records.value = newestFirst(300)
    list.restart()
    scope.stop()
    nextFrame()
    expect(list.shown.value).toHaveLength(40)
  })
})

describe('laying out the rows of a drawn list for good', () => {
  /** Stands in for row elements: only their attributes are read and set. */
  function fakeRows(n: number) {
    return range(1, n).map((i) => {
      const attrs = new Set<string>()
      return {
        i,
        hasAttribute: (a: string) => attrs.has(a),
        setAttribute: (a: string) => void attrs.add(a),
        offsetHeight: 40,
      }
    })
  }
  const laidOut = (rows: ReturnType<typeof fakeRows>) => rows.filter((r) => r.hasAttribute(LAID_OUT_ATTR)).map((r) => r.i)

  function layout(rows: ReturnType<typeof fakeRows>) {
    const idle: ((deadline: { timeRemaining(): number }) => void)[] = []
    const cancelled: number[] = []
    const api = useRowLayout(
      () => rows as unknown as HTMLElement[],
      (run) => idle.push(run),
      (id) => cancelled.push(id),
    )
    const nextIdle = (ms = 50) => idle.shift()!({ timeRemaining: () => ms })
    return { api, idle, cancelled, nextIdle }
  }

  it('lays out a few rows in each long enough idle period, newest first, until none is left', () => {
    const rows = fakeRows(30)
    const { api, idle, nextIdle } = layout(rows)
    api.schedule()
    api.schedule()
    expect(idle).toHaveLength(1)
    expect(laidOut(rows)).toEqual([])
    nextIdle(IDLE_MS - 1)
    expect(laidOut(rows)).toEqual([])
    nextIdle()
    expect(laidOut(rows)).toEqual(range(31 - ROWS_PER_IDLE, 30))
    nextIdle()
    nextIdle()
    expect(laidOut(rows)).toEqual(range(1, 30))
    expect(idle).toHaveLength(0)
  })

  it('looks for the rows once after the list changed, not in every idle period', () => {
    const rows = fakeRows(40)
    let looks = 0
    const idle: ((deadline: { timeRemaining(): number }) => void)[] = []
    const api = useRowLayout(
      () => (looks++, rows as unknown as HTMLElement[]),
      (run) => idle.push(run),
      () => {},
    )
    api.schedule()
    idle.shift()!({ timeRemaining: () => 50 })
    idle.shift()!({ timeRemaining: () => 50 })
    expect(looks).toBe(1)
    // A row taken away while rows wait: the list looks again and lays out only rows it still has.
    const [gone] = rows.splice(0, 1)
    api.schedule()
    while (idle.length) idle.shift()!({ timeRemaining: () => 50 })
    expect(looks).toBe(2)
    expect(laidOut(rows)).toEqual(range(2, 40))
    expect(gone.hasAttribute(LAID_OUT_ATTR)).toBe(false)
  })

  it('takes rows added later, and stops when told', () => {
    const rows = fakeRows(5)
    const { api, idle, cancelled, nextIdle } = layout(rows)
    api.schedule()
    nextIdle()
    expect(laidOut(rows)).toEqual(range(1, 5))
    rows.push(...fakeRows(8).slice(5))
    api.schedule()
    nextIdle()
    expect(laidOut(rows)).toEqual(range(1, 8))
    rows.push(...fakeRows(9).slice(8))
    api.schedule()
    api.stop()
    expect(cancelled).toEqual([1])
    api.schedule()
    expect(idle).toHaveLength(2)
  })
})
