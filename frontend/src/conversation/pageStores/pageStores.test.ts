import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import { pageStorage } from '@/common/pageStorage'
import { browserDb } from '@/common/hooks/useBrowserDbCon'
import { dropCommonMemory, getStorage, setStorage } from '@/common/hooks/useCommonDb'
import { DEFAULT_AVATAR, getFallbackUserHeadUrl, getUserHeadUrl, getUserNick } from '@/common/userHead'
import { fastReplyApi, type FastReplyMenu } from '@/server/api/fastReply'
import { userInfoApi } from '@/server/api/userInfo'
import { systemConfigApi } from '@/server/api/systemConfig'
import { useImLink } from '@/server/imLink'
import { OFTEN_FAST_REPLYS_KEY, useFastReplyStore } from './fastReply'
import { useCsimUserStore } from './csimUser'
import { useImConfigStore } from './imConfig'
import { INIT_SET_WIRING_STATE, useUserCsImStateStore } from './userCsImState'
import { useCacheSendEditorContentStore } from './cacheSendEditorContent'

let host: PageHost
const link = useImLink()

beforeEach(() => {
  host = makePageHost()
  vi.stubGlobal('window', { __shell: host.shell })
  vi.stubGlobal('sessionStorage', host.session)
  pageStorage.dropMemoryCopies()
  dropCommonMemory()
  pageStorage.setStorage('currentClientId', '3003')
  setActivePinia(createPinia())
  link.emitter.all.clear()
  link.emitterImCommonNotice.all.clear()
})

afterEach(async () => {
  await browserDb().localCommon.clear()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('local-common', () => {
  it('answers from memory once read or written; an unparsable row reads as none', async () => {
    await setStorage('k', { a: 1 })
    expect(JSON.parse((await browserDb().localCommon.get('k'))!.Data)).toEqual({ a: 1 })
    await browserDb().localCommon.put({ Key: 'k', Data: '"changed behind the page"' })
    expect(await getStorage('k')).toEqual({ a: 1 })
    await browserDb().localCommon.put({ Key: 'bad', Data: '{oops' })
    expect(await getStorage('bad')).toBeUndefined()
    expect(await getStorage('missing')).toBeUndefined()
    pageStorage.setStorage('currentClientId', '4004')
    expect(await getStorage('k')).toBeUndefined()
  })
})

describe('head images and nicknames', () => {
  it.each([
    ['"/0" becomes "/64", in the record too', { HeadUrl: 'http://h/a/0', Nick: 'n' }, 'http://h/a/64', 'http://h/a/64'],
    ['another address stays', { HeadUrl: 'http://h/a/10' }, 'http://h/a/10', 'http://h/a/10'],
    ['no head image: the default', { HeadUrl: '' }, DEFAULT_AVATAR, ''],
  ])('%s', (_, user, shown, kept) => {
    expect(getUserHeadUrl(user)).toBe(shown)
    expect(user.HeadUrl).toBe(kept)
  })

  it('the default is our JPEG; a missing user or nick reads "无昵称"', () => {
    expect(getUserHeadUrl(undefined)).toBe(DEFAULT_AVATAR)
    expect(getFallbackUserHeadUrl()).toBe(DEFAULT_AVATAR)
    expect(atob(DEFAULT_AVATAR.split(',')[1]).slice(0, 3)).toBe('\xff\xd8\xff')
    expect([getUserNick(undefined), getUserNick({ Nick: '' }), getUserNick({ Nick: '小明' })]).toEqual(['无昵称', '无昵称', '小明'])
  })
})

const menus = (itemIds: string[]): FastReplyMenu[] => [
  { Id: 1, Title: 'm1', Order: 2, Items: itemIds.map((Id, i) => ({ Id, Message: 'x' + Id, Order: i, MenuId: 1, Resources: null })) },
  { Id: 2, Title: 'm2', Order: 1, Items: [] },
]

describe('fastreply', () => {
  it('the often-used list skips deleted items and counts each use', async () => {
    await setStorage(OFTEN_FAST_REPLYS_KEY, [{ Id: 'a', Count: 3 }, { Id: 'b', Count: 7 }, { Id: 'c', Count: 1 }])
    dropCommonMemory()
    vi.spyOn(fastReplyApi, 'GetReplys').mockResolvedValue(menus(['a', 'c', 'd']))
    const store = useFastReplyStore()
    await store.initialize()
    await store.countsRead
    expect(store.oftenFastReplys.map((i) => i.Id)).toEqual(['a', 'c'])
    await store.setOftenFastCumulation('d')
    await store.setOftenFastCumulation('d')
    const saved = JSON.parse((await browserDb().localCommon.get(OFTEN_FAST_REPLYS_KEY))!.Data)
    expect(saved.find((c: { Id: string }) => c.Id === 'd')).toEqual({ Id: 'd', Count: 2 })
    expect(store.oftenFastReplys.map((i) => i.Id)).toEqual(['a', 'd', 'c'])
  })

  it('a reload keeps IsExpand; order pushes and change events reach the menus', async () => {
    const get = vi.spyOn(fastReplyApi, 'GetReplys').mockResolvedValue(menus(['a']))
    const store = useFastReplyStore()
    await store.initialize()
    store.replyDatas[0].IsExpand = true
    get.mockResolvedValue([...menus(['a', 'b']), { Id: 3, Title: 't', Order: 0, Items: [] } as FastReplyMenu])
    link.emitter.emit('recrivedUpdateRelpy', { Id: 0, CsUserId: 0 } as never)
    await vi.waitFor(() => expect(store.replyDatas.length).toBe(3))
    expect(store.replyDatas.map((m) => [m.Id, m.IsExpand, m.Items.length])).toEqual([['1', true, 2], ['2', false, 0], ['3', false, 0]])
    link.emitter.emit('recrivedUpdateRelpyOrder', { CsUserId: 0, Orders: [{ Id: 2, Order: 9 }, { Id: 'b', Order: 5 }] } as never)
    expect([store.replyDatas[1].Order, store.replyDatas[0].Items[1].Order]).toEqual([9, 5])
    get.mockRejectedValue(new Error('down'))
    await store.loadReplys()
    expect(store.replyDatas.length).toBe(3)
  })
})

describe('agents, settings and work state', () => {
  it('getInfo compares ids as text and never answers for "0"', async () => {
    vi.spyOn(userInfoApi, 'GetAllUsers').mockResolvedValue([
      { Id: 0, Avatar: '', Nick: 'zero' },
      { Id: 12, Avatar: 'http://localhost/a.png', Nick: '客服' },
    ])
    const store = useCsimUserStore()
    await store.loaded
    expect([store.getInfo('0'), store.getInfo(''), store.getInfo('12')?.Nick, store.getInfo(12)?.Avatar]).toEqual([
      undefined, undefined, '客服', 'http://localhost/a.png',
    ])
  })

  it('im-config reloads on the settings notice only and keeps true on failure', async () => {
    const get = vi.spyOn(systemConfigApi, 'GetConfig').mockRejectedValue(new Error('down'))
    const store = useImConfigStore()
    await store.loaded
    expect(store.state.isChatDetailed).toBe(true)
    get.mockResolvedValue({ IsChatDetailed: false })
    link.emitter.emit('recrivedCommonNotice', { CommandId: 101, Data: '{}', Extra1: '', Extra2: '', Extra3: '' })
    link.emitter.emit('recrivedCommonNotice', { CommandId: 100, Data: '{}', Extra1: '', Extra2: '', Extra3: '' })
    await vi.waitFor(() => expect(store.state.isChatDetailed).toBe(false))
    expect(get).toHaveBeenCalledTimes(2)
  })

  it('sets the agent receiving at the first authentication of the process only', async () => {
    const sent = vi.spyOn(link, 'wsSetWiringState').mockReturnValue(true)
    useUserCsImStateStore()
    link.emitter.emit('authSuccess')
    await vi.waitFor(() => expect(sent).toHaveBeenCalledWith({ State: 0 }))
    expect(host.runtime.get(INIT_SET_WIRING_STATE)).toBe('1')
    // A reloaded page: a new store, the same process.
    link.emitter.all.clear()
    link.emitterImCommonNotice.all.clear()
    setActivePinia(createPinia())
    useUserCsImStateStore()
    link.emitter.emit('authSuccess')
    await new Promise((r) => setTimeout(r, 20))
    expect(sent).toHaveBeenCalledTimes(1)
    link.emitter.emit('recrivedPushCsImSystemData', { CurrentWaitUserCount: 4, OfflineWaitUserCount: 2 })
    link.emitterImCommonNotice.emit('recrivedWiringStateChanged', { CsUserId: 1, State: 1 })
    link.emitterImCommonNotice.emit('recrivedWiringStateChanged', { CsUserId: 3003, State: 1 })
    expect(useUserCsImStateStore().state).toEqual({ CurrentWaitUserCount: 4, OfflineWaitUserCount: 2, WiringState: 1 })
  })

  it('drafts are kept per key', () => {
    const drafts = useCacheSendEditorContentStore()
    drafts.set('7', { ops: [] })
    expect([drafts.has('7'), drafts.get('7'), drafts.has('8')]).toEqual([true, { ops: [] }, false])
    drafts.remove('7')
    expect(drafts.has('7')).toBe(false)
  })
})
