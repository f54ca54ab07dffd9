// For tests: a bridge that says which long texts came from the host in
// pieces, as the real one does for the strings of its replies.
import { vi } from 'vitest'

/** Installs it for the texts given as their pieces; answers the undoing. */
export function bridgeWithPieces(...texts: string[][]): () => void {
  const byText = new Map(texts.map((pieces) => [pieces.join(''), pieces]))
  const bridge = { textPieces: (text: string) => byText.get(text) ?? null }
  if (typeof window === 'undefined') {
    vi.stubGlobal('window', { __shell: bridge })
    return () => vi.unstubAllGlobals()
  }
  Object.assign(window, { __shell: bridge })
  return () => delete (window as { __shell?: unknown }).__shell
}
