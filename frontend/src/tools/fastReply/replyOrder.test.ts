import { describe, expect, it } from 'vitest'
import { byOrder, renumberAfterMove } from './replyOrder'

const groups = [
  { Id: 'a', Order: 0 },
  { Id: 'b', Order: 1 },
  { Id: 'c', Order: 2 },
]

describe('fast reply order', () => {
  it('numbers the three groups 0, 1, 2 after the third is dragged to the top', () => {
    expect(renumberAfterMove(groups, 2, 0)).toEqual([
      { Id: 'c', Order: 0 },
      { Id: 'a', Order: 1 },
      { Id: 'b', Order: 2 },
    ])
  })

  it('sorts by Order, keeping ties in place, and numbers from 0 even when the server did not', () => {
    const list = [
      { Id: 'x', Order: 5 },
      { Id: 'y', Order: 2 },
      { Id: 'z', Order: 5 },
    ]
    expect(byOrder(list).map((x) => x.Id)).toEqual(['y', 'x', 'z'])
    expect(renumberAfterMove(byOrder(list), 0, 2)).toEqual([
      { Id: 'x', Order: 0 },
      { Id: 'z', Order: 1 },
      { Id: 'y', Order: 2 },
    ])
  })
})
