// The store "fastreply" (data side): the fast-reply menus from the server and
// the agent's use counts, kept in the browser database under "oftenFastReplys".
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { fastReplyApi, type FastReplyItem, type FastReplyMenu, type ReplyResource } from '@/server/api/fastReply'
import { useImLink } from '@/server/imLink'
import { getStorage, setStorage } from '@/common/hooks/useCommonDb'

export const OFTEN_FAST_REPLYS_KEY = 'oftenFastReplys'
export const OFTEN_COUNT = 5

export interface ReplyItem {
  Id: string
  Message: string
  Order: number
  MenuId: string
  Resources: ReplyResource[]
}

export interface ReplyMenu {
  Id: string
  Title: string
  Order: number
  Items: ReplyItem[]
  /** Kept by the screens across reloads. */
  IsExpand: boolean
}

export interface ReplyCount {
  Id: string
  Count: number
}

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v))

/** The server's menus in its order; a menu already held keeps its `IsExpand`. */
export function menusFromServer(answer: FastReplyMenu[] | null | undefined, held: readonly ReplyMenu[]): ReplyMenu[] {
  const expanded = new Map(held.map((m) => [m.Id, m.IsExpand]))
  return (Array.isArray(answer) ? answer : []).map((m) => {
    const Id = text(m?.Id)
    return {
      Id,
      Title: text(m?.Title),
      Order: m?.Order ?? 0,
      Items: (Array.isArray(m?.Items) ? m.Items : []).map((i: FastReplyItem) => ({
        Id: text(i?.Id),
        Message: text(i?.Message),
        Order: i?.Order ?? 0,
        MenuId: text(i?.MenuId),
        Resources: Array.isArray(i?.Resources) ? i.Resources : [],
      })),
      IsExpand: expanded.get(Id) ?? false,
    }
  })
}

/** The five most used items that still exist, most used first. */
export function oftenUsed(counts: readonly ReplyCount[], menus: readonly ReplyMenu[]): ReplyItem[] {
  const items = new Map<string, ReplyItem>()
  for (const m of menus) for (const i of m.Items) if (!items.has(i.Id)) items.set(i.Id, i)
  return [...counts]
    .sort((a, b) => b.Count - a.Count)
    .flatMap((c) => items.get(c.Id) ?? [])
    .slice(0, OFTEN_COUNT)
}

function readCounts(v: unknown): ReplyCount[] {
  if (!Array.isArray(v)) return []
  return v.flatMap((c) =>
    c && typeof c === 'object' && typeof c.Count === 'number' ? [{ Id: text(c.Id), Count: c.Count }] : [],
  )
}

export const useFastReplyStore = defineStore('fastreply', () => {
  const link = useImLink()
  const replyDatas = ref<ReplyMenu[]>([])
  const counts = ref<ReplyCount[]>([])
  const countsRead = getStorage(OFTEN_FAST_REPLYS_KEY).then((v) => void (counts.value = readCounts(v)))
  const loading = shallowRef(0)
  let started = false

  const oftenFastReplys = computed(() => oftenUsed(counts.value, replyDatas.value))

  /** Loads the menus; an answer overtaken by a later load is dropped. A failure keeps the menus held. */
  async function loadReplys(): Promise<void> {
    const mine = ++loading.value
    try {
      const answer = await fastReplyApi.GetReplys()
      if (mine !== loading.value) return
      replyDatas.value = menusFromServer(answer, replyDatas.value)
    } catch {
      // The HTTP layer has shown its toast after its retries.
    }
  }

  async function setOftenFastCumulation(itemId: string): Promise<void> {
    // A use counted before the stored counts were read would be lost.
    await countsRead
    const id = text(itemId)
    const known = counts.value.find((c) => c.Id === id)
    if (known) known.Count += 1
    else counts.value.push({ Id: id, Count: 1 })
    await setStorage(OFTEN_FAST_REPLYS_KEY, counts.value.map((c) => ({ Id: c.Id, Count: c.Count })))
  }

  function setOrders(orders: readonly { Id: string; Order: number }[]): void {
    const by = new Map(orders.map((o) => [text(o.Id), o.Order]))
    for (const m of replyDatas.value) {
      if (by.has(m.Id)) m.Order = by.get(m.Id)!
      for (const i of m.Items) if (by.has(i.Id)) i.Order = by.get(i.Id)!
    }
  }

  function initialize(): Promise<void> {
    if (!started) {
      started = true
      link.emitter.on('recrivedUpdateRelpy', () => void loadReplys())
      link.emitter.on('authSuccess', () => void loadReplys())
      link.emitter.on('recrivedUpdateRelpyOrder', (d) => {
        if (d?.Orders) setOrders(d.Orders.map((o) => ({ Id: text(o.Id), Order: o.Order })))
      })
    }
    return loadReplys()
  }

  return { replyDatas, oftenFastReplys, counts, countsRead, initialize, loadReplys, setOftenFastCumulation, setOrders }
})
