// Scrolling of the message list: where it stands (newest end, oldest end or
// between), the wheel step, the count of messages that arrived while the
// agent read older ones, and the jumps to a message.
import { nextTick, onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

/** Within this many pixels of an end counts as that end. */
export const EDGE_PX = 5
/** Added to every wheel step, in its direction. */
export const WHEEL_EXTRA_PX = 50

export type ScrollEdge = 'bottom' | 'top' | 'middle'

export interface ScrollBox {
  scrollTop: number
  scrollHeight: number
  clientHeight: number
}

export function edgeOf(box: ScrollBox): ScrollEdge {
  if (box.scrollHeight - box.clientHeight - box.scrollTop <= EDGE_PX) return 'bottom'
  if (box.scrollTop <= EDGE_PX) return 'top'
  return 'middle'
}

/** Where a wheel turn of `deltaY` pixels leaves the list. */
export function wheelTarget(box: ScrollBox, deltaY: number): number {
  const step = deltaY + Math.sign(deltaY) * WHEEL_EXTRA_PX
  return Math.min(Math.max(box.scrollTop + step, 0), Math.max(box.scrollHeight - box.clientHeight, 0))
}

export function backToBottomText(count: number): string {
  return count > 0 ? `有${count}条新消息` : '回底部'
}

/**
 * `container` scrolls; `content` is its one child. While the list stands at
 * its newest end it stays there when pictures load or texts rewrap.
 */
export function useTalkScroll(container: Ref<HTMLElement | undefined>, content: Ref<HTMLElement | undefined>) {
  const isRollBottom = ref(true)
  const isShowRollBottom = ref(false)
  const noRollBottomMsgCount = ref(0)

  // The oldest end loads nothing more; like the middle it is away from the newest end.
  function settle(edge: ScrollEdge): void {
    isRollBottom.value = edge === 'bottom'
    isShowRollBottom.value = edge !== 'bottom'
    if (edge === 'bottom') noRollBottomMsgCount.value = 0
  }

  // Where the list last put itself at its newest end, and how high its
  // content was then. While pinned, a scroll event that finds the list off
  // the end but not above that place, or finds the content of another height,
  // comes from layout, not from the agent: a picture that loaded, or one card
  // that shrank (the browser pulls the list up) and another that grew before
  // the event was sent.
  let pinnedTop = -1
  let pinnedHeight = -1

  function pinToEnd(el: HTMLElement): void {
    el.scrollTop = el.scrollHeight
    pinnedTop = el.scrollTop
    pinnedHeight = el.scrollHeight
  }

  function onScroll(): void {
    const el = container.value
    if (!el) return
    const edge = edgeOf(el)
    if (edge === 'bottom') {
      // However the list came here, this is the place to compare with next.
      pinnedTop = el.scrollTop
      pinnedHeight = el.scrollHeight
    } else if (isRollBottom.value && (el.scrollTop >= pinnedTop - 1 || el.scrollHeight !== pinnedHeight)) {
      return pinToEnd(el)
    }
    settle(edge)
  }

  // The agent's own turn decides at once, whatever the layout does meanwhile.
  function onWheel(e: WheelEvent): void {
    const el = container.value
    if (!el || e.deltaY === 0) return
    e.preventDefault()
    el.scrollTop = wheelTarget(el, e.deltaY)
    settle(edgeOf(el))
  }

  /** Scrolls to the newest end once the list has drawn. */
  async function scrollToEnd(): Promise<void> {
    await nextTick()
    const el = container.value
    if (!el) return
    pinToEnd(el)
    settle('bottom')
  }

  /**
   * Scrolls the element of a record into the middle of the list; false when
   * it is not drawn. Only the list moves (scrollIntoView would also shift the
   * panes around it).
   */
  async function scrollToRecord(selector: string): Promise<boolean> {
    await nextTick()
    const el = container.value
    const target = el?.querySelector<HTMLElement>(selector)
    if (!el || !target) return false
    const box = el.getBoundingClientRect()
    const at = target.getBoundingClientRect()
    el.scrollTop += at.top - box.top - (el.clientHeight - at.height) / 2
    onScroll()
    return true
  }

  /**
   * Before cards are added above the view: keeps what the agent reads where
   * it is (at the newest end the list stays pinned anyway). Call the answer
   * once they are drawn.
   */
  function holdPlace(): () => void {
    const el = container.value
    if (!el || isRollBottom.value) return () => {}
    const fromEnd = el.scrollHeight - el.scrollTop
    return () => {
      el.scrollTop = el.scrollHeight - fromEnd
    }
  }

  /** `count` messages arrived: follow them at the newest end, else count them. */
  function onNewMessage(count = 1): void {
    if (isRollBottom.value) void scrollToEnd()
    else noRollBottomMsgCount.value += count
  }

  const follow = new ResizeObserver(() => {
    const el = container.value
    if (el && isRollBottom.value) pinToEnd(el)
  })
  // The content grows or shrinks; the list itself changes height with the window.
  onMounted(() => {
    if (content.value) follow.observe(content.value)
    if (container.value) follow.observe(container.value)
  })
  onBeforeUnmount(() => follow.disconnect())

  function reset(): void {
    isRollBottom.value = true
    isShowRollBottom.value = false
    noRollBottomMsgCount.value = 0
  }

  return {
    isRollBottom,
    isShowRollBottom,
    noRollBottomMsgCount,
    onScroll,
    onWheel,
    scrollToEnd,
    scrollToRecord,
    holdPlace,
    onNewMessage,
    reset,
  }
}
