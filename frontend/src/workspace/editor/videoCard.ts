// The picture of a video in the editor: a 180 × 42 card with a file mark,
// the (shortened) file name and the size in megabytes, drawn as an SVG so
// the editor can show it as an ordinary inline image.

export const VIDEO_CARD_WIDTH = 180
export const VIDEO_CARD_HEIGHT = 42
const NAME_LIMIT = 18

/**
 * Names longer than 18 characters keep their first 18 − n characters, a dot
 * and the extension (n = the extension's length), so the extension stays
 * visible on the card.
 */
export function shortenVideoName(name: string): string {
  const chars = Array.from(name)
  if (chars.length <= NAME_LIMIT) return name
  const dot = name.lastIndexOf('.')
  if (dot < 0) return chars.slice(0, NAME_LIMIT).join('')
  const ext = Array.from(name.slice(dot + 1))
  return chars.slice(0, Math.max(NAME_LIMIT - ext.length, 0)).join('') + '.' + ext.join('')
}

/** Bytes / 1,000,000 with two decimals + " MB". */
export function videoSizeText(bytes: number): string {
  return (bytes / 1_000_000).toFixed(2) + ' MB'
}

function xmlText(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

// Room for the name and size beside the file mark, and how their text is fitted into it.
const TEXT_X = 36
const TEXT_ROOM = VIDEO_CARD_WIDTH - TEXT_X - 6
const NAME_FONT = 12
const NAME_FONT_MIN = 9

/** Width of a text in ems, roughly: wide (CJK) characters one em, others about half. */
function ems(text: string): number {
  let w = 0
  for (const ch of text) w += (ch.codePointAt(0) ?? 0) >= 0x2e80 ? 1 : 0.56
  return w
}

/**
 * The name's font size and, when even the smallest size is too wide, the
 * length to squeeze it to: the whole shortened name stays on the card.
 */
export function fitName(name: string): { fontSize: number; textLength?: number } {
  const width = ems(name)
  const fontSize = Math.max(NAME_FONT_MIN, Math.min(NAME_FONT, Math.floor((TEXT_ROOM / Math.max(width, 1)) * 10) / 10))
  return width * fontSize > TEXT_ROOM ? { fontSize, textLength: TEXT_ROOM } : { fontSize }
}

const FONT = "Helvetica Neue, Helvetica, Arial, PingFang SC, Microsoft YaHei, WenQuanYi Micro Hei, sans-serif"

/** The card as an SVG document (it references nothing outside itself). */
export function videoCardSvg(filename: string, filesize: number): string {
  const shown = shortenVideoName(filename)
  const fit = fitName(shown)
  const squeeze = fit.textLength ? ` textLength="${fit.textLength}" lengthAdjust="spacingAndGlyphs"` : ''
  const name = xmlText(shown)
  const size = xmlText(videoSizeText(filesize))
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${VIDEO_CARD_WIDTH}" height="${VIDEO_CARD_HEIGHT}" viewBox="0 0 180 42">` +
    `<rect x="0.5" y="0.5" width="179" height="41" rx="5" fill="#f7f8fa" stroke="#dcdfe6"/>` +
    `<rect x="7" y="7" width="22" height="28" rx="3" fill="#6b8cff"/>` +
    `<path d="M15 15.5 L23 21 L15 26.5 Z" fill="#fff"/>` +
    `<text x="${TEXT_X}" y="18" font-family="${FONT}" font-size="${fit.fontSize}" fill="#1f2329"${squeeze}>${name}</text>` +
    `<text x="${TEXT_X}" y="33" font-family="${FONT}" font-size="11" fill="#8f959e">${size}</text>` +
    `</svg>`
  )
}

export function videoCardDataUrl(filename: string, filesize: number): string {
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(videoCardSvg(filename, filesize))
}
