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

/**
 * The text a right click copies: the current selection when there is one,
 * otherwise the clicked element's whole text, which is then selected so the
 * agent sees what will be copied.
 */
export function takeSelectedText(target: EventTarget | null, selection: Selection | null = window.getSelection()): string {
  const selected = selection?.toString() ?? ''
  if (selected) return selected
  if (!(target instanceof Node)) return ''
  const element = target instanceof Element ? target : target.parentElement
  if (!element) return ''
  if (selection) {
    const range = document.createRange()
    range.selectNodeContents(element)
    selection.removeAllRanges()
    selection.addRange(range)
  }
  return element.textContent ?? ''
}
