// The editor's paste, in place of Quill's own: plain text as it is, HTML as
// text and our embeds only, files through the host's clipboard file list.
import { invoke, pluginCommand } from '@/shell'
import { insertLocalPaths, insertPastedFiles, type InsertDeps } from './insertLocalFiles'
import { planPaste, readPaste } from './pastePlan'
import type { ChatEditor } from './chatQuill'

export function readClipboardFiles(): Promise<string[]> {
  return invoke<string[]>(pluginCommand('clipboard', 'read_files'))
}

export function useEditorPaste(getEditor: () => ChatEditor | undefined, toastError: (text: string) => void) {
  /** Runs in the capture phase, before Quill's own paste handler (which skips a cancelled event). */
  function onPaste(e: ClipboardEvent): Promise<void> {
    e.preventDefault()
    const editor = getEditor()
    const input = readPaste(e.clipboardData)
    if (!editor || input.types.length === 0) return Promise.resolve()
    const plan = planPaste(input)
    if (plan.text !== undefined) editor.ops.insertText(plan.text)
    if (plan.html !== undefined) editor.insertPastedHtml(plan.html)
    if (!plan.files) return Promise.resolve()
    const deps: InsertDeps = { editor: editor.ops, toastError }
    return readClipboardFiles().then(
      (paths) => insertLocalPaths(deps, paths),
      () => insertPastedFiles(deps, input.files),
    )
  }
  return { onPaste }
}
