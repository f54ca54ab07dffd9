// Small helpers shared by the views.
import { exit } from '@/shell/process'
import { pageServices } from './pageGlobals'

/** A cryptographically random unsigned 32-bit integer. */
export function randomUint32(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0]
}

/** 32 lower-case hex digits after "xxxxxxxxxxxx4xxxyxxxxxxxxxxxxxxx" (no hyphens). */
export function newUuid(): string {
  const b = crypto.getRandomValues(new Uint8Array(16))
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
}

export function percentOf(part: number, whole: number): number {
  return whole === 0 ? 0 : (part / whole) * 100
}

/** Each call cancels the pending one; the function runs ms after the last call, with its arguments. */
export function debounce<A extends unknown[]>(fn: (...args: A) => void, ms: number): (...args: A) => void {
  let timer: ReturnType<typeof setTimeout> | undefined
  return (...args: A) => {
    if (timer !== undefined) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = undefined
      fn(...args)
    }, ms)
  }
}

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'bmp', 'gif'])

export function isImageExtension(ext?: string | null): boolean {
  return typeof ext === 'string' && IMAGE_EXTENSIONS.has(ext.toLowerCase())
}

/** Exactly 50 MiB is not over. */
export function isOver50MB(bytes: number): boolean {
  return bytes / 1024 / 1024 > 50
}

/** Asks, then ends the program with exit code 0. */
export function confirmExit(): void {
  pageServices().$dialog.warning({
    title: '提示',
    content: '退出程序？',
    showIcon: false,
    closable: false,
    style: { width: '350px' },
    positiveText: '退出程序',
    negativeText: '取消',
    positiveButtonProps: { type: 'error' },
    onPositiveClick: () => {
      exit(0).catch((e) => console.error('exit failed', e))
    },
  })
}
