import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makePageHost } from '@/server/testkit/pageHost'
import { pageStorage } from '@/common/pageStorage'
import { useuseHandleComputerSleep } from './useHandleComputerSleep'
import { browserDb, BROWSER_DB_VERSION } from './useBrowserDbCon'
import { dropCommonMemory } from './useCommonDb'
import { useCommonEmote } from './useCommonEmote'
import { globalEvent } from './useGlobalEvent'
import {
  byCount,
  countPick,
  loadRecentEmotes,
  RECENT_EMOTES_KEY,
  saveRecentEmotes,
  type RecentEmote,
} from '@/common/emote/recentEmotes'

describe('sleep check', () => {
  afterEach(() => vi.useRealTimers())

  it('reloads 5 s after a tick that finds more than 20 minutes gone', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2024-05-01T08:00:00Z'))
    const reload = vi.fn()
    const stop = useuseHandleComputerSleep({ reload })
    vi.advanceTimersByTime(3000 * 10)
    expect(reload).not.toHaveBeenCalled()
    // The computer sleeps 21 minutes between two ticks: timers stood still, the clock did not.
    vi.setSystemTime(Date.now() + 21 * 60_000)
    vi.advanceTimersByTime(3000)
    vi.advanceTimersByTime(4999)
    expect(reload).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(reload).toHaveBeenCalledTimes(1)
    stop()
  })

  it.each([19, 20])('does not reload after %d minutes', (minutes) => {
    vi.useFakeTimers()
    const reload = vi.fn()
    const stop = useuseHandleComputerSleep({ reload })
    vi.setSystemTime(Date.now() + minutes * 60_000 - 3000)
    vi.advanceTimersByTime(3000)
    vi.advanceTimersByTime(60_000)
    expect(reload).not.toHaveBeenCalled()
    stop()
  })
})

describe('emoji set', () => {
  const { bqList, get } = useCommonEmote()

  it('has the 142 names in their order, each a PNG data URL', () => {
    expect(bqList.length).toBe(142)
    expect(bqList[0].Name).toBe('[裂开]')
    expect(bqList[31].Name).toBe('[微笑]')
    expect(bqList[141].Name).toBe('[瓢虫]')
    for (const e of bqList) expect(e.Img).toMatch(/^data:image\/png;base64,[A-Za-z0-9+/]+=*$/)
  })

  it('finds the first "[礼物]" of its three places', () => {
    const places = bqList.flatMap((e, i) => (e.Name === '[礼物]' ? [i + 1] : []))
    expect(places).toEqual([93, 101, 132])
    expect(get('[礼物]')).toBe(bqList[92])
    expect(get('[没有]')).toBeUndefined()
  })
})

describe('recent emoji list', () => {
  const { bqList, get } = useCommonEmote()
  const named = (list: RecentEmote[]) => list.map((e) => `${e.Name}${e.Count}`)

  it('puts a new pick first and keeps at most 14', () => {
    let list: RecentEmote[] = []
    for (let i = 0; i < 14; i++) list = countPick(list, bqList[i])
    expect(list.length).toBe(14)
    expect(list[13].Name).toBe(bqList[0].Name)
    // The 15th different emoji drops the last one of the list as it stood.
    list = countPick(list, bqList[14])
    expect(list.length).toBe(14)
    expect(list[0].Name).toBe(bqList[14].Name)
    expect(list.some((e) => e.Name === bqList[0].Name)).toBe(false)
  })

  it('counts "[礼物]" from any of its places as one entry, and sorts by count, ties in order', () => {
    let list: RecentEmote[] = []
    list = countPick(list, get('[微笑]')!)
    list = countPick(list, bqList[92])
    list = countPick(list, bqList[100])
    list = countPick(list, bqList[131])
    list = countPick(list, get('[赞]')!)
    list = countPick(list, get('[微笑]')!)
    expect(named(list)).toEqual(['[赞]1', '[礼物]3', '[微笑]2'])
    expect(named(byCount(list))).toEqual(['[礼物]3', '[微笑]2', '[赞]1'])
  })

  it('the least picked after sorting is the one a new pick drops', () => {
    let list: RecentEmote[] = []
    for (let i = 0; i < 14; i++) list = countPick(list, bqList[i])
    list = countPick(list, bqList[13]) // now first with 2
    byCount(list)
    const last = list[13].Name
    list = countPick(list, bqList[20])
    expect(list.some((e) => e.Name === last)).toBe(false)
    expect(list.some((e) => e.Name === bqList[13].Name)).toBe(true)
  })

  describe('in the browser database', () => {
    beforeEach(() => {
      const host = makePageHost()
      vi.stubGlobal('window', { __shell: host.shell })
      vi.stubGlobal('sessionStorage', host.session)
      pageStorage.dropMemoryCopies()
      dropCommonMemory()
      pageStorage.setStorage('currentClientId', '1001')
    })
    afterEach(() => vi.unstubAllGlobals())

    it('is empty at first and comes back whole after a save', async () => {
      expect(await loadRecentEmotes()).toEqual([])
      const list = countPick(countPick([], get('[微笑]')!), get('[赞]')!)
      await saveRecentEmotes(list)
      expect(await loadRecentEmotes()).toEqual(list)
      const db = browserDb()
      expect(db.name).toBe('1001_db')
      expect(db.verno).toBe(BROWSER_DB_VERSION)
      expect(db.tables.map((t) => t.name).sort()).toEqual(['local-common', 'star'])
      const row = await db.localCommon.get(RECENT_EMOTES_KEY)
      expect(JSON.parse(row!.Data)[0]).toEqual({ ...get('[赞]'), Count: 1 })
    })

    it('reads an unreadable value as empty, and a bare picture gets its prefix', async () => {
      await browserDb().localCommon.put({ Key: RECENT_EMOTES_KEY, Data: '{oops' })
      expect(await loadRecentEmotes()).toEqual([])
      // A value written behind the page's back is seen by the next page only.
      dropCommonMemory()
      await browserDb().localCommon.put({
        Key: RECENT_EMOTES_KEY,
        Data: JSON.stringify([{ Name: '[x]', Img: 'iVBORw0KGgo=', Width: 64, Height: 64, Count: 2 }]),
      })
      expect((await loadRecentEmotes())[0].Img).toBe('data:image/png;base64,iVBORw0KGgo=')
    })

    it('each agent has a database of its own', async () => {
      await saveRecentEmotes(countPick([], get('[微笑]')!))
      pageStorage.setStorage('currentClientId', '2002')
      expect(browserDb().name).toBe('2002_db')
      expect(await loadRecentEmotes()).toEqual([])
    })
  })
})

describe('page event bus', () => {
  it('a "*" listener receives every event with its name', () => {
    const seen: [unknown, unknown][] = []
    const all = (type: unknown, payload: unknown) => seen.push([type, payload])
    globalEvent.on('*', all)
    globalEvent.emit('windowFileDrop', ['/a.png'])
    globalEvent.emit('selectSession', undefined)
    globalEvent.off('*', all)
    globalEvent.emit('windowFileDrop', ['/b.png'])
    expect(seen).toEqual([
      ['windowFileDrop', ['/a.png']],
      ['selectSession', undefined],
    ])
  })
})
