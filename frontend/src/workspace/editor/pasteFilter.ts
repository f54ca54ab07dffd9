// What survives of pasted HTML after the editor's conversion: plain text and
// our three embeds, nothing else. Embeds are rebuilt from what this page
// knows: an emoji only by a known name, an image or video only by a path this
// page inserted, so neither the pictures' addresses nor the paths come from
// the pasted markup.
import type { ContentOp } from './editorParts'
import { embedOfLocalFile } from './localFiles'

export interface PasteKnowledge {
  isEmote(name: string): boolean
  embedOf(kind: 'image' | 'video', path: unknown): Record<string, unknown> | undefined
}

const defaultKnowledge = (isEmote: (name: string) => boolean): PasteKnowledge => ({
  isEmote,
  embedOf: embedOfLocalFile,
})

function field(v: unknown, ...keys: string[]): unknown {
  let cur = v
  for (const k of keys) cur = cur && typeof cur === 'object' ? (cur as Record<string, unknown>)[k] : undefined
  return cur
}

export function filterPastedOps(ops: readonly ContentOp[], know: PasteKnowledge): ContentOp[] {
  const out: ContentOp[] = []
  for (const op of ops) {
    const ins = op.insert
    if (typeof ins === 'string') {
      out.push({ insert: ins })
    } else if (ins && typeof ins === 'object') {
      if ('chat-emote' in ins) {
        const name = field(ins['chat-emote'], 'name')
        if (typeof name === 'string' && know.isEmote(name)) out.push({ insert: { 'chat-emote': { name } } })
      } else if ('chat-image' in ins) {
        const e = know.embedOf('image', field(ins['chat-image'], 'extendData', 'path'))
        if (e) out.push({ insert: e })
      } else if ('chat-video' in ins) {
        const e = know.embedOf('video', field(ins['chat-video'], 'data', 'path'))
        if (e) out.push({ insert: e })
      }
    }
  }
  return out
}

export { defaultKnowledge }
