// Keeps the editor's scroll view on whole text lines: once scrolled, its top
// is a line's start (the top padding scrolled away), and its height above the
// bottom padding is a whole number of lines (the bottom padding takes the
// rest), so that the last line fits at the end too. Without this the caret is scrolled into view at the bottom and the
// top line is left cut under the toolbar.
import type Quill from 'quill/core'

const px = (value: string) => parseFloat(value) || 0

export function keepWholeLines(quill: Quill): () => void {
  const root = quill.root
  const style = getComputedStyle(root)
  const line = px(style.lineHeight)
  const padTop = px(style.paddingTop)
  const padBottom = px(style.paddingBottom)
  if (!(line > 0)) return () => {}

  // The bottom padding takes what is left over the whole lines.
  const fit = () => {
    const inner = root.clientHeight - padBottom
    root.style.paddingBottom = `${padBottom + (inner % line)}px`
  }
  const resized = new ResizeObserver(() => {
    fit()
    align()
  })
  // Only scrolls Quill itself makes are moved onto the grid: rounding a wheel's
  // small steps would keep the view from moving.
  const align = () => {
    const max = root.scrollHeight - root.clientHeight
    if (root.scrollTop <= 0 || root.scrollTop >= max) return
    root.scrollTop = Math.min(padTop + Math.ceil((root.scrollTop - padTop) / line - 0.01) * line, max)
  }
  const onChange = () => requestAnimationFrame(align)
  quill.on('editor-change', onChange)
  resized.observe(root, { box: 'border-box' })
  return () => {
    quill.off('editor-change', onChange)
    resized.disconnect()
    root.style.paddingBottom = ''
  }
}
