// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import type { MsgRecord } from '@/conversation/msgRecord'
import { menuEntries, takeSelectedText } from './messageMenu'

const NOW = Date.UTC(2026, 11, 16, 10, 0, 0)
const at = (msAgo: number) => new Date(NOW - msAgo)

describe('message menu', () => {
  it.each([
    ['own text just sent', { MsgType: 1, IsRobotSend: true, IsRevoke: false, SendDateTime: at(1_000) }, [], ['copy', 'revocation', 'reply']],
    ['own text sent exactly 2 minutes ago', { MsgType: 1, IsRobotSend: true, IsRevoke: false, SendDateTime: at(120_000) }, [], ['copy', 'reply']],
    ["customer's text", { MsgType: 1, IsRobotSend: false, IsRevoke: false, SendDateTime: at(1_000) }, [], ['copy', 'reply']],
    ['own image', { MsgType: 2, IsRobotSend: true, IsRevoke: false, SendDateTime: at(1_000) }, [], ['revocation']],
    ['own text still sending', { MsgType: 1, IsRobotSend: true, IsRevoke: false, SendDateTime: at(1_000), SendState: 0 }, [], ['copy', 'reply']],
    ['revoked own text', { MsgType: 1, IsRobotSend: true, IsRevoke: true, SendDateTime: at(1_000) }, [], ['copy']],
    ['text with quote hidden', { MsgType: 1, IsRobotSend: true, IsRevoke: false, SendDateTime: at(1_000) }, ['reply'], ['copy', 'revocation']],
  ] as const)('%s', (_, record, hidden, keys) => {
    expect(menuEntries(record as unknown as MsgRecord, hidden, NOW).map((e) => e.key)).toEqual(keys)
  })

  it('copies the selection, or else selects and copies the clicked element', () => {
    document.body.innerHTML = '<p id="a">第一段 <b id="b">加粗</b></p><p id="c">第二段</p>'
    const selection = window.getSelection()!
    const range = document.createRange()
    range.selectNodeContents(document.getElementById('c')!)
    selection.removeAllRanges()
    selection.addRange(range)
    expect(takeSelectedText(document.getElementById('b'))).toBe('第二段')
    selection.removeAllRanges()
    expect(takeSelectedText(document.getElementById('a'))).toBe('第一段 加粗')
    expect(selection.toString()).toBe('第一段 加粗')
  })

  it('copies a card drawn in pieces whole, from whichever piece was clicked, without selecting it', () => {
    document.body.innerHTML = '<div id="w" data-copy-whole><div id="p1">第一块\n</div><div id="p2">第二<a>块</a></div></div>'
    window.getSelection()!.removeAllRanges()
    expect(takeSelectedText(document.querySelector('#p2 a'))).toBe('第一块\n第二块')
    expect(window.getSelection()!.toString()).toBe('')
  })

  it('keeps each emoji picture as its code and each break as a line feed, for a part of a message too', () => {
    document.body.innerHTML =
      '<div id="m">客服回复第47条<img class="emote-img" src="data:," alt="[微笑]">好<br/>下一行<img class="emote-img" src="data:," alt="[OK]"></div>'
    const m = document.getElementById('m')!
    const selection = window.getSelection()!
    selection.removeAllRanges()
    expect(takeSelectedText(m)).toBe('客服回复第47条[微笑]好\n下一行[OK]')
    // From the middle of the first text to just after the first picture.
    const range = document.createRange()
    range.setStart(m.firstChild!, 4)
    range.setEnd(m, 2)
    selection.removeAllRanges()
    selection.addRange(range)
    expect(takeSelectedText(m)).toBe('第47条[微笑]')
  })
})
