// The open-file dialog (shell:dialog). Picked files may then be copied into
// the data folder with fs.copyFile.
import { invoke, shellCommand } from './index'

export interface DialogFilter {
  name: string
  /** Without the dot; "*" for every file. */
  extensions: string[]
}

export interface OpenDialogOptions {
  multiple?: boolean
  directory?: boolean
  filters?: DialogFilter[]
  defaultPath?: string
  title?: string
}

/** The picked path (or paths with `multiple`), or null when the agent cancels. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>
export function open(options?: OpenDialogOptions): Promise<string | null>
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>(shellCommand('dialog', 'open'), { ...options })
}
