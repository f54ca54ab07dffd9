// Reaches the page's one emoji picker. AppProvider mounts EmotePickerHost,
// which loads the picker (EmoteView, with the emoji table and its pictures)
// the first time it is asked for.
import type { Emote } from './emotes'

/** The picker's greatest height, for opening it above a button. */
export const EMOTE_PICKER_HEIGHT = 340

export type EmotePicked = (emote: Emote) => void
export type ShowEmotePicker = (x: number, y: number, callback: EmotePicked) => void

let shown: ShowEmotePicker | undefined
let load: (() => void) | undefined
// A show asked for while the picker is still loading.
let pending: Parameters<ShowEmotePicker> | undefined

/** Called by the mounted picker; a later picker replaces an earlier one. */
export function registerEmotePicker(show: ShowEmotePicker | undefined): void {
  shown = show
  if (show && pending) {
    const [x, y, callback] = pending
    pending = undefined
    show(x, y, callback)
  }
}

/** Called by the mounted host: how to load the picker on first use. */
export function registerEmotePickerLoader(loader: (() => void) | undefined): void {
  load = loader
  if (!loader) pending = undefined
}

export function useEmotePicker() {
  return {
    /** Opens the picker at the screen point (x, y); the callback gets the picked emoji once. */
    show(x: number, y: number, callback: EmotePicked): void {
      if (shown) return shown(x, y, callback)
      if (!load) throw new Error('the emoji picker is not mounted')
      pending = [x, y, callback]
      load()
    },
  }
}
