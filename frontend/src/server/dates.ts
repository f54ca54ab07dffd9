// Date texts in API answers become dates: "yyyy-MM-dd HH:mm:ss" (any one
// blank between the two halves) or any one character between them followed
// by at least two digits of fractions. Both are read as local time.

const PLAIN = /^(\d{4})-(\d{2})-(\d{2})\s{1}(\d{2}):(\d{2}):(\d{2})$/
const FRACTION = /^(\d{4})-(\d{2})-(\d{2}).{1}(\d{2}):(\d{2}):(\d{2})\.(\d{2,})$/

const DASH = 45

// Neither pattern can match this text: a session list holds tens of
// thousands of texts, nearly none of them dates, and the two patterns cost
// more than these few reads.
function cannotBeDate(text: string): boolean {
  const n = text.length
  return (n !== 19 && n < 22) || text.charCodeAt(4) !== DASH || text.charCodeAt(7) !== DASH
}

export function parseDateText(text: string): Date | undefined {
  if (cannotBeDate(text)) return undefined
  const m = PLAIN.exec(text) ?? FRACTION.exec(text)
  if (!m) return undefined
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number)
  // Fractions beyond milliseconds are cut off, not rounded.
  const ms = m[7] ? Number(m[7].slice(0, 3).padEnd(3, '0')) : 0
  return new Date(y, mo - 1, d, h, mi, s, ms)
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
      const d = parseDateText(v)
      if (d) target[key] = d
    } else if (Array.isArray(v)) {
      for (const item of v) convertDates(item)
    } else if (v !== null && typeof v === 'object') {
      convertDates(v)
    }
  }
  return value
}
