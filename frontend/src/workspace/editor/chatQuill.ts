// The rich-text editor itself: Quill's core (no toolbar, no formats) with our
// three embeds. Loaded on first use, so the page's first script carries none
// of it.
import Quill, { Delta, Parchment } from 'quill/core'
import 'quill/dist/quill.core.css'
import { getEmote } from '@/common/emote/emotes'
import { contentToParts, type ChatImageValue, type ChatVideoValue, type ContentOp } from './editorParts'
import type { EditorContent, EditorOperations } from './editorOperations'
import { filterPastedOps, defaultKnowledge } from './pasteFilter'
import { rememberLocalImage, rememberLocalVideo } from './localFiles'
import { keepWholeLines } from './wholeLines'
import { VIDEO_CARD_HEIGHT, VIDEO_CARD_WIDTH, videoCardDataUrl } from './videoCard'

const EMOTE_SIZE = 23

const attr = (node: HTMLElement, name: string) => node.getAttribute(name) ?? ''

class ChatEmote extends Parchment.EmbedBlot {
  static blotName = 'chat-emote'
  static tagName = 'IMG'
  static className = 'chat-emote'
  static create(value: { name?: unknown }): HTMLElement {
    const node = super.create(value) as HTMLElement
    const name = typeof value?.name === 'string' ? value.name : ''
    node.setAttribute('data-name', name)
    node.setAttribute('alt', name)
    node.setAttribute('src', getEmote(name)?.Img ?? '')
    node.setAttribute('width', String(EMOTE_SIZE))
    node.setAttribute('height', String(EMOTE_SIZE))
    return node
  }
  static value(node: HTMLElement) {
    return { name: attr(node, 'data-name') }
  }
}

class ChatImage extends Parchment.EmbedBlot {
  static blotName = 'chat-image'
  static tagName = 'IMG'
  static className = 'chat-image'
  static create(value: Partial<ChatImageValue>): HTMLElement {
    const node = super.create(value) as HTMLElement
    node.setAttribute('src', value?.url ?? '')
    node.setAttribute('data-path', value?.extendData?.path ?? '')
    return node
  }
  static value(node: HTMLElement): ChatImageValue {
    return { url: attr(node, 'src'), extendData: { path: attr(node, 'data-path') } }
  }
}

class ChatVideo extends Parchment.EmbedBlot {
  static blotName = 'chat-video'
  static tagName = 'IMG'
  static className = 'chat-video'
  static create(value: Partial<ChatVideoValue>): HTMLElement {
    const node = super.create(value) as HTMLElement
    const filename = value?.filename ?? ''
    const filesize = Number(value?.filesize) || 0
    node.setAttribute('src', videoCardDataUrl(filename, filesize))
    node.setAttribute('data-url', value?.url ?? '')
    node.setAttribute('data-filename', filename)
    node.setAttribute('data-filesize', String(filesize))
    node.setAttribute('data-path', value?.data?.path ?? '')
    node.setAttribute('width', String(VIDEO_CARD_WIDTH))
    node.setAttribute('height', String(VIDEO_CARD_HEIGHT))
    node.setAttribute('alt', filename)
    return node
  }
  static value(node: HTMLElement): ChatVideoValue {
    return {
      url: attr(node, 'data-url'),
      filename: attr(node, 'data-filename'),
      filesize: Number(attr(node, 'data-filesize')) || 0,
      data: { path: attr(node, 'data-path') },
    }
  }
}

Quill.register({ 'formats/chat-emote': ChatEmote, 'formats/chat-image': ChatImage, 'formats/chat-video': ChatVideo }, true)

export interface ChatEditorHooks {
  onEnter(): void
  onEsc(): void
  onOpenImage(url: string): void
  onOpenVideo(url: string): void
}

export interface ChatEditor {
  ops: EditorOperations
  /** Inserts pasted HTML at the cursor: text and our embeds only. */
  insertPastedHtml(html: string): void
  setEnabled(enabled: boolean): void
  destroy(): void
}

export function createChatEditor(el: HTMLElement, hooks: ChatEditorHooks): ChatEditor {
  let composing = false
  // Enter that ends an IME composition confirms the composition, never sends.
  const isComposing = (evt: KeyboardEvent) => composing || evt.isComposing || evt.keyCode === 229
  const quill = new Quill(el, {
    placeholder: '请输入...',
    formats: ['chat-emote', 'chat-image', 'chat-video'],
    modules: {
      // What a script or template holds is not text the agent copied.
      clipboard: { matchers: [['script, noscript, template, title', () => new Delta()]] },
      keyboard: {
        bindings: {
          chatSend: {
            key: 'Enter',
            handler: (_range: unknown, ctx: { event: KeyboardEvent }) => {
              if (!isComposing(ctx.event)) hooks.onEnter()
              return false
            },
          },
          chatBreak: {
            key: 'Enter',
            ctrlKey: true,
            handler: (range: { index: number; length: number }) => {
              quill.deleteText(range.index, range.length, 'user')
              quill.insertText(range.index, '\n', 'user')
              quill.setSelection(range.index + 1, 0, 'user')
              return false
            },
          },
          chatEsc: {
            key: 'Escape',
            handler: () => {
              hooks.onEsc()
              return false
            },
          },
        },
      },
    },
  })
  const root = quill.root
  const stopWholeLines = keepWholeLines(quill)
  const onCompositionStart = () => (composing = true)
  const onCompositionEnd = () => (composing = false)
  root.addEventListener('compositionstart', onCompositionStart)
  root.addEventListener('compositionend', onCompositionEnd)

  const embedAt = (target: EventTarget | null) => {
    if (!(target instanceof HTMLImageElement) || !root.contains(target)) return undefined
    return Quill.find(target) as Parchment.Blot | null
  }
  // A click on a picture puts the cursor right behind it.
  const onClick = (e: MouseEvent) => {
    const blot = embedAt(e.target)
    if (blot) quill.setSelection(quill.getIndex(blot) + 1, 0, 'user')
  }
  const onDblClick = (e: MouseEvent) => {
    const blot = embedAt(e.target)
    if (blot instanceof ChatImage) hooks.onOpenImage(ChatImage.value(blot.domNode as HTMLElement).url)
    else if (blot instanceof ChatVideo) hooks.onOpenVideo(ChatVideo.value(blot.domNode as HTMLElement).url)
  }
  root.addEventListener('click', onClick)
  root.addEventListener('dblclick', onDblClick)

  const at = (index?: number) => index ?? quill.getSelection(true)?.index ?? Math.max(quill.getLength() - 1, 0)
  const insertEmbed = (type: string, value: unknown, index?: number) => {
    const i = at(index)
    quill.insertEmbed(i, type, value, 'user')
    quill.setSelection(i + 1, 0, 'user')
  }

  const ops: EditorOperations = {
    insertText(text, index) {
      const i = at(index)
      quill.insertText(i, text, 'user')
      quill.setSelection(i + text.length, 0, 'user')
    },
    focus: () => quill.focus(),
    insertEmote: (name, index) => insertEmbed('chat-emote', { name }, index),
    // The address is always made from the path, so an embed shows exactly the file it sends.
    insertImage(_url, data, index) {
      insertEmbed('chat-image', rememberLocalImage(data.path), index)
    },
    insertVideo(_url, filename, filesize, data, index) {
      insertEmbed('chat-video', rememberLocalVideo(data.path, filename, filesize), index)
    },
    getContents: () => contentToParts(quill.getContents().ops as ContentOp[]),
    clear() {
      quill.setContents(new Delta(), 'user')
      quill.focus()
    },
    getCacheContentObject: () => ({ ops: quill.getContents().ops as ContentOp[] }),
    setCacheContentObject(content: EditorContent) {
      quill.setContents(new Delta(content.ops as never), 'user')
      quill.setSelection(Math.max(quill.getLength() - 1, 0), 0, 'user')
    },
    isEmpty: () => quill.getLength() <= 1,
  }

  return {
    ops,
    insertPastedHtml(html) {
      const converted = quill.clipboard.convert({ html })
      const kept = filterPastedOps(converted.ops as ContentOp[], defaultKnowledge((n) => getEmote(n) !== undefined))
      const range = quill.getSelection(true)
      const index = range?.index ?? at()
      const delta = new Delta().retain(index).delete(range?.length ?? 0).concat(new Delta(kept as never))
      quill.updateContents(delta, 'user')
      quill.setSelection(index + new Delta(kept as never).length(), 0, 'user')
    },
    setEnabled: (enabled) => quill.enable(enabled),
    destroy() {
      stopWholeLines()
      root.removeEventListener('compositionstart', onCompositionStart)
      root.removeEventListener('compositionend', onCompositionEnd)
      root.removeEventListener('click', onClick)
      root.removeEventListener('dblclick', onDblClick)
    },
  }
}
