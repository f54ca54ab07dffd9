// The chat context: one per main view, shared by the parts of the conversation
// pane (header, message list, send panel, customer panes). It carries the
// pane's own events and the operations that one part lends to the others.
import mitt, { type Emitter } from 'mitt'
import { inject, provide, type InjectionKey } from 'vue'
import type { ChatSession } from '@/conversation/chatSession'
import { createEditorForward, type EditorForward } from './editor/editorOperations'

export type ChatContextEvents = {
  /** Another session was selected (none when the selection was cleared). */
  open: ChatSession | undefined
  /** Local file paths dropped on the window. */
  fileDrop: string[]
  /** The conversation pane's tab changed; the tab key ("1" to "4"). */
  changeTabPane: string
}

export const QUOTE_NOT_FOUND = '无法找到消息，太远的消息无法跳转'

export interface ChatContext {
  emitter: Emitter<ChatContextEvents>
  /** Whether the message list shows its newest end; the list replaces it. */
  isRollBottom: () => boolean
  /** Scrolls the message list to its newest end; the list replaces it. */
  scrollToBottom: () => void
  /** Scrolls to the message with this id; the list replaces it. */
  skipQuote: (msgId: string) => Promise<void>
  /** The send panel's editor: its operations do nothing until the panel's editor registers. */
  editor: EditorForward
}

export function createChatContext(): ChatContext {
  return {
    emitter: mitt<ChatContextEvents>(),
    // Until a message list is mounted there is nothing to scroll.
    isRollBottom: () => false,
    scrollToBottom: () => {},
    skipQuote: () => Promise.reject(new Error(QUOTE_NOT_FOUND)),
    editor: createEditorForward(),
  }
}

const CHAT_CONTEXT: InjectionKey<ChatContext> = Symbol('chatContext')

/** Makes a new context available to every descendant and answers it. */
export function provideChatContext(context: ChatContext = createChatContext()): ChatContext {
  provide(CHAT_CONTEXT, context)
  return context
}

/** The nearest provided context; a component outside the main view is a mistake. */
export function useChatContext(): ChatContext {
  const context = inject(CHAT_CONTEXT, null)
  if (!context) throw new Error('useChatContext: no chat context provided')
  return context
}
