// Local files that this page put into an editor: picked in a dialog, dropped,
// or pasted as files. Only these may come back as image and video embeds from
// pasted HTML or be sent by path, so markup from elsewhere can never make the
// page upload a file the agent did not choose.
import { convertFileSrc } from '@/shell/asset'
import type { ChatImageValue, ChatVideoValue } from './editorParts'

export type LocalFile =
  | { kind: 'image'; path: string; url: string }
  | { kind: 'video'; path: string; url: string; filename: string; filesize: number }

const known = new Map<string, LocalFile>()

export function rememberLocalImage(path: string): ChatImageValue {
  const url = convertFileSrc(path)
  known.set(path, { kind: 'image', path, url })
  return { url, extendData: { path } }
}

export function rememberLocalVideo(path: string, filename: string, filesize: number): ChatVideoValue {
  const url = convertFileSrc(path)
  known.set(path, { kind: 'video', path, url, filename, filesize })
  return { url, filename, filesize, data: { path } }
}

export function localFileOf(path: string): LocalFile | undefined {
  return known.get(path)
}

/** The embed value of a remembered file, rebuilt from what this page knows. */
export function embedOfLocalFile(kind: 'image' | 'video', path: unknown): Record<string, unknown> | undefined {
  const f = typeof path === 'string' ? known.get(path) : undefined
  if (!f || f.kind !== kind) return undefined
  if (f.kind === 'image') return { 'chat-image': { url: f.url, extendData: { path: f.path } } }
  return { 'chat-video': { url: f.url, filename: f.filename, filesize: f.filesize, data: { path: f.path } } }
}
