// The search dialog's field: typing restarts an 800 ms wait, after which the
// tab searches the field's text once; clearing the field searches nothing
// by itself, so the results stay until the next search.
import { onBeforeUnmount, ref } from 'vue'

export const SEARCH_DEBOUNCE_MS = 800

export function useSearchTyping(runSearch: (keyword: string) => void) {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  let searched: string | undefined

  function fire() {
    timer = undefined
    if (searched === text.value) return
    searched = text.value
    runSearch(text.value)
  }

  function onInput(value: string) {
    text.value = value
    clearTimeout(timer)
    timer = setTimeout(fire, SEARCH_DEBOUNCE_MS)
  }

  /** Empties the field; a wait still running searches the empty text when it ends. */
  function clear() {
    text.value = ''
  }

  function reset() {
    clearTimeout(timer)
    timer = undefined
    text.value = ''
    searched = undefined
  }

  onBeforeUnmount(() => clearTimeout(timer))
  return { text, onInput, clear, reset }
}
