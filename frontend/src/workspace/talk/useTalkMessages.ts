// The open conversation's records: filled on every selection from the
// message cache or one history fetch per customer, and kept up to date by
// live messages, revoke notices and the agent's own sends.
import { ref, shallowRef } from 'vue'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import { useCacheMessageStore } from '@/conversation/cacheMessage'
import { useMessageStore } from '@/conversation/messageStore'
import { isOwnEcho, MsgType, msgRecordFromLive, type MsgRecord } from '@/conversation/msgRecord'
import type { ChatSession } from '@/conversation/chatSession'
import { useImLink } from '@/server/imLink'
import type { CsImReceiveUserMessage } from '@/server/proto/messages'
import { copyOver, mergeFetched, ownCopy, planOpening, putAllReceived, putReceived, revokeIn } from './talkList'

export interface TalkMessagesHooks {
  /** The selected customer's id, read after every await. */
  selectedUserId(): string | undefined
  /** The list was replaced by an opening or a fetch. */
  onListReplaced(): void
  /** `count` received records of the selected customer entered or changed the list. */
  onReceived(count: number): void
  /** The agent's own send entered the list. */
  onSent(): void
}

/** How long live records of the open conversation wait to be drawn together. */
export const LIVE_DRAW_MS = 50

export function useTalkMessages(hooks: TalkMessagesHooks) {
  const cache = useCacheMessageStore()
  const messageStore = useMessageStore()
  /** Newest first; plain records, each replaced by a changed copy (talkList). */
  const messages = shallowRef<MsgRecord[]>([])
  const isInitLoadMessage = ref(false)
  const loading = new Set<string>()

  function setList(list: MsgRecord[]): void {
    messages.value = list.map((r) => ownCopy(r))
    hooks.onListReplaced()
  }

  async function fetchHistory(session: ChatSession, toAdd: MsgRecord[]): Promise<void> {
    isInitLoadMessage.value = true
    const userId = session.UserId
    if (loading.has(userId)) return
    loading.add(userId)
    try {
      const answer = await messageStore.pullMessage(session)
      if (hooks.selectedUserId() === userId) setList(mergeFetched(answer, toAdd))
    } catch (e) {
      // The HTTP layer has shown its toast; the list stays empty.
      console.error('history fetch:', e)
    } finally {
      loading.delete(userId)
      if (hooks.selectedUserId() === userId) isInitLoadMessage.value = false
    }
  }

  // Live records of the open conversation are drawn together: a burst
  // redraws and measures the list a few times a second, not once a message.
  let arrived: MsgRecord[] = []
  let drawTimer: ReturnType<typeof setTimeout> | undefined

  function forgetArrived(): void {
    clearTimeout(drawTimer)
    drawTimer = undefined
    arrived = []
  }

  /** Puts what arrived into the list, in arrival order; runs before anything else changes it. */
  function drawArrived(): void {
    const list = arrived
    forgetArrived()
    if (list.length === 0) return
    messages.value = putAllReceived(messages.value, list)
    hooks.onReceived(list.length)
  }

  function open(session: ChatSession | undefined): void {
    forgetArrived()
    messages.value = []
    isInitLoadMessage.value = false
    if (!session) return
    const plan = planOpening(
      cache.getByUserId(session.UserId),
      session.NewMessage?.ModelId,
      cache.isMarkPullServer(session.UserId),
    )
    if (plan.fetch) void fetchHistory(session, plan.toAdd)
    else setList(plan.list)
  }

  function onLive(m: CsImReceiveUserMessage): void {
    if (!m?.Robot || !m.User) return
    const selected = hooks.selectedUserId()
    const userId = m.User.Id.toString()
    if (m.MsgType === MsgType.Revoke) {
      if (userId !== selected) return
      drawArrived()
      messages.value = revokeIn(messages.value, m.MsgId)
      return
    }
    // Of the other customers' messages only a send waiting for its echo
    // wants a record: in a flood most messages need none.
    const wanted = userId === selected && !isOwnEcho(m)
    if (!wanted && !globalEvent.all.get('receiveNewMessage')?.length) return
    const record = msgRecordFromLive(m, Date.now())
    if (!record) return
    if (wanted) {
      arrived.push(record)
      drawTimer ??= setTimeout(drawArrived, LIVE_DRAW_MS)
    }
    globalEvent.emit('receiveNewMessage', record)
  }

  function onAddSend(r: MsgRecord): void {
    if (r.UserId !== hooks.selectedUserId()) return
    drawArrived()
    messages.value = putReceived(messages.value, r)
    hooks.onSent()
  }

  function onUpdateSend(r: MsgRecord): void {
    drawArrived()
    messages.value = copyOver(messages.value, r)
  }

  const link = useImLink()
  function start(): void {
    link.emitter.on('receiveUserMessage', onLive)
    globalEvent.on('addSendMessage', onAddSend)
    globalEvent.on('updateSendMessage', onUpdateSend)
  }
  function stop(): void {
    link.emitter.off('receiveUserMessage', onLive)
    globalEvent.off('addSendMessage', onAddSend)
    globalEvent.off('updateSendMessage', onUpdateSend)
    forgetArrived()
  }

  return { messages, isInitLoadMessage, open, start, stop, onLive }
}
