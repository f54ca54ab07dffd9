// A list kept in one total order as its items change, without sorting it
// again: each changed item is taken out where it was placed and put back
// where its new key belongs, by binary search; an unchanged item is neither
// read nor moved. The array is a plain one (no reactive proxy): a reader
// that draws it redraws on the owner's own change notice.

/** Where an item stands: lower `rank` first, then later `time`, then greater `order`, then lower `seq`. */
export interface PlaceKey {
  rank: number
  time: number
  order: number
  /** Unique per item: the key is a total order. */
  seq: number
}

export function placedBefore(a: PlaceKey, b: PlaceKey): boolean {
  if (a.rank !== b.rank) return a.rank < b.rank
  if (a.time !== b.time) return a.time > b.time
  if (a.order !== b.order) return a.order > b.order
  return a.seq < b.seq
}

const sameKey = (a: PlaceKey, b: PlaceKey) => a.rank === b.rank && a.time === b.time && a.order === b.order && a.seq === b.seq

// Up to this many moves at once, each is a splice; more are merged in two
// passes over the array, whatever their number.
const SPLICED_MOVES = 8

export class OrderedList<T extends object> {
  private readonly list: T[] = []
  // The key each member was placed by (its fields may have changed since),
  // beside it at the same index, so that a search reads no map; and by member.
  private readonly keys: PlaceKey[] = []
  private readonly placed = new Map<T, PlaceKey>()

  /** `keyOf` answers an item's key now, or undefined when it does not belong in the list. */
  constructor(private readonly keyOf: (item: T) => PlaceKey | undefined) {}

  get items(): readonly T[] {
    return this.list
  }

  /** Places each item as its key stands now (a member whose key is undefined leaves); answers whether anything moved. */
  update(items: Iterable<T>): boolean {
    const out: T[] = []
    const into: { item: T; key: PlaceKey }[] = []
    // An item named twice moves once.
    for (const item of new Set(items)) {
      const now = this.keyOf(item)
      const was = this.placed.get(item)
      if (now === undefined ? was === undefined : was !== undefined && sameKey(now, was)) continue
      if (was !== undefined) out.push(item)
      if (now !== undefined) into.push({ item, key: now })
    }
    if (out.length + into.length === 0) return false
    this.take(out)
    this.put(into)
    return true
  }

  /** Takes the items out, whatever their keys say now. */
  delete(items: Iterable<T>): boolean {
    const out = [...new Set(items)].filter((item) => this.placed.has(item))
    this.take(out)
    return out.length > 0
  }

  /** The index of the first member that does not come before `key`. */
  private lowerBound(key: PlaceKey): number {
    const keys = this.keys
    let lo = 0
    let hi = keys.length
    while (lo < hi) {
      const mid = (lo + hi) >>> 1
      if (placedBefore(keys[mid], key)) lo = mid + 1
      else hi = mid
    }
    return lo
  }

  private take(out: readonly T[]): void {
    if (out.length === 0) return
    // Found by the keys they were placed by, before any leaves.
    const at = out.map((item) => this.lowerBound(this.placed.get(item)!))
    for (const item of out) this.placed.delete(item)
    if (out.length <= SPLICED_MOVES) {
      at.sort((a, b) => b - a).forEach((i) => {
        this.list.splice(i, 1)
        this.keys.splice(i, 1)
      })
      return
    }
    // Closed up in place: a fresh array of fifty thousand, filled one by
    // one, costs many times this copy.
    at.sort((a, b) => a - b)
    const { list, keys } = this
    let to = at[0]
    at.forEach((i, j) => {
      const end = j + 1 < at.length ? at[j + 1] : list.length
      for (let from = i + 1; from < end; from++) {
        list[to] = list[from]
        keys[to++] = keys[from]
      }
    })
    list.length = to
    keys.length = to
  }

  private put(into: { item: T; key: PlaceKey }[]): void {
    if (into.length === 0) return
    if (into.length <= SPLICED_MOVES) {
      for (const { item, key } of into) {
        const at = this.lowerBound(key)
        this.list.splice(at, 0, item)
        this.keys.splice(at, 0, key)
        this.placed.set(item, key)
      }
      return
    }
    into.sort((a, b) => (placedBefore(a.key, b.key) ? -1 : 1))
    // Each newcomer's place in the list as it stands (the sorted newcomers'
    // places never decrease); then one pass in place from the end, no key of
    // a member read.
    const at = into.map(({ key }) => this.lowerBound(key))
    const { list, keys } = this
    let from = list.length - 1
    for (const { item, key } of into) {
      list.push(item)
      keys.push(key)
    }
    let to = list.length - 1
    for (let j = into.length - 1; j >= 0; j--) {
      while (from >= at[j]) {
        list[to] = list[from]
        keys[to--] = keys[from--]
      }
      list[to] = into[j].item
      keys[to--] = into[j].key
    }
    for (const { item, key } of into) this.placed.set(item, key)
  }
}
