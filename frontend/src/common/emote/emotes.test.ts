import { describe, expect, it } from 'vitest'
import { bqList } from './emotes'

// The width and height in a PNG's header.
function pictureSize(dataUrl: string): [number, number] {
  const bytes = Uint8Array.from(atob(dataUrl.slice(dataUrl.indexOf(',') + 1)), (c) => c.charCodeAt(0))
  const view = new DataView(bytes.buffer)
  return [view.getUint32(16), view.getUint32(20)]
}

describe('emoji pictures', () => {
  it('are the sizes of the set, and each record gives its picture’s own size', () => {
    const large = new Set(['[裂开]', '[苦涩]', '[叹气]', '[让我看看]', '[666]', '[翻白眼]'])
    for (const e of bqList) {
      const expected = large.has(e.Name) ? [90, 90] : e.Name === '[撇嘴]' ? [63, 64] : [64, 64]
      expect([e.Name, e.Width, e.Height]).toEqual([e.Name, ...expected])
      expect([e.Name, ...pictureSize(e.Img)]).toEqual([e.Name, ...expected])
    }
  })
})
