// Unsent editor content follows the customer: kept when another session is
// opened, put back (and forgotten) when the customer is opened again.
import type { EditorContent, EditorOperations } from './editorOperations'

export interface DraftStore {
  get(key: string): EditorContent | undefined
  set(key: string, content: EditorContent): void
  remove(key: string): void
  has(key: string): boolean
}

export function useDraft(editor: EditorOperations, drafts: DraftStore) {
  let shown: string | undefined

  /** The chat context's "open": another customer (or none) is now shown. */
  function switchTo(userId: string | undefined): void {
    if (shown !== undefined && shown === userId) return
    if (shown !== undefined && !editor.isEmpty()) {
      const content = editor.getCacheContentObject()
      if (content) drafts.set(shown, content)
    }
    editor.clear()
    shown = userId
    if (userId !== undefined && drafts.has(userId)) {
      const content = drafts.get(userId)
      drafts.remove(userId)
      if (content) editor.setCacheContentObject(content)
    }
    editor.focus()
  }

  /** A send with Enter: the shown customer has no draft any more. */
  function forgetShown(): void {
    if (shown !== undefined) drafts.remove(shown)
  }

  /**
   * Content that could not be sent goes back in front of whatever is there now:
   * into the editor while its customer is shown, else into that customer's draft.
   */
  function putBack(userId: string, content: EditorContent): void {
    if (userId === shown) {
      const now = editor.isEmpty() ? [] : (editor.getCacheContentObject()?.ops ?? [])
      editor.setCacheContentObject({ ops: [...content.ops, ...now] })
      editor.focus()
    } else {
      drafts.set(userId, { ops: [...content.ops, ...(drafts.get(userId)?.ops ?? [])] })
    }
  }

  return { switchTo, forgetShown, putBack }
}
