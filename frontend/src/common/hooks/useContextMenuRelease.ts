import { onBeforeUnmount, onMounted } from 'vue'

/**
 * Closing of a menu opened by the right button. Here the context menu opens
 * on the press of that button, and the release that follows lands outside
 * the new menu: that release must not close it. Any later press counts again.
 * Call in a component's setup: it pairs its listener with mount and unmount.
 */
export function useContextMenuRelease(close: () => void) {
  let opening = false
  const pressed = () => {
    opening = false
  }
  onMounted(() => document.addEventListener('mousedown', pressed, true))
  onBeforeUnmount(() => document.removeEventListener('mousedown', pressed, true))
  return {
    /** Call where the menu opens, with the event that opened it. */
    opened(e: MouseEvent): void {
      opening = e.button === 2
    },
    /** The menu's clickoutside handler. */
    outside(e: MouseEvent): void {
      const ownRelease = opening && e.type === 'mouseup' && e.button === 2
      opening = false
      if (!ownRelease) close()
    },
  }
}
