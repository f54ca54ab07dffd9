// The page-wide event bus. A listener for "*" receives every event with its name.
import mitt from 'mitt'
import type { ChatSession } from '@/conversation/chatSession'
import type { MsgRecord } from '@/conversation/msgRecord'

/** A fast reply as the fast-reply panel hands it to the send panel. */
export interface FastReplyEventItem {
  Id: string
  Message: string
  Resources: { FileId?: string }[]
}

/**
 * Every page-wide event and its payload. A module that raises an event adds
 * it here, so a misspelt name or a wrong payload fails to compile.
 */
export type PageEvents = {
  /** The newly selected session, or none when the selection was cleared. */
  selectSession: ChatSession | undefined
  /** A send record, just made: shown at the newest end of its customer's conversation. */
  addSendMessage: MsgRecord
  /** A send record changed (progress, state, echo); find the shown copy by `TaraceId`. */
  updateSendMessage: MsgRecord
  /** Every received message record of the conversation view, own echoes included. */
  receiveNewMessage: MsgRecord
  /** Insert this fast reply's text into the open conversation's editor. */
  fastReplyInsert: FastReplyEventItem
  /** Send this fast reply to the open conversation's customer now. */
  fastReplySend: FastReplyEventItem
  /** Quote this record in the send panel of its customer. */
  insertMessageQuote: MsgRecord
  /** Paths of files dropped on the window. */
  windowFileDrop: string[]
  /** A voice clip started; the record id of its message. */
  playChatAudio: string
}

export type PageEventName = keyof PageEvents

export const globalEvent = mitt<PageEvents>()

export function useGlobalEvent() {
  return globalEvent
}
