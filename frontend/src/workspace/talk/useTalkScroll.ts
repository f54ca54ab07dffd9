// Scrolling of the message list: where it stands (newest end, oldest end or
// between), the wheel step, the count of messages that arrived while the
// agent read older ones, and the jumps to a message.
import { nextTick, onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

/** Within this many pixels of an end counts as that end. */
export const EDGE_PX = 5
/** Added to every wheel step, in its direction. */
export const WHEEL_EXTRA_PX = 50

/** Moves a jump to a record may take while the rows it passes are first laid out. */
const RECORD_MOVES = 6

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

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
  // the end but not above that place, or above it by no more than the content
  // changed in height, comes from layout, not from the agent: a picture that
  // loaded, or one card that shrank (the browser pulls the list up) and
  // another that grew before the event was sent. A longer way up is the
  // agent's, even when rows it brought into view were laid out on the way.
  let pinnedTop = -1
  let pinnedHeight = -1

  function fromLayout(el: HTMLElement): boolean {
    const up = pinnedTop - el.scrollTop
    return up <= 1 || (el.scrollHeight !== pinnedHeight && up <= Math.abs(el.scrollHeight - pinnedHeight))
  }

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
    } else if (isRollBottom.value && fromLayout(el)) {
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
   * panes around it). Rows out of view stand at a guessed height until they
   * are first shown, so the first move may land off: the rows it brings into
   * view are laid out in the next frame, and the list moves again until the
   * record stays in the middle.
   */
  async function scrollToRecord(selector: string): Promise<boolean> {
    await nextTick()
    const el = container.value
    const target = el?.querySelector<HTMLElement>(selector)
    if (!el || !target) return false
    for (let move = 0; move < RECORD_MOVES; move++) {
      const box = el.getBoundingClientRect()
      const at = target.getBoundingClientRect()
      const off = at.top - box.top - (el.clientHeight - at.height) / 2
      const before = el.scrollTop
      el.scrollTop += off
      // The list's own move, never taken for layout.
      settle(edgeOf(el))
      // Stands where it should, or the list can go no further.
      if (Math.abs(off) < 1 || el.scrollTop === before) break
      await nextFrame()
      if (!target.isConnected) return false
    }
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
