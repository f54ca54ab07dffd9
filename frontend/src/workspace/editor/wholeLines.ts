// Keeps the editor's scroll view on whole lines: once scrolled, its top is
// the top of a line box (the top padding scrolled away), and the bottom
// padding grows so that the furthest scroll ends on one too. Without this
// the caret is scrolled into view at the bottom and the top line is left cut
// under the toolbar. The line boxes are measured, not laid on a grid: a line
// with a picture or an emoji is taller than one of text.
import type Quill from 'quill/core'

const px = (value: string) => parseFloat(value) || 0
// Layout rounds positions to fractions of a pixel.
const SLACK = 0.5

interface Span {
  top: number
  bottom: number
}

// The vertical extent of each inline box in the block, in client coordinates:
// a text fragment with its half-leading, a picture with its margins.
function inlineSpans(block: Element): Span[] {
  const spans: Span[] = []
  const range = document.createRange()
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT)
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node instanceof Text && node.parentElement) {
      const line = px(getComputedStyle(node.parentElement).lineHeight)
      range.selectNodeContents(node)
      for (const r of range.getClientRects()) {
        const half = line > r.height ? (line - r.height) / 2 : 0
        spans.push({ top: r.top - half, bottom: r.bottom + half })
      }
    } else if (node instanceof HTMLImageElement) {
      const r = node.getBoundingClientRect()
      const style = getComputedStyle(node)
      spans.push({ top: r.top - px(style.marginTop), bottom: r.bottom + px(style.marginBottom) })
    }
  }
  return spans.sort((a, b) => a.top - b.top)
}

// The tops of the block's line boxes, in client coordinates: inline boxes
// that overlap share a line, and each further line starts at its highest box.
function lineTops(block: Element): number[] {
  const tops = [block.getBoundingClientRect().top]
  let bottom = -Infinity
  for (const span of inlineSpans(block)) {
    if (bottom !== -Infinity && span.top >= bottom - SLACK) tops.push(span.top)
    bottom = span.top >= bottom - SLACK ? span.bottom : Math.max(bottom, span.bottom)
  }
  return tops
}

interface LineAt {
  // The top of the line box that holds y, and of the one after it, both in
  // the editor's content coordinates (0 at the top of its padding).
  top: number
  next?: number
}

function lineAt(root: HTMLElement, y: number): LineAt | undefined {
  const origin = root.getBoundingClientRect().top + root.clientTop - root.scrollTop
  const blocks = root.children
  // Blocks stack downwards: skip those that end above y.
  let lo = 0
  let hi = blocks.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (blocks[mid].getBoundingClientRect().bottom - origin <= y + SLACK) lo = mid + 1
    else hi = mid
  }
  if (lo >= blocks.length) return undefined
  const tops = lineTops(blocks[lo]).map((t) => t - origin)
  let at = tops.length - 1
  while (at > 0 && tops[at] > y + SLACK) at--
  const after = blocks[lo + 1]
  return { top: tops[at], next: tops[at + 1] ?? (after && after.getBoundingClientRect().top - origin) }
}

// The line start a view top at y moves to: y itself on a line's start, else
// the next line's, unless the caret is in the line cut there, which is then
// shown whole.
function snap(line: LineAt, y: number, caret: number | undefined): number {
  if (Math.abs(line.top - y) <= SLACK || line.next === undefined) return line.top
  return caret !== undefined && caret < line.next - SLACK ? line.top : line.next
}

export function keepWholeLines(quill: Quill): () => void {
  const root = quill.root
  const padBottom = px(getComputedStyle(root).paddingBottom)

  // The caret's top in content coordinates, while the editor has one.
  const caretTop = () => {
    // The range Quill last saw: asking it anew would make Quill update.
    const range = quill.selection.lastRange
    if (!range) return undefined
    const bounds = quill.getBounds(range.index + range.length)
    if (!bounds) return undefined
    const offset = quill.container.getBoundingClientRect().top - root.getBoundingClientRect().top - root.clientTop
    return bounds.top + offset + root.scrollTop
  }
  // Only scrolls Quill itself makes (and resizes) are moved onto a line:
  // moving a wheel's small steps would keep the view from moving.
  const align = () => {
    root.style.paddingBottom = ''
    const furthest = root.scrollHeight - root.clientHeight
    if (furthest <= 0) return
    const last = lineAt(root, furthest)
    const end = last ? snap(last, furthest, undefined) : furthest
    root.style.paddingBottom = `${padBottom + Math.max(end - furthest, 0)}px`
    const y = root.scrollTop
    if (y <= 0) return
    const line = lineAt(root, y)
    if (line) root.scrollTop = Math.min(Math.round(snap(line, y, caretTop())), Math.max(end, furthest))
  }
  const onChange = () => requestAnimationFrame(align)
  quill.on('editor-change', onChange)
  const resized = new ResizeObserver(align)
  resized.observe(root, { box: 'border-box' })
  return () => {
    quill.off('editor-change', onChange)
    resized.disconnect()
    root.style.paddingBottom = ''
  }
}
