// Temporary copies of pasted files, in "temps" directly inside the
// application data folder (one folder for every agent).
import { exists, mkdir, remove, writeFile } from '@/shell/fs'
import { appDataDir } from '@/shell/path'
import { pathSep } from '@/common/agentFolder'
import { newUuid } from '@/common/utils'

/**
 * The original's own name only: whatever precedes a separator is dropped and
 * dot runs are folded, so the file lands in "temps" and nowhere else.
 */
export function plainFileName(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? ''
  const cleaned = last
    .replace(/[\u0000-\u001f:*?"<>|]/g, '_')
    .replace(/\.{2,}/g, '.')
    .trim()
  return cleaned === '' || cleaned === '.' ? 'file' : cleaned
}

export async function tempFolder(): Promise<string> {
  const [base, s] = await Promise.all([appDataDir(), pathSep()])
  return base + 'temps' + s
}

/** Writes the bytes to a new temporary file and answers its path. */
export async function writeTempFile(name: string, bytes: Uint8Array | number[]): Promise<string> {
  const dir = await tempFolder()
  if (!(await exists(dir))) await mkdir(dir, { recursive: true })
  const path = dir + Math.round(Date.now() / 1000) + '_' + newUuid() + plainFileName(name)
  await writeFile(path, bytes)
  return path
}

/** Deletes the file when it exists. */
export async function removeFile(path: string): Promise<void> {
  if (await exists(path)) await remove(path)
}

export function useTempFileStorage() {
  return { writeTempFile, removeFile }
}
