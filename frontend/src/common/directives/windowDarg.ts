// v-window-darg: pressing the mouse on the element moves the window. The
// bound value, when a function, runs first (to close a pop-over, say).
import type { Directive } from 'vue'
import { currentWindow } from '@/shell/window'

type Handler = (e: MouseEvent) => void
const handlers = new WeakMap<HTMLElement, Handler>()

export const windowDarg: Directive<HTMLElement, ((e: MouseEvent) => void) | undefined> = {
  mounted(el, binding) {
    el.setAttribute('data-shell-drag-region', '')
    const handler: Handler = (e) => {
      const bound = binding.value
      if (typeof bound === 'function') bound(e)
      el.click()
      currentWindow()
        .startDragging()
        .catch((err) => console.warn('start_dragging failed:', err))
    }
    handlers.set(el, handler)
    el.addEventListener('mousedown', handler)
  },
  unmounted(el) {
    const handler = handlers.get(el)
    if (handler) el.removeEventListener('mousedown', handler)
    handlers.delete(el)
  },
}
