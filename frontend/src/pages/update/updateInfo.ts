// The update dialog's rules, apart from any component: the backend tag in the
// release notes, the release date, the backend version check and the
// download progress.

/** "[vorlan>" + four dotted numbers + "]": the backend must be newer than that. */
const BACKEND_TAG = /\[vorlan>(\d+\.\d+\.\d+\.\d+)\]/

/** The notes without the first backend tag, and the tag's version ("" without one). */
export function splitBackendTag(notes: string): { body: string; required: string } {
  const m = BACKEND_TAG.exec(notes)
  if (!m) return { body: notes, required: '' }
  return { body: notes.slice(0, m.index) + notes.slice(m.index + m[0].length), required: m[1] }
}

/** The date text's first two blank-separated pieces, read as a local date and time. */
export function releaseDate(dateText: string): Date {
  const [day, time] = dateText.split(' ')
  return new Date(`${day}T${time}`)
}

const two = (n: number) => String(n).padStart(2, '0')

/** "YYYY-MM-DD HH:MM:SS"; "" for a date that could not be read. */
export function formatReleaseDate(d: Date): string {
  if (Number.isNaN(d.getTime())) return ''
  const day = `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`
  return `${day} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

/**
 * Whether backend version `a` is newer than the required `b`; undefined
 * (no answer) unless both have exactly four parts.
 */
export function isServiceVersion(a: string, b: string): boolean | undefined {
  const x = a.split('.')
  const y = b.split('.')
  if (x.length !== 4 || y.length !== 4) return undefined
  for (let i = 0; i < 4; i++) {
    const p = Number(x[i])
    const q = Number(y[i])
    if (p !== q) return p > q
  }
  return false
}

/** Sums the pieces of a download; the share is in percent. */
export class DownloadCounter {
  received = 0
  total = 0

  add(chunkLength: number, contentLength: number | null): void {
    this.received += chunkLength
    if (contentLength) this.total = contentLength
  }

  get share(): number {
    return this.total > 0 ? (this.received / this.total) * 100 : 0
  }

  /** The whole percent the bar shows. */
  get percent(): number {
    return Math.round(this.share)
  }

  get consoleText(): string {
    return `下载进度：${this.share.toFixed(2)}%`
  }
}
