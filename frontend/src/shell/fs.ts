// Files in the application data folder (shell:fs). Every path must lie inside
// that folder; the host refuses any other with an error text.
import { invoke, shellCommand } from './index'

const op = (name: string) => shellCommand('fs', name)

export function exists(path: string): Promise<boolean> {
  return invoke<boolean>(op('exists'), { path })
}

export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke(op('mkdir'), { path, recursive: options.recursive ?? false })
}

export function readTextFile(path: string): Promise<string> {
  return invoke<string>(op('read_text_file'), { path })
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  await invoke(op('write_text_file'), { path, contents })
}

export async function writeFile(path: string, contents: Uint8Array | number[]): Promise<void> {
  await invoke(op('write_file'), { path, contents: Array.from(contents) })
}

/** `from` may also be a file the agent picked in an open dialog of this program. */
export async function copyFile(from: string, to: string): Promise<void> {
  await invoke(op('copy_file'), { from, to })
}

/** Removes a file or an empty folder; with `recursive`, a folder and everything in it. */
export async function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke(op('remove'), { path, recursive: options.recursive ?? false })
}

/** Moves an entry to another name in the data folder; fails when that name is taken. */
export async function rename(from: string, to: string): Promise<void> {
  await invoke(op('rename'), { from, to })
}
