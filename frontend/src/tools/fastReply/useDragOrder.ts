// Drag ordering of one list of elements. Sortable moves the dragged element
// itself; it is put back at once and the move is reported instead, so the
// list's order stays the data's, drawn by Vue.
import { onBeforeUnmount, watch, type Ref } from 'vue'
import Sortable from 'sortablejs'

export const DRAG_ANIMATION_MS = 150

export function useDragOrder(
  container: Ref<HTMLElement | null>,
  onMove: (from: number, to: number) => void,
  options: { handle?: string; draggable?: string } = {},
): void {
  let sortable: Sortable | undefined

  watch(
    container,
    (el) => {
      sortable?.destroy()
      sortable = undefined
      if (!el) return
      sortable = Sortable.create(el, {
        animation: DRAG_ANIMATION_MS,
        // Mouse events rather than the web view's native drag and drop: the
        // same behaviour everywhere, and a drag that tests can drive.
        forceFallback: true,
        handle: options.handle,
        draggable: options.draggable,
        onEnd(e) {
          const { oldDraggableIndex: from, newDraggableIndex: to, item, from: list } = e
          if (from === undefined || to === undefined || from === to) return
          // Undo the DOM move: Vue redraws the list from the new orders.
          list.removeChild(item)
          const rest = [...list.children].filter((c) => !options.draggable || c.matches(options.draggable))
          const anchor = rest[from] ?? rest[rest.length - 1]?.nextSibling ?? null
          list.insertBefore(item, anchor)
          onMove(from, to)
        },
      })
    },
    { immediate: true, flush: 'post' },
  )

  onBeforeUnmount(() => sortable?.destroy())
}
