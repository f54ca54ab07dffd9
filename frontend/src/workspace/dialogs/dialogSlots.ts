// Page-wide slots of the shared dialogs. The main page mounts each dialog
// once; on creation it registers its operations here, and every other part of
// the page opens it through the accessors below. A call made before the
// dialog has registered (or after it unmounted) does nothing.
import { onBeforeUnmount } from 'vue'
import type { MsgRecord } from '@/conversation/msgRecord'

/** The keys of the message menu's entries that a card may hide. */
export type MessageMenuKey = 'copy' | 'revocation' | 'reply'

/** What a card hands the message menu on a right click. */
export interface MessageMenuInputs {
  source: MsgRecord
  hiddenContextMenuKeys?: readonly MessageMenuKey[]
}

/** An often-used reply as the pop-over hands it back. */
export interface OftenReply {
  Id: string
  Message: string
}

export interface DialogOperations {
  previewVideo: { show(url: string): void }
  imageViewer: { show(url: string): void }
  search: { show(): void; close(): void }
  settings: { show(): void }
  messageMenu: { handleContextMenu(event: MouseEvent, inputs: MessageMenuInputs): void }
  oftenReply: { open(x: number, y: number, callback: (reply: OftenReply) => void): void }
}

type SlotName = keyof DialogOperations

const slots: { [K in SlotName]?: DialogOperations[K] } = {}

/** Registers a dialog's operations for the life of the calling component. */
export function registerDialog<K extends SlotName>(name: K, operations: DialogOperations[K]): void {
  slots[name] = operations
  onBeforeUnmount(() => {
    if (slots[name] === operations) delete slots[name]
  })
}

function slot<K extends SlotName>(name: K): DialogOperations[K] | undefined {
  return slots[name] as DialogOperations[K] | undefined
}

export const previewVideo = (url: string): void => slot('previewVideo')?.show(url)
export const showImageViewer = (url: string): void => slot('imageViewer')?.show(url)
export const showSearch = (): void => slot('search')?.show()
export const closeSearch = (): void => slot('search')?.close()
export const showSettings = (): void => slot('settings')?.show()
export const openMessageMenu = (event: MouseEvent, inputs: MessageMenuInputs): void =>
  slot('messageMenu')?.handleContextMenu(event, inputs)
export const openOftenReply = (x: number, y: number, callback: (reply: OftenReply) => void): void =>
  slot('oftenReply')?.open(x, y, callback)
