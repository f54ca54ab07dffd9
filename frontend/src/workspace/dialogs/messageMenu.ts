// Which entries the message menu offers for a record, and the text it copies.
import { MsgType, type MsgRecord } from '@/conversation/msgRecord'
import { canRevoke } from '@/conversation/useUserSendService'
import type { MessageMenuKey } from './dialogSlots'

export interface MenuEntry {
  label: string
  key: MessageMenuKey
}

export function menuEntries(r: MsgRecord, hidden: readonly MessageMenuKey[] = [], nowMs = Date.now()): MenuEntry[] {
  const isText = r.MsgType === MsgType.Text
  const entries: (MenuEntry & { shown: boolean })[] = [
    { label: '复制', key: 'copy', shown: isText },
    { label: '撤回', key: 'revocation', shown: canRevoke(r, nowMs) },
    { label: '引用', key: 'reply', shown: isText && !r.IsRevoke },
  ]
  return entries.filter((e) => e.shown && !hidden.includes(e.key)).map(({ label, key }) => ({ label, key }))
}

/** The text of a piece of a message: each emoji picture as its code, each <br> a line break. */
function textOf(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return (node as Text).data
  if (node instanceof HTMLImageElement) return node.classList.contains('emote-img') ? node.alt : ''
  if (node instanceof HTMLBRElement) return '\n'
  let out = ''
  for (const child of Array.from(node.childNodes)) out += textOf(child)
  return out
}

function rangesOf(selection: Selection): Range[] {
  return Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i)).filter((r) => !r.collapsed)
}

/**
 * The text a right click copies: the current selection when there is one,
 * otherwise the clicked element's whole text, which is then selected so the
 * agent sees what will be copied. Emoji are pictures on screen; the copy
 * keeps their codes ("[微笑]"), for a part of a message too.
 */
export function takeSelectedText(target: EventTarget | null, selection: Selection | null = window.getSelection()): string {
  const selected = selection ? rangesOf(selection) : []
  if (selected.length > 0) return selected.map((r) => textOf(r.cloneContents())).join('')
  if (!(target instanceof Node)) return ''
  const clicked = target instanceof Element ? target : target.parentElement
  // A card drawn in pieces copies as one element: the piece is only how it is
  // drawn. It is not selected: a selection would lay out every piece at once.
  const whole = clicked?.closest('[data-copy-whole]')
  const element = whole ?? clicked
  if (!element) return ''
  if (selection && !whole) {
    const range = document.createRange()
    range.selectNodeContents(element)
    selection.removeAllRanges()
    selection.addRange(range)
  }
  return textOf(element)
}
