// The message cache and the message store, driven through the link's events
// as the server raises them (real decoder), with a hand-driven clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import mitt from 'mitt'
import { createPinia, setActivePinia } from 'pinia'
import type { ImLink, ImLinkEvents } from '@/server/imLink'
import type * as M from '@/server/proto/messages'
import type { MessageRecord } from '@/server/api/types'
import { decodeMessage, encodeMessage } from '@/server/proto/schema'
import { CACHED_PER_CUSTOMER_MAX, CACHE_IDLE_MS, DUPLICATE_KEYS_MAX, SWEEP_INTERVAL_MS, useCacheMessageStore } from './cacheMessage'
import { startMessageCache, useMessageStore } from './messageStore'

// The session store as the message store reads it.
const sessions = new Map<string, { UserId: string; IsReception: boolean; User: { HeadUrl: string; Nick: string; UserName: string } }>()
let selected = ''
vi.mock('./sessionStore', () => ({
  useSessionStore: () => ({
    isSelect: (id: string) => id === selected,
    getSession: (id: string) => sessions.get(id),
    get waitSessions() {
      return [...sessions.values()].filter((s) => s.IsReception)
    },
  }),
}))

const addSession = (UserId: string, IsReception = false) =>
  sessions.set(UserId, { UserId, IsReception, User: { HeadUrl: 'h', Nick: 'n' + UserId, UserName: 'u' + UserId } })

function message(fields: Record<string, unknown>): M.CsImReceiveUserMessage {
  return decodeMessage(
    'CsImReceiveUserMessage',
    encodeMessage('CsImReceiveUserMessage', {
      Robot: { Id: '7', Username: 'r' },
      User: { Id: '100' },
      MsgId: 'm',
      MsgType: 1,
      Message: 'hi',
      ModelId: '1',
      ...fields,
    }),
  )
}

function historyRecord(Id: string, fields: Partial<MessageRecord> = {}): MessageRecord {
  return {
    Id,
    QdUserId: 0,
    UserId: '100',
    Robot: { Id: 7, Username: 'r', Nick: '', RobotType: 0, HeadUrl: '' },
    MsgId: 'h' + Id,
    MsgType: 1,
    Message: 'history ' + Id,
    AnalysisMessage: '',
    IsRobotSend: false,
    Other: '',
    SendDateTime: new Date(1000),
    Order: 0,
    IsRevoke: false,
    CreateTime: new Date(1000),
    Sequence: 0,
    ...fields,
  }
}

let emitter: ReturnType<typeof mitt<ImLinkEvents>>
let fetched: { UserId: string; Count: number; NextId: string }[]
let answer: (userId: string) => Promise<{ Results?: MessageRecord[] }>
const live = (fields: Record<string, unknown>) => emitter.emit('receiveUserMessage', message(fields))

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  setActivePinia(createPinia())
  sessions.clear()
  selected = ''
  emitter = mitt<ImLinkEvents>()
  fetched = []
  answer = async () => ({ Results: [] })
  useMessageStore().init({ emitter } as unknown as ImLink, (p) => {
    fetched.push(p)
    return answer(p.UserId)
  })
  // Already started stores stay as they are; this starts the cache.
  startMessageCache({ emitter } as unknown as ImLink)
})
afterEach(() => {
  useCacheMessageStore().stop()
  useMessageStore().stop()
  vi.useRealTimers()
})

describe('the message cache', () => {
  it('caches a redelivered message once, per customer', () => {
    live({ MsgId: 'a', ModelId: '1' })
    live({ MsgId: 'a', ModelId: '1', Message: 'again' })
    live({ MsgId: 'a', ModelId: '2', User: { Id: '200' } })
    live({ MsgId: 'x', Robot: null })
    live({ MsgId: 'y', User: null })
    const cache = useCacheMessageStore()
    expect(cache.getByUserId('100').map((m) => m.Message)).toEqual(['hi'])
    expect(cache.getByUserId('200')).toHaveLength(1)
  })

  it('empties its duplicate keys past 1,000, so an old message is cached again and merges by Id', () => {
    for (let i = 0; i <= DUPLICATE_KEYS_MAX; i++) live({ MsgId: 'k' + i, ModelId: String(i + 1), Order: i })
    const cache = useCacheMessageStore()
    expect(cache.duplicateKeyCount()).toBe(0)
    live({ MsgId: 'k600', ModelId: '601', Message: 'edited', Order: 600 })
    const list = cache.getByUserId('100')
    expect(list).toHaveLength(CACHED_PER_CUSTOMER_MAX)
    expect(list.filter((m) => m.Id === '601').map((m) => m.Message)).toEqual(['edited'])
  })

  it('keeps a customer\'s newest 500 records, and a record past them is dropped from the lookup by Id too', () => {
    const cache = useCacheMessageStore()
    // Arrival order is not cache order: the orders 0-599 arrive shuffled.
    const orders = Array.from({ length: 600 }, (_, i) => (i * 7) % 600)
    for (const o of orders) live({ MsgId: 'm' + o, ModelId: String(o + 1), Order: o })
    const expected = Array.from({ length: 500 }, (_, i) => String(600 - i))
    expect(cache.getByUserId('100').map((m) => m.Id)).toEqual(expected)
    // Older than all 500: not kept. Newer: kept, and the oldest goes.
    cache.batchAddMsgRecord(sessions.get('100') ?? { User: { HeadUrl: '', Nick: '', UserName: '' } }, [
      historyRecord('1', { Order: 0, Message: 'old again' }),
      historyRecord('900', { Order: 900 }),
    ])
    let list = cache.getByUserId('100')
    expect(list.map((m) => m.Id)).toEqual(['900', ...expected.slice(0, 499)])
    // Record 101 was dropped: it comes back as a new record, not merged into a stale copy, and is dropped again.
    cache.batchAddMsgRecord({ User: { HeadUrl: '', Nick: '', UserName: '' } }, [historyRecord('101', { Order: 100 })])
    list = cache.getByUserId('100')
    expect(list).toHaveLength(CACHED_PER_CUSTOMER_MAX)
    expect(list.some((m) => m.Id === '101')).toBe(false)
    // A merge that changes a record's order moves it.
    cache.batchAddMsgRecord({ User: { HeadUrl: '', Nick: '', UserName: '' } }, [historyRecord('300', { Order: 1000, Message: 'moved' })])
    list = cache.getByUserId('100')
    expect([list[0].Id, list[0].Message, list.length]).toEqual(['300', 'moved', CACHED_PER_CUSTOMER_MAX])
    expect(list.filter((m) => m.Id === '300')).toHaveLength(1)
  })

  it.each(['0', '-1'])('a live message of customer id %s names no customer and is not cached', (Id) => {
    live({ MsgId: 'a', ModelId: '1', User: { Id } })
    live({ MsgId: 'b', ModelId: '2' })
    const cache = useCacheMessageStore()
    expect(cache.getByUserId(Id)).toEqual([])
    expect(cache.getByUserId('100')).toHaveLength(1)
  })

  it('merges a record of a known Id in place without counting as use; new ones are appended', () => {
    const cache = useCacheMessageStore()
    live({ MsgId: 'a', ModelId: '5', Order: 1 })
    vi.advanceTimersByTime(CACHE_IDLE_MS)
    cache.batchAddMsgRecord(sessions.get('100') ?? { User: { HeadUrl: '', Nick: '', UserName: '' } }, [
      historyRecord('5', { Message: 'from history', IsRevoke: true, Order: 1 }),
      historyRecord('6', { Robot: undefined }),
    ])
    // The merge kept the cache's last use: it is idle for exactly 300 s, not over.
    cache.sweep()
    vi.advanceTimersByTime(1)
    cache.sweep()
    expect(cache.getByUserId('100')).toEqual([])

    live({ MsgId: 'b', ModelId: '7' })
    cache.batchAddMsgRecord({ User: { HeadUrl: 'sh', Nick: 'sn', UserName: 'su' } }, [historyRecord('8')])
    expect(cache.getByUserId('100').map((m) => [m.Id, m.UserNick])).toEqual([
      ['7', ''],
      ['8', 'sn'],
    ])
  })

  it('reads in cache order: greater Order, then greater Sequence, ties kept', () => {
    const cases = [
      ['a', 1, 0],
      ['b', 3, 0],
      ['c', 3, 2],
      ['d', 1, 0],
      ['e', 2, 9],
    ] as const
    cases.forEach(([MsgId, Order, Sequence], i) => live({ MsgId, Order, Sequence, ModelId: String(i + 1) }))
    expect(useCacheMessageStore().getByUserId('100').map((m) => m.MsgId)).toEqual(['c', 'b', 'e', 'a', 'd'])
  })

  it.each([
    [299_000, true],
    [301_000, false],
  ])('a cache last read %i ms before the sweep is kept: %s', (idle, kept) => {
    const cache = useCacheMessageStore()
    live({ MsgId: 'a' })
    cache.markPullServer('100')
    cache.getByUserId('100')
    // The sweep runs every minute; place a read so that one finds this idle time.
    vi.advanceTimersByTime(SWEEP_INTERVAL_MS * 6 - idle)
    cache.getByUserId('100')
    vi.advanceTimersByTime(idle)
    expect(cache.isMarkPullServer('100')).toBe(kept)
    expect(cache.getByUserId('100')).toHaveLength(kept ? 1 : 0)
  })

  it('marks a revoked message on its revoke notice, which is no message of its own', () => {
    live({ MsgId: 'a', ModelId: '1' })
    live({ MsgId: 'b', ModelId: '2' })
    live({ MsgId: 'a', MsgType: 12, ModelId: '3' })
    live({ MsgId: 'gone', MsgType: 12, ModelId: '4' })
    expect(useCacheMessageStore().getByUserId('100').map((m) => [m.MsgId, m.IsRevoke])).toEqual([
      ['a', true],
      ['b', false],
    ])
  })

  it('drops a cache when its session is finished', () => {
    live({ MsgId: 'a' })
    emitter.emit('recrivedFinishSession', decodeMessage('ReceiveSendFinishSessionPackData', encodeMessage('ReceiveSendFinishSessionPackData', { UserId: '100' })))
    expect(useCacheMessageStore().getByUserId('100')).toEqual([])
  })
})

describe('the message store', () => {
  it('fetches 100 records, caches and marks them, and answers them parsed', async () => {
    addSession('100')
    answer = async () => ({
      Results: [historyRecord('1', { MsgType: 2, Message: '{"ImagePath":"p","ThumbImagePath":"t"}' }), historyRecord('2', { Robot: undefined })],
    })
    const records = await useMessageStore().pullMessage(sessions.get('100')!)
    expect(fetched).toEqual([{ UserId: '100', Count: 100, NextId: '' }])
    expect(records.map((r) => [r.Id, r.IsHistory, r.ImageData?.ImagePath])).toEqual([
      ['1', true, 'p'],
      ['2', true, undefined],
    ])
    const cache = useCacheMessageStore()
    expect(cache.isMarkPullServer('100')).toBe(true)
    expect(cache.getByUserId('100').map((m) => m.Id)).toEqual(['1'])
  })

  it('rejects when the fetch fails and marks nothing', async () => {
    live({ MsgId: 'a' })
    answer = () => Promise.reject(new Error('网络请求超时，请稍后再试！'))
    await expect(useMessageStore().pullMessage({ UserId: '100', User: { HeadUrl: '', Nick: '', UserName: '' } })).rejects.toThrow('网络请求超时')
    expect(useCacheMessageStore().isMarkPullServer('100')).toBe(false)
  })

  it('notes the first message of a customer who is not open and counts the rest', () => {
    selected = '300'
    live({ MsgId: 'a', ModelId: '9007199254740993' })
    live({ MsgId: 'b', ModelId: '11' })
    live({ MsgId: 'c', ModelId: '12', User: { Id: '300' } })
    const store = useMessageStore()
    expect(store.getUnreadMsgState('100')).toEqual({ userId: '100', msgId: '9007199254740993', count: 2 })
    expect(store.getUnreadMsgState('300')).toBeUndefined()
    store.removeUnreadMsgState('100')
    expect(store.getUnreadMsgState('100')).toBeUndefined()
  })

  const reception = (UserId: string) =>
    decodeMessage<M.ReceiveCsImReceptionUserData>('ReceiveCsImReceptionUserData', encodeMessage('ReceiveCsImReceptionUserData', { UserId }))

  it('prefetches the history of a received customer who has a session', async () => {
    addSession('100')
    emitter.emit('recrivedCsImReceptionUser', reception('100'))
    emitter.emit('recrivedCsImReceptionUser', reception('404'))
    await vi.advanceTimersByTimeAsync(0)
    expect(fetched.map((p) => p.UserId)).toEqual(['100'])
  })

  it('after a burst of reception pushes, fetches once per waiting customer not yet fetched, one at a time', async () => {
    for (const id of ['1', '2', '3']) addSession(id, true)
    addSession('4')
    useCacheMessageStore().batchAddMsgRecord(sessions.get('2')!, [historyRecord('20', { UserId: '2' })])
    useCacheMessageStore().markPullServer('2')
    let release!: () => void
    answer = (id) => (id === '1' ? new Promise((r) => (release = () => r({ Results: [] }))) : Promise.resolve({ Results: [] }))
    const push = { Datas: [], ClientId: '' }
    emitter.emit('recrivedPushCsImReceptionUser', push)
    await vi.advanceTimersByTimeAsync(60)
    emitter.emit('recrivedPushCsImReceptionUser', push)
    await vi.advanceTimersByTimeAsync(99)
    expect(fetched).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(fetched.map((p) => p.UserId)).toEqual(['1'])
    release()
    await vi.advanceTimersByTimeAsync(0)
    expect(fetched.map((p) => p.UserId)).toEqual(['1', '3'])
  })
})
