import { describe, expect, it } from 'vitest'
import { PIECE, pieceEnd, takePiece, type PieceCursor } from './hugeText'

/** The pieces of `text`, in order, as the card cuts them. */
function textPieces(text: string): string[] {
  const out: string[] = []
  for (let from = 0, end = 0; from < text.length; from = end) {
    end = pieceEnd(text, from)
    out.push(text.slice(from, end))
  }
  return out
}

describe('the pieces of a huge text', () => {
  const lines = Array.from({ length: 4000 }, (_, i) => `第${i}行 line ${i}`).join('\n')
  const words = Array.from({ length: 20_000 }, (_, i) => 'word' + i).join(' ')
  const emoji = '😀'.repeat(PIECE) // every character two code units
  const solid = 'x'.repeat(PIECE * 3 + 5)

  // [case, text, what each piece but the last ends with]
  it.each([
    ['lines end at a line feed', lines, /\n$/],
    ['words end at a blank', words, / $/],
    ['words after one line feed far back still end at a blank', '第一行\n' + words, / $/],
    ['a text without blanks is cut at the longest piece', solid, /x$/],
    ['a character outside the BMP is never cut in two', emoji, /😀$/],
  ])('%s, and the pieces are the text exactly', (_, text, ending) => {
    const pieces = textPieces(text)
    expect(pieces.join('')).toBe(text)
    expect(pieces.length).toBeGreaterThan(1)
    expect(pieces.every((p) => p.length > 0 && p.length <= PIECE)).toBe(true)
    for (const p of pieces.slice(0, -1)) expect(p).toMatch(ending)
  })

  it('a short text is one piece, an empty one none', () => {
    expect(textPieces('hello\nworld')).toEqual(['hello\nworld'])
    expect(textPieces('')).toEqual([])
  })
})

describe('the pieces of a huge text given in parts', () => {
  const words = (tag: string, count: number) => Array.from({ length: count }, (_, i) => `${tag}${i}`).join(' ')
  const lines = Array.from({ length: 3000 }, (_, i) => `第${i}行 line ${i}`).join('\n')

  // [case, parts, what each piece but the last ends with]
  it.each([
    ['parts cut inside a word', [words('a', 3000) + ' ha', 'lf ' + words('b', 3000)], / $/],
    ['a part ending at a blank', [words('a', 3000) + ' ', words('b', 3000)], / $/],
    ['parts shorter than a piece', [words('a', 900) + ' x', 'y', 'z ' + words('b', 50), words('c', 3000)], / $/],
    ['lines across parts', [lines.slice(0, 20_001), lines.slice(20_001, 20_002), lines.slice(20_002)], /\n$/],
    ['a part that is a single piece', ['one two', 'three'], /.*/],
  ])('%s are the text exactly, cut as the whole would be', (_, parts, ending) => {
    const at: PieceCursor = { part: 0, from: 0 }
    const pieces: string[] = []
    while (at.part < parts.length) pieces.push(takePiece(parts, at))
    expect(pieces.join('')).toBe(parts.join(''))
    expect(pieces.every((p) => p.length > 0 && p.length <= PIECE)).toBe(true)
    for (const p of pieces.slice(0, -1)) expect(p).toMatch(ending)
  })
})
