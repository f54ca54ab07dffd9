// The editor's operations as the send panel uses them, and the forwarding
// object that stands in for the editor until it has registered.
import type { ChatImageValue, ChatVideoValue, ContentOp, EditorPart } from './editorParts'

/** The editor's content object, as drafts keep it. */
export interface EditorContent {
  ops: ContentOp[]
}

export interface EditorOperations {
  insertText(text: string, index?: number): void
  focus(): void
  insertEmote(name: string, index?: number): void
  insertImage(url: string, data: ChatImageValue['extendData'], index?: number): void
  insertVideo(url: string, filename: string, filesize: number, data: ChatVideoValue['data'], index?: number): void
  getContents(): EditorPart[]
  clear(): void
  getCacheContentObject(): EditorContent | undefined
  setCacheContentObject(content: EditorContent): void
  isEmpty(): boolean
}

export interface EditorForward extends EditorOperations {
  /** The editor's "register" event: later calls reach these operations. */
  register(ops: EditorOperations): void
  unregister(): void
}

/** Before the editor registers, every call does nothing (an empty list; true for isEmpty). */
export function createEditorForward(): EditorForward {
  let target: EditorOperations | undefined
  return {
    register: (ops) => (target = ops),
    unregister: () => (target = undefined),
    insertText: (text, index) => target?.insertText(text, index),
    focus: () => target?.focus(),
    insertEmote: (name, index) => target?.insertEmote(name, index),
    insertImage: (url, data, index) => target?.insertImage(url, data, index),
    insertVideo: (url, filename, filesize, data, index) => target?.insertVideo(url, filename, filesize, data, index),
    getContents: () => target?.getContents() ?? [],
    clear: () => target?.clear(),
    getCacheContentObject: () => target?.getCacheContentObject(),
    setCacheContentObject: (content) => target?.setCacheContentObject(content),
    isEmpty: () => target?.isEmpty() ?? true,
  }
}
