import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makePageHost } from '@/server/testkit/pageHost'
import type { ChatSession } from '@/conversation/chatSession'
import type { MsgRecord } from '@/conversation/msgRecord'
import { sendComposed, sendFastReply, MULTI_PART_SETTLE_MS, type SendPanelPorts } from './sendComposed'
import type { EditorPart } from './editorParts'
import { rememberLocalImage, rememberLocalVideo } from './localFiles'
import { useDraft } from './useDraft'
import { createEditorForward, type EditorContent } from './editorOperations'

const MiB = 1024 * 1024
// What get_file_info answers for the files of these tests.
const files: Record<string, { fileSize: number; extendName: string }> = {
  '/pick/a.png': { fileSize: 10, extendName: 'png' },
  '/pick/v.mp4': { fileSize: 3 * MiB, extendName: 'mp4' },
  '/pick/grown.mp4': { fileSize: 51 * MiB, extendName: 'mp4' },
}

function setup(parts: EditorPart[], sendText = vi.fn(async () => {})) {
  const calls: string[] = []
  const session = { UserId: '7', setCsimRelpyTime: vi.fn(async () => calls.push('stamp')) } as unknown as ChatSession
  let busy = false
  let quote: MsgRecord | undefined = { MsgId: 'q1', Message: '原话' } as MsgRecord
  const service = {
    sendText: vi.fn(async (...a: unknown[]) => {
      calls.push('text:' + a[1] + (a[2] ? '+quote' : ''))
      return sendText()
    }),
    sendImage: vi.fn(async (_s: unknown, p: string) => void calls.push('image:' + p)),
    sendVideo: vi.fn(async (_s: unknown, p: string) => void calls.push('video:' + p)),
    sendImageByFileId: vi.fn(async (_s: unknown, id: string) => void calls.push('fileId:' + id)),
  }
  const shown = { dialogs: [] as string[], toasts: [] as string[] }
  const composed: EditorContent = { ops: [{ insert: '编辑器里的内容\n' }] }
  const putBack: [string, EditorContent][] = []
  const ports: SendPanelPorts = {
    service,
    session: () => session,
    contents: () => parts,
    contentObject: () => composed,
    clearEditor: () => calls.push('clear'),
    putBack: (userId, content) => {
      putBack.push([userId, content])
      calls.push('putBack')
    },
    quote: () => quote,
    clearQuote: () => (quote = undefined),
    setBusy: (b) => {
      busy = b
      calls.push(b ? 'busy' : 'idle')
    },
    isBusy: () => busy,
    scrollToBottom: () => {},
    errorDialog: (t) => shown.dialogs.push(t),
    errorToast: (t) => shown.toasts.push(t),
  }
  return { ports, calls, shown, service, composed, putBack, isBusy: () => busy, quote: () => quote }
}

beforeEach(() => {
  const host = makePageHost({
    'plugin:vorlan|get_file_info': (a) => {
      const p = String(a.filePath)
      const f = files[p]
      return { fileName: p.split('/').pop(), fileSize: f?.fileSize ?? 0, extendName: f?.extendName ?? '', isExist: !!f }
    },
  })
  vi.stubGlobal('window', { __shell: host.shell })
  rememberLocalImage('/pick/a.png')
  rememberLocalVideo('/pick/v.mp4', 'v.mp4', 3 * MiB)
  rememberLocalVideo('/pick/grown.mp4', 'grown.mp4', 1)
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

const img = (filePath: string): EditorPart => ({ type: 'image', data: { url: 'u', filePath } })
const vid = (filePath: string): EditorPart => ({ type: 'video', data: { url: 'u', filePath } })

describe('sending', () => {
  it('one text part goes with the quote, then the reply time is stamped and the quote dropped', async () => {
    const t = setup([{ type: 'text', data: '你好[微笑]' }])
    await sendComposed(t.ports)
    expect(t.calls).toEqual(['clear', 'busy', 'text:你好[微笑]+quote', 'stamp', 'idle'])
    expect(t.quote()).toBeUndefined()
  })

  it('a refused text shows the dialog, puts what was typed back, and still stamps and frees the panel', async () => {
    const t = setup([{ type: 'text', data: 'x' }], vi.fn(async () => Promise.reject(new Error('客户已拉黑机器人'))))
    await sendComposed(t.ports)
    expect(t.shown.dialogs).toEqual(['客户已拉黑机器人'])
    expect(t.putBack).toEqual([['7', t.composed]])
    expect(t.calls).toEqual(['clear', 'busy', 'text:x+quote', 'putBack', 'stamp', 'idle'])
  })

  it('nothing while busy, without parts or without a session', async () => {
    const empty = setup([])
    await sendComposed(empty.ports)
    expect(empty.calls).toEqual([])
    const busy = setup([{ type: 'text', data: 'x' }])
    busy.ports.setBusy(true)
    await sendComposed(busy.ports)
    expect(busy.service.sendText).not.toHaveBeenCalled()
  })

  it('many parts go out in order, each by its own send, the quote only with text; busy for 50 ms', async () => {
    vi.useFakeTimers()
    const t = setup([img('/pick/a.png'), { type: 'text', data: '看图' }, vid('/pick/v.mp4')])
    await sendComposed(t.ports)
    expect(t.calls).toEqual(['clear', 'busy', 'image:/pick/a.png', 'text:看图+quote', 'video:/pick/v.mp4', 'stamp'])
    expect(t.isBusy()).toBe(true)
    vi.advanceTimersByTime(MULTI_PART_SETTLE_MS)
    expect(t.isBusy()).toBe(false)
    expect(t.calls.slice(-2)).toEqual(['idle', 'clear'])
    expect(t.quote()).toBeUndefined()
    expect(t.putBack).toEqual([])
  })

  it('a refused text among many parts goes back to the editor after the settle has cleared it', async () => {
    vi.useFakeTimers()
    const t = setup([img('/pick/a.png'), { type: 'text', data: '看图' }], vi.fn(async () => Promise.reject(new Error('客户已拉黑机器人'))))
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await sendComposed(t.ports)
    await vi.advanceTimersByTimeAsync(0)
    expect(t.putBack).toEqual([])
    await vi.advanceTimersByTimeAsync(MULTI_PART_SETTLE_MS)
    expect(t.calls.slice(-3)).toEqual(['idle', 'clear', 'putBack'])
    expect(t.putBack).toEqual([['7', { ops: [{ insert: '看图\n' }] }]])
    expect(t.shown.dialogs).toEqual([])
  })

  it('a file part is checked again when sent: paths the page did not insert and grown videos stay home', async () => {
    const t = setup([img('/etc/passwd'), img('/pick/v.mp4'), vid('/pick/grown.mp4'), { type: 'text', data: 'a' }])
    await sendComposed(t.ports)
    expect(t.calls.filter((c) => /^(image|video|text)/.test(c))).toEqual(['text:a+quote'])
    expect(t.shown.toasts).toEqual(['视频大小不能大于50M'])
  })

  it('a fast reply sends its text and each picture by file id; a refused text is a toast', async () => {
    const t = setup([], vi.fn(async () => Promise.reject(new Error('客户不存在'))))
    sendFastReply(t.ports, { Message: '提现步骤见下图', Resources: [{ FileId: 'f1' }, { FileId: 'f2' }] })
    await vi.waitFor(() => expect(t.shown.toasts).toEqual(['客户不存在']))
    expect(t.calls).toEqual(['text:提现步骤见下图', 'fileId:f1', 'fileId:f2'])
  })
})

describe('drafts', () => {
  it('follow the customer across three customers and are forgotten once put back', () => {
    const store = new Map<string, EditorContent>()
    let content: EditorContent = { ops: [] }
    const editor = createEditorForward()
    editor.register({
      insertText: (t) => (content = { ops: [...content.ops, { insert: t }] }),
      focus: () => {},
      insertEmote: () => {},
      insertImage: () => {},
      insertVideo: () => {},
      getContents: () => [],
      clear: () => (content = { ops: [] }),
      getCacheContentObject: () => content,
      setCacheContentObject: (c) => (content = c),
      isEmpty: () => content.ops.length === 0,
    })
    const drafts = useDraft(editor, {
      get: (k) => store.get(k),
      set: (k, c) => void store.set(k, c),
      remove: (k) => void store.delete(k),
      has: (k) => store.has(k),
    })
    drafts.switchTo('A')
    editor.insertText('给A的半句话')
    drafts.switchTo('B')
    expect(content.ops).toEqual([])
    editor.insertText('给B的')
    drafts.switchTo('C')
    drafts.switchTo('A')
    expect(content.ops).toEqual([{ insert: '给A的半句话' }])
    expect([...store.keys()]).toEqual(['B'])
    drafts.switchTo(undefined)
    drafts.switchTo('B')
    expect(content.ops).toEqual([{ insert: '给B的' }])
    expect([...store.keys()]).toEqual(['A'])
    // Unsent content goes back in front: into the editor of the shown customer...
    editor.insertText('新写的')
    drafts.putBack('B', { ops: [{ insert: '没发出去\n' }] })
    expect(content.ops).toEqual([{ insert: '没发出去\n' }, { insert: '给B的' }, { insert: '新写的' }])
    // ...or into the draft of a customer no longer shown, and an empty editor takes it as it is.
    drafts.putBack('A', { ops: [{ insert: '也没发出去\n' }] })
    expect(store.get('A')!.ops).toEqual([{ insert: '也没发出去\n' }, { insert: '给A的半句话' }])
    drafts.putBack('C', { ops: [{ insert: 'c\n' }] })
    drafts.switchTo(undefined)
    drafts.switchTo('C')
    expect(content.ops).toEqual([{ insert: 'c\n' }])
  })
})
