// Page-wide slots of the shared dialogs. The main page mounts each dialog
// once; on creation it registers its operations here, and every other part of
// the page opens it through the accessors below. A call made before the
// dialog has registered (or after it unmounted) does nothing.
import { onBeforeUnmount } from 'vue'
import type { MsgRecord } from '@/conversation/msgRecord'
import type { ReplyItem } from '@/conversation/pageStores/fastReply'

/** The keys of the message menu's entries that a card may hide. */
export type MessageMenuKey = 'copy' | 'revocation' | 'reply'

/** What a card hands the message menu on a right click. */
export interface MessageMenuInputs {
  source: MsgRecord
  hiddenContextMenuKeys?: readonly MessageMenuKey[]
}

/** An often-used reply as the pop-over hands it back. */
export type OftenReply = ReplyItem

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
const waiting = new Map<SlotName, ((operations: unknown) => void)[]>()

/** Registers a dialog's operations for the life of the calling component. */
export function registerDialog<K extends SlotName>(name: K, operations: DialogOperations[K]): void {
  slots[name] = operations
  waiting.get(name)?.forEach((resolve) => resolve(operations))
  waiting.delete(name)
  onBeforeUnmount(() => {
    if (slots[name] === operations) delete slots[name]
  })
}

/**
 * Stands in for a dialog whose code loads on first use: the first call asks
 * for the dialog to be created, then is carried out once it has registered
 * (which replaces this stand-in). Registered for the calling component's life.
 */
export function registerLazyDialog<K extends SlotName>(name: K, create: () => void): void {
  const standIn = new Proxy({} as DialogOperations[K], {
    get:
      (_, operation) =>
      (...args: unknown[]) => {
        create()
        new Promise<unknown>((resolve) => waiting.set(name, [...(waiting.get(name) ?? []), resolve])).then((real) =>
          (real as Record<string | symbol, (...a: unknown[]) => void>)[operation](...args),
        )
      },
  })
  registerDialog(name, standIn)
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
