// The conversation state as the DevTools handle (window.__pages) offers it:
// support sessions and the end-to-end tests reach the real stores and the
// send service through it. Loaded on first use only.
import { useCacheMessageStore } from './cacheMessage'
import { startMessageCache, useMessageStore } from './messageStore'
import { useSendRecordsStore } from './sendRecords'
import { useUserSendService } from './useUserSendService'
import { SendState } from './messageType'

export function conversationHandle() {
  return {
    SendState,
    send: useUserSendService(),
    sendRecords: useSendRecordsStore(),
    cacheMessage: useCacheMessageStore(),
    message: useMessageStore(),
    startMessageCache,
  }
}
