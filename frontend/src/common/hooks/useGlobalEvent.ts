// The page-wide event bus. A listener for "*" receives every event with its name.
import mitt from 'mitt'

/** A fast reply as the fast-reply panel hands it to the send panel. */
export interface FastReplyEventItem {
  Id: string
  Message: string
  Resources: { FileId?: string }[]
}

/**
 * Every page-wide event and its payload. A module that raises an event adds
 * it here, so a misspelt name or a wrong payload fails to compile. The events
 * that carry the conversation's records are added beside those records
 * (conversation/pageEvents.ts), so that this layer names none of them.
 */
export interface PageEvents {
  /** Insert this fast reply's text into the open conversation's editor. */
  fastReplyInsert: FastReplyEventItem
  /** Send this fast reply to the open conversation's customer now. */
  fastReplySend: FastReplyEventItem
  /** Paths of files dropped on the window. */
  windowFileDrop: string[]
  /** A voice clip started; the record id of its message. */
  playChatAudio: string
}

export type PageEventName = keyof PageEvents

// As a mapped type: the emitter takes an object type, not an interface that others extend.
export const globalEvent = mitt<{ [E in PageEventName]: PageEvents[E] }>()

export function useGlobalEvent() {
  return globalEvent
}
