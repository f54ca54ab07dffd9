// Clipboard text (shell:clipboard), for the pages' copy buttons.
import { invoke, shellCommand } from './index'

export async function writeText(text: string): Promise<void> {
  await invoke(shellCommand('clipboard', 'write_text'), { text })
}

/** The clipboard's text, or null when it holds none. */
export function readText(): Promise<string | null> {
  return invoke<string | null>(shellCommand('clipboard', 'read_text'))
}
