// The emoji set: bracketed names ("[微笑]") written into message text as they
// are, each with its picture.
import { EMOTE_ROWS } from './emoteTable'

export interface Emote {
  /** The bracketed name, brackets included. */
  Name: string
  /** "data:image/png;base64," + the picture's bytes. */
  Img: string
  Width: number
  Height: number
}

const PNG_PREFIX = 'data:image/png;base64,'

/** A picture kept as bare Base64 gets the data-URL prefix. */
export function asPngDataUrl(img: string): string {
  return img.startsWith('data:') ? img : PNG_PREFIX + img
}

export const bqList: readonly Emote[] = Object.freeze(
  EMOTE_ROWS.map(([Name, img, Width, Height]) => Object.freeze({ Name, Img: asPngDataUrl(img), Width, Height })),
)

// A name that occurs more than once ("[礼物]") finds its first place.
const byName = new Map<string, Emote>()
for (const e of bqList) if (!byName.has(e.Name)) byName.set(e.Name, e)

export function getEmote(name: string): Emote | undefined {
  return byName.get(name)
}
