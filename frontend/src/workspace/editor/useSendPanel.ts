// The send panel's behaviour: quote, busy mark, drafts, the toolbar's actions,
// fast replies, finishing the session and the lock of another agent's
// customer. The view only draws it.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef } from 'vue'
import { globalEvent, type FastReplyEventItem } from '@/common/hooks/useGlobalEvent'
import { pageServices } from '@/common/pageGlobals'
import { useUserStore } from '@/common/stores'
import { EMOTE_PICKER_HEIGHT, useEmotePicker } from '@/common/emote/useEmotePicker'
import { isOver50MB } from '@/common/utils'
import { open as openFileDialog } from '@/shell/dialog'
import { convertFileSrc } from '@/shell/asset'
import { desktopDir } from '@/shell/path'
import type { ChatSession } from '@/conversation/chatSession'
import type { MsgRecord } from '@/conversation/msgRecord'
import { get_file_info as getFileInfo } from '@/conversation/messageType'
import { useSessionStore } from '@/conversation/sessionStore'
import { useUserSendService } from '@/conversation/useUserSendService'
import { useCacheSendEditorContentStore } from '@/conversation/pageStores/cacheSendEditorContent'
import { useCsimUserStore } from '@/conversation/pageStores/csimUser'
import { openOftenReply } from '@/workspace/dialogs/dialogSlots'
import type { ChatContext } from '@/workspace/chatContext'
import { insertLocalPaths, type InsertDeps } from './insertLocalFiles'
import { sendComposed, sendFastReply, type SendPanelPorts } from './sendComposed'
import { useChatRecordWindows } from './useChatRecordWindows'
import { useDraft } from './useDraft'
import type { EditorOperations } from './editorOperations'
import type { ToolAction } from './SendToolbar.vue'

export interface SendPanelInputs {
  chatContext: ChatContext
  getCurrentSession: () => ChatSession | undefined
  isCurrentSession: () => boolean
}

/** Who holds the customer when it is not the signed-in agent; none otherwise. */
export function otherAgentOf(session: Pick<ChatSession, 'ReceptionCsUserId'> | undefined, agentId: string) {
  const holder = session?.ReceptionCsUserId
  return holder && holder !== '0' && holder !== agentId ? holder : undefined
}


export function useSendPanel(inputs: SendPanelInputs) {
  const editor = inputs.chatContext.editor
  const sessions = useSessionStore()
  const csimUsers = useCsimUserStore()
  const user = useUserStore()
  const service = useUserSendService()
  const drafts = useDraft(editor, useCacheSendEditorContentStore())
  const records = useChatRecordWindows()

  const quote = shallowRef<MsgRecord | undefined>(undefined)
  const busy = ref(false)
  const session = computed(() => inputs.getCurrentSession())
  const agentId = computed(() => String((user.currentLoginInfo as { UserId?: unknown } | undefined)?.UserId ?? ''))
  const lockedBy = computed(() => otherAgentOf(session.value, agentId.value))
  const lockText = computed(() =>
    lockedBy.value ? '【' + (csimUsers.getInfo(lockedBy.value)?.Nick ?? '') + '】正在接待此客户' : '',
  )

  const toastError = (text: string) => pageServices().$message.error(text)
  const errorDialog = (text: string) =>
    pageServices().$dialog.error({ title: '提示', content: text, positiveText: '关闭', style: { width: '350px' } })
  const insertDeps: InsertDeps = { editor, toastError }

  const ports: SendPanelPorts = {
    service,
    session: () => (lockedBy.value ? undefined : session.value),
    contents: () => editor.getContents(),
    contentObject: () => editor.getCacheContentObject(),
    clearEditor: () => editor.clear(),
    putBack: (userId, content) => drafts.putBack(userId, content),
    quote: () => quote.value,
    clearQuote: () => (quote.value = undefined),
    setBusy: (b) => (busy.value = b),
    isBusy: () => busy.value,
    scrollToBottom: () => inputs.chatContext.scrollToBottom(),
    errorDialog,
    errorToast: toastError,
  }

  function send(): Promise<void> {
    return sendComposed(ports)
  }
  function sendWithEnter(): Promise<void> {
    if (ports.session() && !busy.value) drafts.forgetShown()
    return send()
  }

  /** The next waiting session is opened, then the current one is finished. */
  function finish(): void {
    const current = session.value
    if (!current || lockedBy.value) return
    sessions.nextWaitSessionByIndex(sessions.getWaitSessionIndex(current.UserId) + 1)
    current.finishSession()
  }

  function clearQuote(): void {
    quote.value = undefined
    editor.focus()
  }

  async function pickImages(): Promise<void> {
    const paths = await openFileDialog({
      multiple: true,
      filters: [{ name: '图片', extensions: ['png', 'jpeg', 'jpg'] }],
      defaultPath: await desktopDir(),
    })
    if (paths && paths.length > 0) await insertLocalPaths(insertDeps, paths)
  }

  async function pickVideo(): Promise<void> {
    const path = await openFileDialog({
      multiple: false,
      filters: [{ name: '视频', extensions: ['mp4'] }],
      defaultPath: await desktopDir(),
    })
    if (!path) return
    const info = await getFileInfo(path)
    if (!info.isExist) return
    if (isOver50MB(info.fileSize)) errorDialog(info.fileName + ' - 上传的文件不能大于50M')
    else editor.insertVideo(convertFileSrc(path), info.fileName, info.fileSize, { path })
    editor.focus()
  }

  function onToolAction(action: ToolAction, anchor: DOMRect): void {
    const run = (p: Promise<unknown>) => p.catch((e) => console.error(action, e))
    switch (action) {
      case 'emote':
        useEmotePicker().show(anchor.left, Math.max(anchor.top - EMOTE_PICKER_HEIGHT - 6, 0), (e) =>
          editor.insertEmote(e.Name),
        )
        break
      case 'image':
        run(pickImages())
        break
      case 'video':
        run(pickVideo())
        break
      case 'star':
        sessions.changeStar(session.value)
        break
      case 'oftenReply':
        openOftenReply(anchor.left + anchor.width / 2, anchor.top, (reply) => editor.insertText(reply.Message))
        break
      case 'chatRecord':
        run(records.open(session.value))
        break
    }
  }

  // Drafts move only once the editor exists (Quill loads on first use).
  let editorReady = false
  function onEditorRegister(ops: EditorOperations): void {
    editor.register(ops)
    editorReady = true
    drafts.switchTo(session.value?.UserId)
  }
  const onOpen = (s: ChatSession | undefined) => {
    quote.value = undefined
    if (editorReady) drafts.switchTo(s?.UserId)
  }
  const onFileDrop = (paths: string[]) => {
    if (!lockedBy.value) insertLocalPaths(insertDeps, paths)
  }
  const onFastReplyInsert = (item: FastReplyEventItem) => {
    if (inputs.isCurrentSession() && !lockedBy.value) editor.insertText(item.Message)
  }
  const onFastReplySend = (item: FastReplyEventItem) => {
    if (inputs.isCurrentSession()) sendFastReply(ports, item)
  }
  const onQuote = (record: MsgRecord) => {
    if (record.UserId !== session.value?.UserId) return
    quote.value = record
    editor.focus()
  }

  onMounted(() => {
    inputs.chatContext.emitter.on('open', onOpen)
    inputs.chatContext.emitter.on('fileDrop', onFileDrop)
    globalEvent.on('fastReplyInsert', onFastReplyInsert)
    globalEvent.on('fastReplySend', onFastReplySend)
    globalEvent.on('insertMessageQuote', onQuote)
  })
  onBeforeUnmount(() => {
    inputs.chatContext.emitter.off('open', onOpen)
    inputs.chatContext.emitter.off('fileDrop', onFileDrop)
    globalEvent.off('fastReplyInsert', onFastReplyInsert)
    globalEvent.off('fastReplySend', onFastReplySend)
    globalEvent.off('insertMessageQuote', onQuote)
    editor.unregister()
  })

  return { session, quote, busy, lockText, send, sendWithEnter, finish, clearQuote, onToolAction, onEditorRegister }
}
