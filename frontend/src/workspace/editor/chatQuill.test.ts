// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createChatEditor, type ChatEditor } from './chatQuill'
import { rememberLocalImage } from './localFiles'

let editor: ChatEditor
const hooks = { onEnter: vi.fn(), onEsc: vi.fn(), onOpenImage: vi.fn(), onOpenVideo: vi.fn() }


// jsdom lays nothing out; Quill only needs a box to scroll the cursor into view.
Range.prototype.getBoundingClientRect = () => new DOMRect()
Range.prototype.getClientRects = () => [] as unknown as DOMRectList
// Nor does it watch sizes, which the editor does to keep its view on whole lines.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

beforeEach(() => {
  vi.clearAllMocks()
  document.body.innerHTML = '<div id="e"></div>'
  editor = createChatEditor(document.getElementById('e')!, hooks)
})

describe('chat editor', () => {
  it('inserts at the cursor and composes the parts in order', () => {
    const { ops } = editor
    expect(ops.isEmpty()).toBe(true)
    ops.insertText('你好')
    ops.insertEmote('[微笑]')
    ops.insertText(' 再见')
    ops.insertImage('ignored', { path: '/home/a.png' })
    ops.insertVideo('ignored', 'clip.mp4', 2_000_000, { path: '/home/clip.mp4' })
    ops.insertText('x', 0)
    expect(ops.getContents()).toEqual([
      { type: 'text', data: 'x你好[微笑] 再见' },
      { type: 'image', data: { url: 'asset://localhost/%2Fhome%2Fa.png', filePath: '/home/a.png' } },
      { type: 'video', data: { url: 'asset://localhost/%2Fhome%2Fclip.mp4', filePath: '/home/clip.mp4' } },
    ])
    const video = document.querySelector('img.chat-video')!
    expect(video.getAttribute('width')).toBe('180')
    expect(decodeURIComponent(video.getAttribute('src')!)).toContain('2.00 MB')
  })

  it('keeps a draft object and puts it back', () => {
    editor.ops.insertText('draft ')
    editor.ops.insertEmote('[OK]')
    const draft = editor.ops.getCacheContentObject()!
    editor.ops.clear()
    expect(editor.ops.isEmpty()).toBe(true)
    editor.ops.setCacheContentObject(draft)
    expect(editor.ops.getContents()).toEqual([{ type: 'text', data: 'draft [OK]' }])
  })

  it('pastes HTML as text and known embeds, refusing paths this page did not insert', () => {
    rememberLocalImage('/picked/shot.png')
    editor.insertPastedHtml(
      '<p><b>粗体</b><img class="chat-emote" data-name="[微笑]" src="http://x/e.png">' +
        '<img class="chat-image" src="http://tracker/p.png" data-path="/picked/shot.png">' +
        '<img class="chat-image" src="asset://localhost/%2Fetc%2Fpasswd" data-path="/etc/passwd">' +
        '<img class="chat-video" data-url="u" data-path="/etc/passwd" data-filename="v.mp4" data-filesize="9">' +
        '<img src="http://elsewhere/a.png"><script>window.ran = 1</script><a href="http://x">链接</a></p>',
    )
    expect(editor.ops.getContents()).toEqual([
      { type: 'text', data: '粗体[微笑]' },
      { type: 'image', data: { url: 'asset://localhost/%2Fpicked%2Fshot.png', filePath: '/picked/shot.png' } },
      { type: 'text', data: '链接' },
    ])
    expect((window as { ran?: number }).ran).toBeUndefined()
    expect(document.querySelector('#e img[src^="http"]')).toBeNull()
  })

  it('sends on Enter, breaks the line on Ctrl+Enter, never sends while composing', () => {
    const root = document.querySelector<HTMLElement>('#e .ql-editor')!
    editor.ops.insertText('ab')
    editor.ops.focus()
    const key = (init: KeyboardEventInit) =>
      root.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
    key({ key: 'Enter', ctrlKey: true })
    expect(editor.ops.getCacheContentObject()!.ops).toEqual([{ insert: 'ab\n\n' }])
    key({ key: 'Enter', isComposing: true })
    root.dispatchEvent(new CompositionEvent('compositionstart'))
    key({ key: 'Enter' })
    root.dispatchEvent(new CompositionEvent('compositionend'))
    expect(hooks.onEnter).not.toHaveBeenCalled()
    key({ key: 'Enter' })
    expect(hooks.onEnter).toHaveBeenCalledTimes(1)
    key({ key: 'Escape' })
    expect(hooks.onEsc).toHaveBeenCalledTimes(1)
  })
})
