// The sessions the main page holds: one per customer, found by id, and the
// three lists kept in order as sessions change (a poll of 500 among 50,000
// moves 500, it sorts nothing). The lists are plain arrays: a session is read
// through its raw object, untracked. Each list is a ref whose readers redraw
// when it changed, and `listsVersion` counts the changes of any of them for a
// view that holds a list but not its ref. A read always answers the list as
// it stands; its readers are told at most once a frame, so a flood of single
// moves draws once.
import { customRef, ref, shallowReactive, toRaw, type Ref } from 'vue'
import { recentPlace, starPlace, waitPlace, type ChatSession } from './chatSession'
import { OrderedList, type PlaceKey } from './orderedList'

export interface HeldSessions {
  /** Every event finds its session here, not by a search of the list. */
  readonly byId: ReadonlyMap<string, ChatSession>
  /** All sessions, in recent-list order: the trim drops from its end. */
  readonly historySessions: Ref<readonly ChatSession[]>
  readonly waitSessions: Ref<readonly ChatSession[]>
  readonly starSessions: Ref<readonly ChatSession[]>
  readonly listsVersion: Ref<number>
  /** Adds the sessions whose id is not held yet; answers the held session of each. */
  add(list: ChatSession[]): ChatSession[]
  /** Moves the sessions whose place changed; the lists that changed tell their readers. */
  changed(list: Iterable<ChatSession>): void
  /** Lets the sessions go from the map and from every list. */
  remove(gone: ChatSession[]): void
}

export function createHeldSessions(): HeldSessions {
  // Each session is reactive in its own fields only: its parts (customer,
  // robot, newest message) are replaced whole, never changed in place, and
  // ten thousand deep proxies cost the start-up pull more than the rest of
  // its list's reactivity.
  const byId = new Map<string, ChatSession>()
  // Each held session by its proxy and by its raw object: its raw object is
  // what its places are read from, without a proxy's trap per field, and the
  // order of entry breaks the lists' ties (their order is a total one).
  const entry = new Map<ChatSession, { proxy: ChatSession; raw: ChatSession; seq: number }>()
  let entries = 0
  const placed = (place: (raw: ChatSession, seq: number) => PlaceKey | undefined) =>
    new OrderedList<ChatSession>((s) => {
      const e = entry.get(s)!
      return place(e.raw, e.seq)
    })
  const lists = [placed(recentPlace), placed(waitPlace), placed(starPlace)] as const
  const listsVersion = ref(0)
  const listRefs = lists.map((list) => {
    let tellReaders = () => {}
    const r = customRef<readonly ChatSession[]>((track, trigger) => {
      tellReaders = trigger
      return { get: () => (track(), list.items), set: () => {} }
    })
    return { r, trigger: () => tellReaders(), dirty: false }
  })
  const tell = onceAFrame(() => {
    listRefs.forEach((l) => {
      if (l.dirty) l.trigger()
      l.dirty = false
    })
    listsVersion.value++
  })
  const notify = (i: number) => {
    listRefs[i].dirty = true
    tell()
  }

  function changed(list: Iterable<ChatSession>): void {
    // Only held sessions move, by the proxy the lists hold.
    const known: ChatSession[] = []
    for (const s of list) {
      const e = entry.get(s)
      if (e) known.push(e.proxy)
    }
    lists.forEach((l, i) => {
      if (l.update(known)) notify(i)
    })
  }

  function add(list: ChatSession[]): ChatSession[] {
    const fresh: ChatSession[] = []
    const out = list.map((s) => {
      const known = byId.get(s.UserId)
      if (known) return known
      const proxy = shallowReactive(s) as ChatSession
      const e = { proxy, raw: toRaw(proxy), seq: entries++ }
      byId.set(s.UserId, proxy)
      entry.set(proxy, e).set(e.raw, e)
      fresh.push(proxy)
      return proxy
    })
    // One change for the whole addition, however many sessions it brings.
    if (fresh.length > 0) changed(fresh)
    return out
  }

  function remove(gone: ChatSession[]): void {
    gone.forEach((s) => byId.delete(s.UserId))
    lists.forEach((l, i) => {
      if (l.delete(gone)) notify(i)
    })
    gone.forEach((s) => {
      const e = entry.get(s)
      if (!e) return
      entry.delete(e.proxy)
      entry.delete(e.raw)
    })
  }

  return {
    byId,
    historySessions: listRefs[0].r,
    waitSessions: listRefs[1].r,
    starSessions: listRefs[2].r,
    listsVersion,
    add,
    changed,
    remove,
  }
}

// A hidden page draws no frames: the timer tells the readers all the same.
const UNDRAWN_MS = 200

/** Answers a call that runs `flush` once, at the next frame, however often it is called before. */
function onceAFrame(flush: () => void): () => void {
  let pending = false
  let frame: number | undefined
  let timer: ReturnType<typeof setTimeout> | undefined
  const run = () => {
    if (frame !== undefined) cancelAnimationFrame(frame)
    clearTimeout(timer)
    pending = false
    flush()
  }
  return () => {
    if (pending) return
    pending = true
    frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : undefined
    timer = setTimeout(run, UNDRAWN_MS)
  }
}
