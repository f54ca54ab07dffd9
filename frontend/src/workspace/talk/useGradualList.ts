// Draws a conversation newest end first: an opening draws the newest records
// at once and adds the older ones over the next frames, so that the agent
// sees the conversation long before all of its (up to 500) cards are laid out.
import { computed, nextTick, onScopeDispose, ref, type Ref } from 'vue'

/** Cards drawn with the opening itself when the list's height is not known. */
export const FIRST_DRAWN = 40
/** The least height of a card: its head image (34 px) and its padding (16 px). */
export const CARD_MIN_PX = 50
/**
 * Older cards added in each following frame. Every frame also restyles, lays
 * out and paints the page and patches the whole list, so fewer, larger frames
 * draw a conversation sooner: 500 cards in two frames after the first came
 * out about a fifth sooner than in four.
 */
export const DRAWN_PER_FRAME = 250
/**
 * Older cards few enough to be added with the frame before them: a frame of
 * their own would cost its whole overhead for a handful of cards (a list of
 * 500 opened into a common height left a last frame of one to eleven).
 */
export const FOLDED_REST = 30

/**
 * Cards the opening draws: enough to fill a list `viewHeight` pixels high
 * (every card beyond them is off screen, and costs the opening its layout),
 * and one more for a card cut at the top.
 */
export function firstDrawn(viewHeight: number | undefined): number {
  return viewHeight ? Math.ceil(viewHeight / CARD_MIN_PX) + 1 : FIRST_DRAWN
}

/** The newest-first `records` less their `hidden` oldest, oldest first as drawn. */
export function drawnPart<T>(records: readonly T[], hidden: number): T[] {
  return records.slice(0, Math.max(records.length - hidden, 0)).reverse()
}

/**
 * `records` is newest first. `holdPlace` is called before older cards are
 * added above the agent's view and answers what puts the view back once they
 * are drawn. `viewHeight` answers the list's height in pixels, when it has one.
 */
export function useGradualList<T>(
  records: Readonly<Ref<readonly T[]>>,
  holdPlace: () => () => void,
  viewHeight: () => number | undefined = () => undefined,
) {
  /** Oldest records not drawn yet; records arriving at the newest end are always drawn. */
  const hidden = ref(0)
  let frame = 0

  const shown = computed(() => drawnPart(records.value, hidden.value))

  function stop(): void {
    if (frame) cancelAnimationFrame(frame)
    frame = 0
  }

  function grow(): void {
    frame = 0
    const restore = holdPlace()
    const left = hidden.value - DRAWN_PER_FRAME
    hidden.value = left <= FOLDED_REST ? 0 : left
    void nextTick(restore)
    if (hidden.value > 0) frame = requestAnimationFrame(grow)
  }

  /** The list was replaced: draw its newest end now and the rest in the next frames. */
  function restart(): void {
    stop()
    hidden.value = Math.max(records.value.length - firstDrawn(viewHeight()), 0)
    if (hidden.value > 0) frame = requestAnimationFrame(grow)
  }

  /** Everything at once, for a jump to a record that may not be drawn yet. */
  function drawAll(): void {
    stop()
    hidden.value = 0
  }

  onScopeDispose(stop)

  /** Every record is drawn. */
  const complete = computed(() => hidden.value === 0)

  return { shown, complete, restart, drawAll }
}
