// What a paste into the editor does, read from the clipboard event while it
// lasts (its data is gone once the handler returns).

export interface PasteInput {
  types: string[]
  html: string
  text: string
  files: File[]
}

export interface PastePlan {
  text?: string
  html?: string
  /** Ask the host for the clipboard's file paths (the pasted files are the fallback). */
  files: boolean
}

export function readPaste(data: DataTransfer | null): PasteInput {
  if (!data) return { types: [], html: '', text: '', files: [] }
  return {
    types: Array.from(data.types),
    html: data.getData('text/html'),
    text: data.getData('text/plain'),
    files: Array.from(data.files),
  }
}

export function planPaste(p: PasteInput): PastePlan {
  const files = p.files.length > 0 || p.types.includes('Files') || p.types.includes('text/uri-list')
  const html = p.types.includes('text/html') && p.html !== '' ? p.html : undefined
  // Plain text alone goes in as it is; a file list's own text form (its paths) does not.
  const text = !html && !files && p.types.includes('text/plain') && p.text !== '' ? p.text : undefined
  return { text, html, files }
}
