// The store "cacheSendEditorContent": each customer's unsent editor content, in memory.
import { defineStore } from 'pinia'
import { markRaw } from 'vue'

export const useCacheSendEditorContentStore = defineStore('cacheSendEditorContent', () => {
  // Drafts are read and written on switching, never drawn: no need to observe them.
  const drafts = markRaw(new Map<string, unknown>())
  return {
    set: (key: string, content: unknown) => void drafts.set(key, content),
    get: <T = unknown>(key: string) => drafts.get(key) as T | undefined,
    remove: (key: string) => drafts.delete(key),
    has: (key: string) => drafts.has(key),
  }
})
