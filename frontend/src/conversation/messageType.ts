// The state of an own send, and the bridge to the host's chunked upload: one
// listener for the progress events for the whole page, each event routed to
// its upload by the id the page chose.
import { invoke, pluginCommand } from '@/shell'
import { listen } from '@/shell/event'
import { buildApiUrl } from '@/server/http'
import { getToken } from '@/common/pageStorage'
import { randomUint32 } from '@/common/utils'
import type { FileBasisInfo } from '@/common/hooks/useGlobalConfig'

export const SendState = { Sending: 0, Success: 1, Fail: 2 } as const
export type SendState = (typeof SendState)[keyof typeof SendState]

export const UPLOAD_PROGRESS_EVENT = 'fragment_upload_file://progress'
export const UPLOAD_PATH = 'Resources-Resources/ChunksUpload'
/** The server's use type of a chat upload. */
export const CHAT_UPLOAD_USE_TYPE = 6

/** The payload of each progress event. */
export interface UploadProgress {
  id: number
  /** Bytes sent so far. */
  progress: number
  total: number
  /** The text of the last part's answer. */
  content: string
}

export type UploadProgressCallback = (p: UploadProgress) => void

const callbacks = new Map<number, UploadProgressCallback>()
let listening: Promise<unknown> | undefined

function ensureListener(): Promise<unknown> {
  listening ??= listen<UploadProgress>(UPLOAD_PROGRESS_EVENT, (e) => {
    const p = e.payload
    if (p && typeof p.id === 'number') callbacks.get(p.id)?.(p)
  }).catch((e) => {
    // Next use tries again: an upload without progress still completes.
    listening = undefined
    console.error('upload progress listener:', e)
  })
  return listening
}

function freshId(): number {
  let id = randomUint32()
  while (callbacks.has(id)) id = randomUint32()
  return id
}

/**
 * Sends a local file in 1 MiB parts under the resource name. Settles with the
 * host command: null on a normal end, rejects with the host's error text.
 */
export async function upload(
  resourceName: string,
  filePath: string,
  onProgress: UploadProgressCallback,
  headers: Record<string, string> = {},
): Promise<unknown> {
  await ensureListener()
  const id = freshId()
  const url =
    (await buildApiUrl(UPLOAD_PATH)) + `?id=${encodeURIComponent(resourceName)}&useType=${CHAT_UPLOAD_USE_TYPE}`
  const token = getToken()
  callbacks.set(id, onProgress)
  try {
    return await invoke(pluginCommand('vorlan', 'fragment_upload_file'), {
      id,
      url,
      filePath,
      headers: token ? { ...headers, Authorization: token } : { ...headers },
    })
  } finally {
    callbacks.delete(id)
  }
}

export function get_file_info(filePath: string): Promise<FileBasisInfo> {
  return invoke<FileBasisInfo>(pluginCommand('vorlan', 'get_file_info'), { filePath })
}

/** Uploads whose progress is still routed; for tests. */
export function pendingUploads(): number {
  return callbacks.size
}
