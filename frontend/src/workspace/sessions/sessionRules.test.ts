import { describe, expect, it } from 'vitest'
import { bridgeWithPieces } from '@/shell/piecedTexts.testkit'
import {
  TAG_COLOURS,
  listUnreadCount,
  previewText,
  PREVIEW_CHARS,
  previewWidth,
  sessionTimeText,
  unreadBadgeText,
  unreadTypeTag,
  toggledGroup,
  waitGroups,
  type WaitTab,
} from './sessionRules'

const now = new Date(2026, 2, 12, 9, 30, 0) // local time, 12 March 2026 09:30

describe('time of a session', () => {
  it.each([
    ['none', undefined, ''],
    ['empty text', '', ''],
    ['unreadable text', 'not a date', ''],
    ['today, as a date', new Date(2026, 2, 12, 0, 5), '00:05'],
    ['today, as a server text', '2026-03-12 08:07:09', '08:07'],
    ['today, as milliseconds', new Date(2026, 2, 12, 9, 29).getTime(), '09:29'],
    ['yesterday at 23:59', new Date(2026, 2, 11, 23, 59), '昨天 23:59'],
    ['yesterday just after midnight', new Date(2026, 2, 11, 0, 0), '昨天 00:00'],
    ['the day before yesterday', '2026-03-10 18:40:00', '前天 18:40'],
    ['three days ago', new Date(2026, 2, 9, 12, 0), '更早 03/09'],
    ['last year', new Date(2025, 11, 31, 23, 59), '更早 12/31'],
  ])('%s', (_what, value, text) => {
    expect(sessionTimeText(value, now)).toBe(text)
  })

  it('counts calendar days across a daylight-saving change', () => {
    const tz = process.env.TZ
    process.env.TZ = 'Europe/Berlin'
    try {
      // Clocks went forward on 29 March 2026: that day had 23 hours.
      const monday = new Date(2026, 2, 30, 0, 30)
      expect(sessionTimeText(new Date(2026, 2, 28, 23, 45), monday)).toBe('前天 23:45')
      expect(sessionTimeText(new Date(2026, 2, 29, 23, 45), monday)).toBe('昨天 23:45')
    } finally {
      process.env.TZ = tz
    }
  })
})

describe('unread badge', () => {
  it.each([
    [undefined, ''],
    [0, ''],
    [-3, ''],
    [1, '1'],
    [98, '98'],
    [99, '99+'],
    [150, '99+'],
  ])('%s → "%s"', (count, text) => {
    expect(unreadBadgeText(count)).toBe(text)
  })

  it('is never counted in the recent list', () => {
    expect(listUnreadCount('historySession', 12)).toBe(0)
    expect(listUnreadCount('waitSession', 12)).toBe(12)
    expect(listUnreadCount('starSession', undefined)).toBe(0)
  })
})

describe('preview and tag', () => {
  const names: Record<number, string> = { 2: '图片', 7: '大表情' }
  const typeName = (t: number) => names[t] ?? '未知'
  it.each([
    [{ MsgType: 1, Message: '第一行\n第二行\r\n第三行' }, '第一行第二行第三行'],
    [{ MsgType: 1, Message: '<b>粗</b>' }, '<b>粗</b>'],
    [{ MsgType: 2, Message: '{"ImagePath":"x"}' }, '[图片]'],
    [{ MsgType: 7, Message: '' }, '[大表情]'],
    [{ MsgType: 99, Message: 'x' }, '[未知]'],
    [undefined, ''],
    [{ MsgType: 1, Message: '一\u2028二\u2029三\u0085四' }, '一二三四'],
    [{ MsgType: 1, Message: '\r\n'.repeat(5000) + 'a\n'.repeat(300) }, 'a'.repeat(PREVIEW_CHARS)],
    [{ MsgType: 1, Message: 'W'.repeat(20_000) }, 'W'.repeat(PREVIEW_CHARS)],
    [{ MsgType: 1, Message: 'b'.repeat(PREVIEW_CHARS - 1) + '😀c' }, 'b'.repeat(PREVIEW_CHARS - 1)],
    [{ MsgType: 1, Message: 'b'.repeat(PREVIEW_CHARS - 2) + '😀c' }, 'b'.repeat(PREVIEW_CHARS - 2) + '😀'],
    [{ MsgType: 1, Message: 'c'.repeat(PREVIEW_CHARS) }, 'c'.repeat(PREVIEW_CHARS)],
  ])('%j → %s', (message, text) => {
    expect(previewText(message, typeName)).toBe(text)
  })

  it.each([
    ['cut inside a run', ['a'.repeat(1 << 16) + 'bc', 'de\nf'], 'a'.repeat(PREVIEW_CHARS)],
    ['breaks at a piece\'s end', ['\n'.repeat(1 << 16) + 'ab\r', '\ncd' + 'e'.repeat(1 << 16)], 'abcd' + 'e'.repeat(PREVIEW_CHARS - 4)],
    ['a first piece of breaks alone', ['\n'.repeat(1 << 16), 'x'.repeat(1 << 16)], 'x'.repeat(PREVIEW_CHARS)],
  ])('previews a text that came in pieces as the whole: %s', (_, pieces, text) => {
    const undo = bridgeWithPieces(pieces)
    try {
      expect(previewText({ MsgType: 1, Message: pieces.join('') }, typeName)).toBe(text)
    } finally {
      undo()
    }
  })

  it('narrows the preview beside a reason', () => {
    expect(previewWidth('绑定失败')).toBe(130)
    expect(previewWidth('')).toBe(165)
    expect(previewWidth(undefined)).toBe(165)
  })

  it.each([
    ['', undefined],
    ['无法识别', undefined],
    ['未识别', undefined],
    ['绑定失败', TAG_COLOURS.bindFailed],
    ['提现失败', TAG_COLOURS.withdrawFailed],
    ['呼叫人工', TAG_COLOURS.human],
    ['转人工处理', TAG_COLOURS.human],
    ['订单问题', TAG_COLOURS.other],
  ])('reason "%s" → %s', (reason, colour) => {
    expect(unreadTypeTag(reason)?.colour).toBe(colour)
    if (colour) expect(unreadTypeTag(reason)?.text).toBe(reason)
  })
})

describe('waiting-list groups', () => {
  const s = (id: string, HowlongNoRelpy: number, UnreadType = '') => ({ id, HowlongNoRelpy, UnreadType })
  const list = [
    s('a', 0),
    s('b', 1199, '呼叫人工'),
    s('c', 1200),
    s('d', 1201, '绑定失败'),
    s('e', 3599),
    s('f', 3600, '呼叫人工'),
    s('g', 3601),
    s('h', 86_400, '提现失败'),
  ]
  const ids = (tab: WaitTab) => {
    const g = waitGroups(list, tab)
    return { recent: g.recent.map((x) => x.id), late: g.late.map((x) => x.id), older: g.older.map((x) => x.id) }
  }

  it.each([
    [0, { recent: ['a', 'b', 'c'], late: ['c', 'd', 'e', 'f'], older: ['f', 'g', 'h'] }],
    [1, { recent: ['b'], late: ['f'], older: ['f'] }],
    [2, { recent: ['a', 'c'], late: ['c', 'd', 'e'], older: ['g', 'h'] }],
  ] as const)('tab %i', (tab, expected) => {
    expect(ids(tab)).toEqual(expected)
  })

  it.each([
    ['recent', 'recent', undefined],
    ['recent', 'late', 'late'],
    [undefined, 'older', 'older'],
  ] as const)('with %s open, a click on %s leaves %s open', (open, clicked, after) => {
    expect(toggledGroup(open, clicked)).toBe(after)
  })

  it('keeps the waiting order and counts a missing time as just now', () => {
    const unset: { id: string; HowlongNoRelpy?: number } = { id: 'z' }
    const g = waitGroups([unset, s('y', 10)], 0)
    expect(g.recent.map((x) => x.id)).toEqual(['z', 'y'])
  })
})
