import { onMounted, onUnmounted } from 'vue'

/** Calls back with whether the element is in view, from mount to unmount of the calling component. */
export function useIntersectionObserver(
  callback: (intersecting: boolean) => void,
  element: () => Element | null | undefined,
  options?: IntersectionObserverInit,
): void {
  let observer: IntersectionObserver | undefined
  onMounted(() => {
    const el = element()
    if (!el) return
    observer = new IntersectionObserver((entries) => {
      if (entries.length > 0) callback(entries[0].isIntersecting)
    }, options)
    observer.observe(el)
  })
  onUnmounted(() => {
    observer?.disconnect()
    observer = undefined
  })
}
