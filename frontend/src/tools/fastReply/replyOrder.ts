// Order of groups and replies: shown by `Order` ascending; after a drag the
// dragged list is numbered from 0 in its new order.

export interface Ordered {
  Id: string
  Order: number
}

/** A sorted copy; ties keep their order. */
export function byOrder<T extends { Order: number }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => a.Order - b.Order)
}

/** The list with one entry moved from `from` to `to`, numbered from 0. */
export function renumberAfterMove(list: readonly Ordered[], from: number, to: number): Ordered[] {
  const moved = [...list]
  const [item] = moved.splice(from, 1)
  if (item === undefined) return list.map((x, i) => ({ Id: x.Id, Order: i }))
  moved.splice(Math.max(0, Math.min(to, moved.length)), 0, item)
  return moved.map((x, i) => ({ Id: x.Id, Order: i }))
}
