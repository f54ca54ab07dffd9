// Sizes of the media cards, computed from the content alone so that the
// cards stay markup.

export interface Box {
  width: number
  height: number
}

/** Shown before a thumbnail has loaded. */
export const IMAGE_WAITING_BOX: Readonly<Box> = Object.freeze({ width: 100, height: 100 })
const IMAGE_MAX_SIDE = 170
const IMAGE_WIDE_HEIGHT = 94

/**
 * A loaded picture's box: its natural size, a wide picture higher than 94 px
 * brought down to 94 px high, then each side capped at 170 px. The picture is
 * stretched to the box.
 */
export function imageBox(naturalWidth: number, naturalHeight: number): Box {
  if (!(naturalWidth > 0) || !(naturalHeight > 0)) return { ...IMAGE_WAITING_BOX }
  let height = naturalHeight
  if (naturalWidth > naturalHeight && naturalHeight > IMAGE_WIDE_HEIGHT) height = IMAGE_WIDE_HEIGHT
  return { width: Math.min(naturalWidth, IMAGE_MAX_SIDE), height: Math.min(height, IMAGE_MAX_SIDE) }
}

const VOICE_MIN_WIDTH = 95
const VOICE_UNKNOWN_WIDTH = 70
const VOICE_STEPS: ReadonlyArray<[maxSeconds: number, width: number]> = [
  [10, 90],
  [20, 120],
  [40, 170],
]
const VOICE_LONGEST_WIDTH = 210

/** The voice bar's width for a clip of this many seconds (unknown: undefined or not above 0). */
export function voiceWidth(seconds?: number | null): number {
  if (seconds === undefined || seconds === null || !(seconds > 0)) return Math.max(VOICE_UNKNOWN_WIDTH, VOICE_MIN_WIDTH)
  const step = VOICE_STEPS.find(([max]) => seconds <= max)
  return Math.max(step ? step[1] : VOICE_LONGEST_WIDTH, VOICE_MIN_WIDTH)
}

/** Whole seconds left of a clip; 0 when the length is unknown. */
export function remainingSeconds(length: number, position: number): number {
  if (!(length > 0)) return 0
  return Math.max(0, Math.floor(length - Math.max(0, position)))
}

const STICKER_MAX_SIDE = 120

/**
 * A sticker's box: scaled down, shape kept, until neither side is above 120 px.
 * Without a size the picture keeps its own, under the same caps in CSS.
 */
export function stickerBox(width?: number | null, height?: number | null): Box | undefined {
  if (!width || !height || width <= 0 || height <= 0) return undefined
  const scale = Math.min(1, STICKER_MAX_SIDE / width, STICKER_MAX_SIDE / height)
  return { width: Math.round(width * scale), height: Math.round(height * scale) }
}
