// What the session lists show, as pure rules: the time of the latest message,
// the unread badge, the preview, the reason tag and the waiting-list groups.
import { parseDateText } from '@/server/dates'
import { textPieces } from '@/shell/textPieces'
import { CALL_HUMAN } from '@/conversation/chatSession'
import type { NavKey } from '@/conversation/sessionStore'
export const NO_SESSIONS = '无会话'

const pad = (n: number) => String(n).padStart(2, '0')

function toDate(value: unknown): Date | undefined {
  if (value === undefined || value === null || value === '') return undefined
  let d: Date
  if (value instanceof Date) d = value
  else if (typeof value === 'string') d = parseDateText(value) ?? new Date(value)
  else if (typeof value === 'number') d = new Date(value)
  else return undefined
  return Number.isNaN(d.getTime()) ? undefined : d
}

function startOfDay(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime()
}

/** "HH:mm" today, "昨天 HH:mm", "前天 HH:mm", else "更早 MM/DD"; empty for none. */
export function sessionTimeText(value: unknown, now: Date = new Date()): string {
  const d = toDate(value)
  if (!d) return ''
  const clock = `${pad(d.getHours())}:${pad(d.getMinutes())}`
  // Calendar days, counted on local midnights (a day may have 23 or 25 hours).
  const days = Math.round((startOfDay(now) - startOfDay(d)) / 86_400_000)
  if (days === 0) return clock
  if (days === 1) return '昨天 ' + clock
  if (days === 2) return '前天 ' + clock
  return `更早 ${pad(d.getMonth() + 1)}/${pad(d.getDate())}`
}

/** The badge of a session item: nothing for 0 (or less), "99+" from 99 up. */
export function unreadBadgeText(count: number | undefined): string {
  if (!count || count <= 0) return ''
  return count >= 99 ? '99+' : String(count)
}

/** The count a list shows: the recent list never shows unread messages. */
export function listUnreadCount(typeKey: NavKey, unreadCount: number | undefined): number {
  return typeKey === 'historySession' ? 0 : (unreadCount ?? 0)
}

export interface PreviewMessage {
  Message?: string
  MsgType?: number
}

// Far more than a row's width shows. A longer text is cut here, so that a huge
// message is not laid out (in pieces, over several lines) once more as a summary.
export const PREVIEW_CHARS = 200
// The runs between line breaks, Unicode's own separators included: a
// separator left in would still break the summary's one line.
const BETWEEN_BREAKS = /[^\r\n\u0085\u2028\u2029]+/g

/**
 * A text message without its line breaks and cut to PREVIEW_CHARS (never
 * inside a two-unit character), any other as "[" + its type name + "]".
 */
export function previewText(message: PreviewMessage | undefined, typeName: (msgType: number) => string): string {
  if (!message) return ''
  if (message.MsgType !== 1) return `[${typeName(message.MsgType ?? 0)}]`
  let text = ''
  // Only as much of the message as the summary needs is read, piece by
  // piece: runs cut at a piece's end join up again in the summary.
  pieces: for (const piece of textPieces(message.Message ?? '')) {
    for (const [run] of piece.matchAll(BETWEEN_BREAKS)) {
      text += run.slice(0, PREVIEW_CHARS + 1 - text.length)
      if (text.length > PREVIEW_CHARS) break pieces
    }
  }
  if (text.length <= PREVIEW_CHARS) return text
  const high = text.charCodeAt(PREVIEW_CHARS - 1)
  return text.slice(0, high >= 0xd800 && high <= 0xdbff ? PREVIEW_CHARS - 1 : PREVIEW_CHARS)
}

/** Room for the preview beside the reason tag, or without one. */
export function previewWidth(unreadType: string | undefined): number {
  return unreadType ? 130 : 165
}

const UNRECOGNISED = new Set(['无法识别', '未识别'])

export const TAG_COLOURS = {
  unrecognised: '#6b8180',
  bindFailed: '#ff7029',
  withdrawFailed: '#009b31',
  human: '#fa5151',
  other: '#ff7029',
} as const

/** The waiting list's reason tag, or none when the reason is empty or merely unrecognised. */
export function unreadTypeTag(unreadType: string | undefined): { text: string; colour: string } | undefined {
  if (!unreadType || UNRECOGNISED.has(unreadType)) return undefined
  return { text: unreadType, colour: unreadTypeColour(unreadType) }
}

export function unreadTypeColour(unreadType: string): string {
  if (UNRECOGNISED.has(unreadType)) return TAG_COLOURS.unrecognised
  if (unreadType === '绑定失败') return TAG_COLOURS.bindFailed
  if (unreadType === '提现失败') return TAG_COLOURS.withdrawFailed
  if (unreadType.includes('人工')) return TAG_COLOURS.human
  return TAG_COLOURS.other
}

/** Waiting-list filter tabs: 0 all, 1 asked for a human, 2 the others. */
export const WAIT_TABS = [
  { value: 0, label: '全部' },
  { value: 1, label: '人工' },
  { value: 2, label: '其他' },
] as const
export type WaitTab = (typeof WAIT_TABS)[number]['value']

export interface WaitingSession {
  UnreadType?: string
  HowlongNoRelpy?: number
}

export function matchesWaitTab(session: WaitingSession, tab: WaitTab): boolean {
  if (tab === 1) return session.UnreadType === CALL_HUMAN
  if (tab === 2) return session.UnreadType !== CALL_HUMAN
  return true
}

/** The three groups over seconds without a reply; 1200 and 3600 belong to both neighbours. */
export const WAIT_GROUPS = [
  { key: 'recent', name: '待回复', note: '刚刚', holds: (s: number) => s <= 1200 },
  { key: 'late', name: '客户超时未回', note: '20分钟前', holds: (s: number) => s >= 1200 && s <= 3600 },
  { key: 'older', name: '更早的未回客户', note: '60分钟前', holds: (s: number) => s >= 3600 },
] as const
export type WaitGroupKey = (typeof WAIT_GROUPS)[number]['key']

/** The group open after a click on a header: at most one is open, and the open one closes. */
export function toggledGroup(open: WaitGroupKey | undefined, clicked: WaitGroupKey): WaitGroupKey | undefined {
  return open === clicked ? undefined : clicked
}

/** Each group's sessions, in the waiting list's order, filtered by the tab. */
export function waitGroups<T extends WaitingSession>(sessions: readonly T[], tab: WaitTab): Record<WaitGroupKey, T[]> {
  const out: Record<WaitGroupKey, T[]> = { recent: [], late: [], older: [] }
  for (const s of sessions) {
    if (!matchesWaitTab(s, tab)) continue
    const seconds = s.HowlongNoRelpy ?? 0
    for (const g of WAIT_GROUPS) if (g.holds(seconds)) out[g.key].push(s)
  }
  return out
}
