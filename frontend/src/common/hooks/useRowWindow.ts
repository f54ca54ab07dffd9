// Which rows of a list of fixed-height rows are in view: the scroller's top,
// kept as the agent scrolls, and the height of the box the list fills.
import { computed, onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

/** Rows drawn either side of the visible ones, so a fast wheel turn meets no blank. */
const OVERSCAN = 4

export function useRowWindow(box: Ref<HTMLElement | undefined>, rowHeight: number, count: () => number) {
  const top = ref(0)
  const height = ref(0)
  let resized: ResizeObserver | undefined

  onMounted(() => {
    const el = box.value!
    height.value = el.clientHeight
    resized = new ResizeObserver(() => (height.value = el.clientHeight))
    resized.observe(el)
  })
  onBeforeUnmount(() => resized?.disconnect())

  const onScroll = (e: Event) => (top.value = (e.target as HTMLElement).scrollTop)
  const first = computed(() => Math.max(0, Math.floor(top.value / rowHeight) - OVERSCAN))
  const last = computed(() => Math.min(count(), Math.ceil((top.value + height.value) / rowHeight) + OVERSCAN))
  return { first, last, onScroll }
}
