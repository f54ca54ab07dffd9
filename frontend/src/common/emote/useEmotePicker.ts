// Reaches the page's one emoji picker (EmoteView, mounted by AppProvider).
import type { Emote } from './emotes'

export type EmotePicked = (emote: Emote) => void
export type ShowEmotePicker = (x: number, y: number, callback: EmotePicked) => void

let shown: ShowEmotePicker | undefined

/** Called by the mounted picker; a later picker replaces an earlier one. */
export function registerEmotePicker(show: ShowEmotePicker | undefined): void {
  shown = show
}

export function useEmotePicker() {
  return {
    /** Opens the picker at the screen point (x, y); the callback gets the picked emoji once. */
    show(x: number, y: number, callback: EmotePicked): void {
      if (!shown) throw new Error('the emoji picker is not mounted')
      shown(x, y, callback)
    },
  }
}
