// @vitest-environment jsdom
// The card drawn in pieces, mounted as CommonMessage mounts it: the whole
// text ends up in it in order, a new text replaces the one being drawn, and
// an unmounted card stops drawing.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, ref, type App, type Ref } from 'vue'
import HugeMessage from './HugeMessage.vue'
import { PIECE, SECTION_PIECES } from './hugeText'
import { bridgeWithPieces } from '@/shell/piecedTexts.testkit'

const words = (tag: string, count: number) => Array.from({ length: count }, (_, i) => `${tag}${i}`).join(' ')

let app: App | undefined
afterEach(() => {
  app?.unmount()
  app = undefined
  vi.useRealTimers()
})

function mount(message: Ref<string>): HTMLElement {
  const root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp({ render: () => h(HugeMessage, { message: message.value, isConvertUrl: true, keyword: '' }) })
  app.mount(root)
  return root
}

// Runs the card's tasks until it says it is complete.
async function drawn(root: HTMLElement): Promise<HTMLElement> {
  const card = root.querySelector<HTMLElement>('.huge-message')!
  for (let i = 0; i < 10_000 && card.dataset.complete !== 'true'; i++) {
    await vi.advanceTimersToNextTimerAsync()
    await nextTick()
  }
  return card
}

describe('a huge text drawn in pieces', () => {
  it('ends up whole and in order, each piece in an element of its own, in sections', async () => {
    vi.useFakeTimers()
    // Two full sections and part of a third.
    const text = words('w', Math.ceil((2.5 * SECTION_PIECES * PIECE) / 7))
    const card = await drawn(mount(ref(text)))
    const pieces = [...card.querySelectorAll('.piece')]
    expect(pieces.length).toBeGreaterThan(text.length / PIECE)
    expect(pieces.map((p) => p.textContent).join('')).toBe(text)
    const sections = [...card.children].map((s) => s.querySelectorAll('.piece').length)
    expect(sections).toEqual([SECTION_PIECES, SECTION_PIECES, pieces.length - 2 * SECTION_PIECES])
  })

  it('reads a text that came in pieces a piece at a time, draws it whole, and cuts it at blanks still', async () => {
    vi.useFakeTimers()
    // The parts end inside a word, one just after a blank, and one is shorter than a piece.
    const parts = [words('p', 30_000) + ' hal', 'f ' + words('q', 20_000) + ' ', words('r', 100), words('s', 9000)]
    const undo = bridgeWithPieces(parts)
    try {
      const card = await drawn(mount(ref(parts.join(''))))
      const drawnPieces = [...card.querySelectorAll('.piece')].map((p) => p.textContent ?? '')
      expect(drawnPieces.join('')).toBe(parts.join(''))
      expect(drawnPieces.slice(0, -1).filter((p) => !p.endsWith(' '))).toEqual([])
    } finally {
      undo()
    }
  })

  it('starts over when the text changes while it is drawn', async () => {
    vi.useFakeTimers()
    const message = ref(words('old', 40_000))
    const root = mount(message)
    await vi.advanceTimersToNextTimerAsync()
    await nextTick()
    const fresh = words('new', 30_000)
    message.value = fresh
    const card = await drawn(root)
    expect(card.textContent).toBe(fresh)
  })

  it('stops drawing once unmounted', async () => {
    vi.useFakeTimers()
    mount(ref(words('w', 40_000)))
    await vi.advanceTimersToNextTimerAsync()
    await nextTick()
    app!.unmount()
    app = undefined
    await vi.runAllTimersAsync()
    expect(vi.getTimerCount()).toBe(0)
  })
})
