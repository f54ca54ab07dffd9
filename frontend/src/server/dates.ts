// Date texts in API answers become dates: "yyyy-MM-dd HH:mm:ss" (any one
// blank between the two halves) or any one character between them followed
// by at least two digits of fractions. Both are read as local time.
//
// Read by hand rather than by two regular expressions: a session list holds
// tens of thousands of texts, and the patterns' captures cost more than the
// reading itself.
import { PIECED_FROM, textPieces } from '@/shell/textPieces'

const DASH = 45
const COLON = 58
const POINT = 46
const BLANK = /^\s$/

/** The digits at [from, to) as a number; -1 when any is not an ASCII digit. */
function digits(text: string, from: number, to: number): number {
  let v = 0
  for (let i = from; i < to; i++) {
    const d = text.charCodeAt(i) - 48
    if (d < 0 || d > 9) return -1
    v = v * 10 + d
  }
  return v
}

/** What "." stands for in a pattern: any character but a line end. */
function isLineEnd(c: number): boolean {
  return c === 10 || c === 13 || c === 0x2028 || c === 0x2029
}

export function parseDateText(text: string): Date | undefined {
  const n = text.length
  if (n !== 19 && n < 22) return undefined
  if (text.charCodeAt(4) !== DASH || text.charCodeAt(7) !== DASH) return undefined
  if (text.charCodeAt(13) !== COLON || text.charCodeAt(16) !== COLON) return undefined
  const y = digits(text, 0, 4)
  const mo = digits(text, 5, 7)
  const d = digits(text, 8, 10)
  const h = digits(text, 11, 13)
  const mi = digits(text, 14, 16)
  const s = digits(text, 17, 19)
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return undefined
  let ms = 0
  if (n === 19) {
    if (!BLANK.test(text[10])) return undefined
  } else {
    if (isLineEnd(text.charCodeAt(10)) || text.charCodeAt(19) !== POINT || digits(text, 20, n) < 0) return undefined
    // Fractions beyond milliseconds are cut off, not rounded.
    ms = digits(text, 20, Math.min(n, 23)) * (n === 22 ? 10 : 1)
  }
  return new Date(y, mo - 1, d, h, mi, s, ms)
}

/**
 * parseDateText of a text given as its pieces in order (textPieces): a long
 * one is a date only with fractions, every further character a digit.
 */
function parsePiecedDate(pieces: readonly string[]): Date | undefined {
  const [head] = pieces
  if (pieces.length === 1 || head.length < 23) return parseDateText(pieces.join(''))
  const date = parseDateText(head)
  if (!date) return undefined
  for (let i = 1; i < pieces.length; i++) if (digits(pieces[i], 0, pieces[i].length) < 0) return undefined
  return date
}

/**
 * Converts in place the date texts among the own properties (or elements) of
 * an object or array. An array found as a property has its object elements
 * converted; texts standing directly in such an array stay texts.
 */
export function convertDates<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value
  const target = value as Record<string, unknown>
  for (const key of Object.keys(target)) {
    const v = target[key]
    if (typeof v === 'string') {
      const d = v.length < PIECED_FROM ? parseDateText(v) : parsePiecedDate(textPieces(v))
      if (d) target[key] = d
    } else if (Array.isArray(v)) {
      for (const item of v) convertDates(item)
    } else if (v !== null && typeof v === 'object') {
      convertDates(v)
    }
  }
  return value
}
