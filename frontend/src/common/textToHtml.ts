// Customer text as HTML for v-html: every character of the text stays text;
// only line breaks, emoji pictures, keyword marks and (when asked) links are
// markup, and all of that markup is written here, never taken from the text.
import { getEmote } from './emote/emotes'

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c])
}

// A name holds no bracket, so a search from each "[" ends at the next one:
// long runs of "[" cost linear time, and "[[微笑]" still finds its emoji.
const EMOTE_TOKEN = /\[[^[\]\s]+\]/g
const URL_PATTERN =
  /(http|ftp|https):\/\/[\w\-_]+(\.[\w\-_]+)+([\w\-.,@?^=%&:/~+#]*[\w\-@?^=%&/~+#])?/g
// A bare domain at the very start of the text ("abc.com/..." without a scheme).
const BARE_DOMAIN = /^[^\u4e00-\u9fa5|\s]{3,}\.\d*[a-zA-Z][a-zA-Z0-9]*/

// Every CRLF, lone CR or LF is one line break: a CR left beside a <br/>
// would draw a second one under pre-wrap.
const LINE_BREAK = /\r\n|\r|\n/g

/** Escapes a run of text and turns its line breaks into markup. */
function text(run: string): string {
  return escapeHtml(run).replace(LINE_BREAK, '<br/>')
}

/** A run of text with each keyword marked. */
function markedText(run: string, keyword: string): string {
  if (!keyword) return text(run)
  return run.split(keyword).map(text).join(`<span style="color: red">${text(keyword)}</span>`)
}

/**
 * A piece with its emoji names as pictures and the keyword marked in the
 * text around them. The names are found first, so a keyword inside one
 * ("微" in "[微笑]") cannot break the picture apart.
 */
function marked(piece: string, keyword: string): string {
  let out = ''
  let at = 0
  for (const m of piece.matchAll(EMOTE_TOKEN)) {
    const e = getEmote(m[0])
    if (!e) continue
    const start = m.index ?? 0
    out += markedText(piece.slice(at, start), keyword)
    out += `<img class="emote-img" src="${escapeHtml(e.Img)}" alt="${escapeHtml(e.Name)}">`
    at = start + m[0].length
  }
  return out + markedText(piece.slice(at), keyword)
}

function link(href: string, shown: string, keyword: string): string {
  return `<a href="${escapeHtml(href)}" target="_blank">${marked(shown, keyword)}</a>`
}

export function textToHtml(text?: string | null, linkify = false, keyword?: string | null): string {
  if (!text) return ''
  const kw = keyword ?? ''
  if (!linkify) return marked(text, kw)

  let out = ''
  let at = 0
  for (const m of text.matchAll(URL_PATTERN)) {
    const start = m.index ?? 0
    out += leading(text.slice(at, start), at === 0, kw) + link(m[0], m[0], kw)
    at = start + m[0].length
  }
  out += leading(text.slice(at), at === 0, kw)
  return out
}

/** The text before the first address may itself start with a bare domain. */
function leading(piece: string, atStart: boolean, keyword: string): string {
  if (!atStart) return marked(piece, keyword)
  const m = BARE_DOMAIN.exec(piece)
  if (!m) return marked(piece, keyword)
  return link('https://' + m[0], m[0], keyword) + marked(piece.slice(m[0].length), keyword)
}
