// The content of the reply dialog's editor as blocks: texts, images and video
// cards in document order. Images that stand for an emoji carry its code as
// their replacement text, so the saved message holds codes, not pictures.

export type EditorBlock =
  | { type: 'text'; text: string }
  | { type: 'image'; src: string; width: number; height: number; replace: string; data: string }
  | { type: 'video'; name: string; size: number; data: string }

/** Attributes our inserted elements carry. */
export const REPLACE_ATTR = 'data-replace'
export const DATA_ATTR = 'data-extra'
export const VIDEO_ATTR = 'data-video'

const BLOCK_TAGS = new Set([
  'ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'DD', 'DIV', 'DL', 'DT', 'FIGURE', 'FOOTER', 'FORM', 'H1', 'H2', 'H3',
  'H4', 'H5', 'H6', 'HEADER', 'HR', 'LI', 'MAIN', 'NAV', 'OL', 'P', 'PRE', 'SECTION', 'TABLE', 'TR', 'UL',
])

export function blocksOf(root: Node, useReplacement = true): EditorBlock[] {
  const out: EditorBlock[] = []
  const text = (t: string) => {
    const last = out[out.length - 1]
    if (last?.type === 'text') last.text += t
    else if (t) out.push({ type: 'text', text: t })
  }

  function walk(node: Node): void {
    if (node.nodeType === Node.TEXT_NODE) {
      text(node.nodeValue ?? '')
      return
    }
    if (!(node instanceof Element)) return
    if (node.tagName === 'BR') return text('\n')
    if (node.hasAttribute(VIDEO_ATTR)) {
      out.push({
        type: 'video',
        name: node.getAttribute('data-name') ?? '',
        size: Number(node.getAttribute('data-size') ?? 0),
        data: node.getAttribute(DATA_ATTR) ?? '',
      })
      return
    }
    if (node.tagName === 'IMG') {
      const replace = node.getAttribute(REPLACE_ATTR) ?? ''
      if (useReplacement && replace) return text(replace)
      out.push({
        type: 'image',
        src: node.getAttribute('src') ?? '',
        width: Number(node.getAttribute('width') ?? 0),
        height: Number(node.getAttribute('height') ?? 0),
        replace,
        data: node.getAttribute(DATA_ATTR) ?? '',
      })
      return
    }
    if (BLOCK_TAGS.has(node.tagName)) text('\n')
    node.childNodes.forEach(walk)
  }

  root.childNodes.forEach(walk)
  const first = out[0]
  if (first?.type === 'text') first.text = first.text.replace(/^\s+/, '')
  const last = out[out.length - 1]
  if (last?.type === 'text') last.text = last.text.replace(/\s+$/, '')
  return out.filter((b) => b.type !== 'text' || b.text !== '')
}

/** The message a reply is saved with: texts joined, emoji as their codes. */
export function messageOf(blocks: EditorBlock[]): string {
  return blocks.map((b) => (b.type === 'text' ? b.text : b.type === 'image' ? b.replace : '')).join('')
}

/**
 * Pasted HTML as plain text with emoji codes: read inert (a parsed document
 * runs no script and loads no picture), styles and non-breaking spaces gone;
 * pictures other than our emoji are dropped rather than fetched from outside.
 */
export function pastedHtmlText(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html')
  doc.querySelectorAll('script, style, template, noscript').forEach((e) => e.remove())
  doc.querySelectorAll('[style]').forEach((e) => e.removeAttribute('style'))
  return messageOf(blocksOf(doc.body, true)).replace(/\u00a0/g, ' ')
}
