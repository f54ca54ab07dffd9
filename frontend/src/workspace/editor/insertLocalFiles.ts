// Local files into the editor: paths from a drop, a dialog or the clipboard's
// file list, and, when the host cannot read that list, the pasted file data
// itself (written to a temporary copy first).
import { convertFileSrc } from '@/shell/asset'
import { isImageExtension, isOver50MB } from '@/common/utils'
import { writeTempFile } from '@/common/hooks/useTempFileStorage'
import type { FileBasisInfo } from '@/common/hooks/useGlobalConfig'
import { get_file_info as getFileInfo } from '@/conversation/messageType'
import type { EditorOperations } from './editorOperations'

export const VIDEO_TOO_BIG = '视频大小不能大于50M'
export const VIDEO_NOT_MP4 = '暂时只支持MP4格式的视频'

export type FileVerdict = 'image' | 'video' | 'videoTooBig' | 'skip'

/** What a file becomes in the editor, by its extension and size (images have no size limit). */
export function judgeLocalFile(info: Pick<FileBasisInfo, 'extendName' | 'fileSize' | 'isExist'>): FileVerdict {
  if (!info.isExist) return 'skip'
  if (isImageExtension(info.extendName)) return 'image'
  if (info.extendName.toLowerCase() !== 'mp4') return 'skip'
  return isOver50MB(info.fileSize) ? 'videoTooBig' : 'video'
}

// Files pasted from a file list come without a type here; their names tell.
function typeOf(file: Pick<File, 'type' | 'name'>): string {
  if (file.type) return file.type
  const ext = file.name.includes('.') ? file.name.split('.').pop()! : ''
  if (isImageExtension(ext)) return 'image/' + ext.toLowerCase()
  return ext.toLowerCase() === 'mp4' ? 'video/mp4' : ''
}

/** What a pasted file's data becomes, by its type. */
export function judgePastedFile(file: Pick<File, 'type' | 'size' | 'name'>): FileVerdict | 'videoNotMp4' {
  const type = typeOf(file)
  if (type.startsWith('image/')) return 'image'
  if (!type.startsWith('video/')) return 'skip'
  if (type !== 'video/mp4') return 'videoNotMp4'
  return isOver50MB(file.size) ? 'videoTooBig' : 'video'
}

export interface InsertDeps {
  editor: EditorOperations
  toastError(text: string): void
}

function insertJudged(deps: InsertDeps, path: string, info: FileBasisInfo): void {
  switch (judgeLocalFile(info)) {
    case 'image':
      deps.editor.insertImage(convertFileSrc(path), { path })
      break
    case 'video':
      deps.editor.insertVideo(convertFileSrc(path), info.fileName, info.fileSize, { path })
      break
    case 'videoTooBig':
      deps.toastError(VIDEO_TOO_BIG)
      break
  }
}

/** Paths in order: images and mp4 videos up to 50 MiB go in, other files are ignored. */
export async function insertLocalPaths(deps: InsertDeps, paths: readonly string[]): Promise<void> {
  for (const path of paths) {
    try {
      insertJudged(deps, path, await getFileInfo(path))
    } catch (e) {
      console.warn('file not inserted:', path, e)
    }
  }
  deps.editor.focus()
}

/** Pasted file data: each image or mp4 is copied to a temporary file, which goes in. */
export async function insertPastedFiles(deps: InsertDeps, files: readonly File[]): Promise<void> {
  for (const file of files) {
    const verdict = judgePastedFile(file)
    if (verdict === 'videoNotMp4') deps.toastError(VIDEO_NOT_MP4)
    else if (verdict === 'videoTooBig') deps.toastError(VIDEO_TOO_BIG)
    if (verdict !== 'image' && verdict !== 'video') continue
    try {
      const copy = await writeTempFile(file.name || (verdict === 'image' ? 'image.png' : 'video.mp4'), new Uint8Array(await file.arrayBuffer()))
      if (verdict === 'image') deps.editor.insertImage(convertFileSrc(copy), { path: copy })
      else {
        const info = await getFileInfo(copy)
        deps.editor.insertVideo(convertFileSrc(copy), info.fileName, info.fileSize, { path: copy })
      }
    } catch (e) {
      console.warn('pasted file not inserted:', file.name, e)
    }
  }
  deps.editor.focus()
}
