// A very long message text cut into pieces that the web view lays out one by
// one: a single block of a megabyte (pre-wrap, wrapped anywhere, its
// direction found per paragraph) held the page for seconds, every time its
// conversation opened. Concatenated, the pieces are the text exactly.

/** From this length on a text is drawn in pieces. */
export const HUGE_TEXT = 16_384
/** The longest piece; a piece ends at a line feed or a blank where one lies near its end. */
export const PIECE = 4096
/** Pieces drawn in one section of the card (its style's size guess counts them). */
export const SECTION_PIECES = 64
// How far back from the piece's end a line feed or a blank is looked for.
const LOOK_BACK = 1024

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff
}

/** Where the piece that starts at `from` ends (exclusive). */
export function pieceEnd(text: string, from: number): number {
  const hard = from + PIECE
  if (hard >= text.length) return text.length
  const floor = hard - LOOK_BACK
  // Only the look-back is searched: lastIndexOf on the whole text runs back
  // to its start when no line feed is near, every piece again.
  const feed = text.slice(floor, hard).lastIndexOf('\n')
  if (feed >= 0) return floor + feed + 1
  for (let i = hard - 1; i >= floor; i--) {
    const c = text.charCodeAt(i)
    if (c === 0x20 || c === 0x09 || c === 0x3000) return i + 1
  }
  // No blank: never between the halves of a character outside the BMP.
  return isHighSurrogate(text.charCodeAt(hard - 1)) ? hard - 1 : hard
}

/** Where the next piece of a text given in parts starts: the part, and the place in it. */
export interface PieceCursor {
  part: number
  from: number
}

/**
 * The next piece of the text whose parts, in order, are `parts`, from `at`,
 * which moves on past it. Near a part's end the piece runs on into the next
 * parts, so that it still ends at a line feed or a blank: a link cut at a
 * part's end would be two links.
 */
export function takePiece(parts: readonly string[], at: PieceCursor): string {
  const source = parts[at.part]
  let window = source
  let start = at.from
  if (source.length - at.from <= PIECE) {
    window = source.slice(at.from)
    start = 0
    for (let next = at.part + 1; window.length <= PIECE && next < parts.length; next++) window += parts[next].slice(0, PIECE)
  }
  const text = window.slice(start, pieceEnd(window, start))
  at.from += text.length
  while (at.part < parts.length && at.from >= parts[at.part].length) at.from -= parts[at.part++].length
  return text
}
