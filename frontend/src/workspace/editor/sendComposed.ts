// Sending what the editor holds, part by part, through the send service.
import type { ChatSession } from '@/conversation/chatSession'
import type { MsgRecord } from '@/conversation/msgRecord'
import type { UserSendService } from '@/conversation/useUserSendService'
import { get_file_info as getFileInfo } from '@/conversation/messageType'
import { isImageExtension, isOver50MB } from '@/common/utils'
import type { EditorPart } from './editorParts'
import type { EditorContent } from './editorOperations'
import { localFileOf } from './localFiles'
import { VIDEO_NOT_MP4, VIDEO_TOO_BIG } from './insertLocalFiles'

/** Busy time after a many-part send, so a second Enter does not send the parts again. */
export const MULTI_PART_SETTLE_MS = 50

export const failureText = (e: unknown): string => (e instanceof Error ? e.message : String(e))

export interface SendPanelPorts {
  service: Pick<UserSendService, 'sendText' | 'sendImage' | 'sendVideo' | 'sendImageByFileId'>
  session(): ChatSession | undefined
  contents(): EditorPart[]
  /** The editor's content object, as drafts keep it. */
  contentObject(): EditorContent | undefined
  clearEditor(): void
  /** Unsent content back to the customer's editor (or draft, when another customer is shown). */
  putBack(userId: string, content: EditorContent): void
  quote(): MsgRecord | undefined
  clearQuote(): void
  setBusy(busy: boolean): void
  isBusy(): boolean
  scrollToBottom(): void
  /** The dialog "提示" with the text and the button "关闭". */
  errorDialog(text: string): void
  errorToast(text: string): void
}

type FilePart = Extract<EditorPart, { type: 'image' | 'video' }>

/**
 * A file part goes out only when this page inserted its path and the file,
 * as it is now, still passes the rules it was inserted by.
 */
async function stillSendable(part: FilePart, ports: SendPanelPorts): Promise<boolean> {
  const path = part.data.filePath
  if (localFileOf(path)?.kind !== part.type) {
    console.warn('not sent: the page did not insert', path)
    return false
  }
  try {
    const info = await getFileInfo(path)
    if (!info.isExist) return false
    if (part.type === 'image') return isImageExtension(info.extendName)
    if (info.extendName.toLowerCase() !== 'mp4') ports.errorToast(VIDEO_NOT_MP4)
    else if (isOver50MB(info.fileSize)) ports.errorToast(VIDEO_TOO_BIG)
    else return true
  } catch (e) {
    console.warn('not sent:', path, e)
  }
  return false
}

export async function sendComposed(ports: SendPanelPorts): Promise<void> {
  const session = ports.session()
  if (!session || ports.isBusy()) return
  const parts = ports.contents()
  if (parts.length === 0) return
  const composed = ports.contentObject()
  ports.clearEditor()
  ports.setBusy(true)
  const quote = ports.quote()

  if (parts.length === 1 && parts[0].type === 'text') {
    ports.scrollToBottom()
    try {
      await ports.service.sendText(session, parts[0].data, quote)
    } catch (e) {
      // What the agent typed is not lost with a refusal: it goes back for another try.
      if (composed) ports.putBack(session.UserId, composed)
      ports.errorDialog(failureText(e))
    }
    session.setCsimRelpyTime().catch((e) => console.warn('reply time not stored:', e))
    ports.clearQuote()
    ports.setBusy(false)
    ports.scrollToBottom()
    return
  }

  const sendable = await Promise.all(parts.map((p) => (p.type === 'text' ? true : stillSendable(p, ports))))
  let settle = () => {}
  const settled = new Promise<void>((done) => (settle = done))
  const toastFailure = (p: Promise<unknown>) => p.catch((e) => ports.errorToast(failureText(e)))
  // A refused text part has no record to show it: it goes back to the editor,
  // after the settle's clearing so that it stays there.
  const textBack = (text: string) => (e: unknown) => {
    console.warn('text part not sent:', e)
    void settled.then(() => ports.putBack(session.UserId, { ops: [{ insert: text + '\n' }] }))
  }
  parts.forEach((p, i) => {
    if (!sendable[i]) return
    if (p.type === 'text') ports.service.sendText(session, p.data, quote).catch(textBack(p.data))
    else if (p.type === 'image') toastFailure(ports.service.sendImage(session, p.data.filePath))
    else toastFailure(ports.service.sendVideo(session, p.data.filePath))
  })
  ports.scrollToBottom()
  session.setCsimRelpyTime().catch((e) => console.warn('reply time not stored:', e))
  setTimeout(() => {
    ports.setBusy(false)
    ports.clearEditor()
    ports.clearQuote()
    ports.scrollToBottom()
    settle()
  }, MULTI_PART_SETTLE_MS)
}

/** A fast reply sent at once: its text, then each of its pictures by file id, none awaited. */
export function sendFastReply(
  ports: Pick<SendPanelPorts, 'service' | 'session' | 'errorToast'>,
  item: { Message?: string; Resources?: { FileId?: string }[] },
): void {
  const session = ports.session()
  if (!session) return
  if (item.Message) ports.service.sendText(session, item.Message).catch((e) => ports.errorToast(failureText(e)))
  for (const r of item.Resources ?? []) {
    if (r.FileId) ports.service.sendImageByFileId(session, r.FileId).catch((e) => console.warn('picture not sent:', e))
  }
}
