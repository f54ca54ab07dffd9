// The program's self-update (shell:updater): check for a newer version at the
// host's configured address, install it with download-progress events. The
// program is relaunched through shell:process afterwards.
import { invoke, listen, shellCommand } from './index'
import type { ShellEventHandler, UnlistenFn } from './index'

const op = (name: string) => shellCommand('updater', name)

/** Raised for each received piece of a package download. */
export const DOWNLOAD_PROGRESS = 'shell://updater/download-progress'

export interface DownloadProgress {
  /** Bytes received since the previous event. */
  chunkLength: number
  /** The package's whole length; null while the server has not said it. */
  contentLength: number | null
}

export type UpdateCheck =
  | { available: false }
  | {
      available: true
      version: string
      currentVersion: string
      /** "YYYY-MM-DD HH:MM:SS +HH:MM", "" when the manifest has no date. */
      date: string
      /** The release notes. */
      body: string
    }

/** Whether a newer version exists; a build without an update key always answers none. */
export function checkUpdate(): Promise<UpdateCheck> {
  return invoke<UpdateCheck>(op('check'))
}

/** Downloads, verifies and installs the update the last check found; rejects with the reason. */
export async function installUpdate(): Promise<void> {
  await invoke(op('install'))
}

export function onDownloadProgress(handler: ShellEventHandler<DownloadProgress>): Promise<UnlistenFn> {
  return listen<DownloadProgress>(DOWNLOAD_PROGRESS, handler)
}
