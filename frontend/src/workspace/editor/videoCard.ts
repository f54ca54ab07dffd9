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

const FONT = "Helvetica Neue, Helvetica, Arial, PingFang SC, Microsoft YaHei, WenQuanYi Micro Hei, sans-serif"

/** The card as an SVG document (it references nothing outside itself). */
export function videoCardSvg(filename: string, filesize: number): string {
  const name = xmlText(shortenVideoName(filename))
  const size = xmlText(videoSizeText(filesize))
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${VIDEO_CARD_WIDTH}" height="${VIDEO_CARD_HEIGHT}" viewBox="0 0 180 42">` +
    `<rect x="0.5" y="0.5" width="179" height="41" rx="5" fill="#f7f8fa" stroke="#dcdfe6"/>` +
    `<rect x="8" y="7" width="24" height="28" rx="3" fill="#6b8cff"/>` +
    `<path d="M16.5 15.5 L25 21 L16.5 26.5 Z" fill="#fff"/>` +
    `<text x="40" y="18" font-family="${FONT}" font-size="12" fill="#333">${name}</text>` +
    `<text x="40" y="33" font-family="${FONT}" font-size="11" fill="#999">${size}</text>` +
    `</svg>`
  )
}

export function videoCardDataUrl(filename: string, filesize: number): string {
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(videoCardSvg(filename, filesize))
}
