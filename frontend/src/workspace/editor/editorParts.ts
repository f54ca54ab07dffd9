// What the editor holds, as the send panel sends it: a list of parts in
// order. Text and emoji in a row are one text part (an emoji gives its code).

export interface ChatEmoteValue {
  name: string
}
export interface ChatImageValue {
  url: string
  extendData: { path: string }
}
export interface ChatVideoValue {
  url: string
  filename: string
  filesize: number
  data: { path: string }
}

export type EditorPart =
  | { type: 'text'; data: string }
  | { type: 'image'; data: { url: string; filePath: string } }
  | { type: 'video'; data: { url: string; filePath: string } }

/** One operation of the editor's content object (a Quill delta op). */
export interface ContentOp {
  insert?: string | Record<string, unknown>
  attributes?: Record<string, unknown>
  retain?: number | Record<string, unknown>
  delete?: number
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '')

/** The parts of a content object; text parts are trimmed and empty ones left out. */
export function contentToParts(ops: readonly ContentOp[]): EditorPart[] {
  const parts: EditorPart[] = []
  let text = ''
  const flush = () => {
    const t = text.trim()
    if (t !== '') parts.push({ type: 'text', data: t })
    text = ''
  }
  for (const op of ops) {
    const ins = op.insert
    if (typeof ins === 'string') {
      text += ins
    } else if (ins && typeof ins === 'object') {
      if ('chat-emote' in ins) {
        text += str((ins['chat-emote'] as Partial<ChatEmoteValue> | null)?.name)
      } else if ('chat-image' in ins) {
        const v = (ins['chat-image'] ?? {}) as Partial<ChatImageValue>
        flush()
        parts.push({ type: 'image', data: { url: str(v.url), filePath: str(v.extendData?.path) } })
      } else if ('chat-video' in ins) {
        const v = (ins['chat-video'] ?? {}) as Partial<ChatVideoValue>
        flush()
        parts.push({ type: 'video', data: { url: str(v.url), filePath: str(v.data?.path) } })
      }
    }
  }
  flush()
  return parts
}
