// Texts of megabytes as the pieces they came from the host in. Read whole,
// such a text is first made one flat copy by the web view: a tenth of a
// second and more for 16 MB, in one task. Read piece by piece, it never is.

// Shorter texts never come in pieces: the bridge's long strings pass 2^18 characters.
export const PIECED_FROM = 1 << 16

/** A text as the pieces it arrived in from the host, in order, or as itself alone. */
export function textPieces(text: string): readonly string[] {
  if (text.length < PIECED_FROM || typeof window === 'undefined') return [text]
  return window.__shell?.textPieces?.(text) ?? [text]
}

