// The page-wide events whose payloads are the conversation's records.
import type { ChatSession } from './chatSession'
import type { MsgRecord } from './msgRecord'

declare module '@/common/hooks/useGlobalEvent' {
  interface PageEvents {
    /** The newly selected session, or none when the selection was cleared. */
    selectSession: ChatSession | undefined
    /** A send record, just made: shown at the newest end of its customer's conversation. */
    addSendMessage: MsgRecord
    /** A send record changed (progress, state, echo); find the shown copy by `TaraceId`. */
    updateSendMessage: MsgRecord
    /** Every received message record of the conversation view, own echoes included. */
    receiveNewMessage: MsgRecord
    /** Quote this record in the send panel of its customer. */
    insertMessageQuote: MsgRecord
  }
}
