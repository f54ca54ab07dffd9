// Rows out of view skip their style and layout (content-visibility: auto), so
// an opening lays out only what the agent sees. Left so, every row scrolled
// into view would be styled and laid out in the frame that shows it, and the
// whole list laid out again for it: a scroll through a long conversation
// dropped frames. Once the list is drawn and the page is idle, rows are laid
// out for good a few at a time, newest first, so that a later scroll moves
// rows that are already laid out. Each batch is laid out inside the idle
// period that took it, and only in one long enough, so that a scroll or a
// drawing under way keeps its frames.

/** Marks a row laid out for good; the list's style sheet keys on it. */
export const LAID_OUT_ATTR = 'data-laid-out'
/** Rows laid out per idle period: well under a frame's worth of cards. */
export const ROWS_PER_IDLE = 12
/** The least idle time, in ms, that a batch is laid out in. */
export const IDLE_MS = 10

type Idle = (run: (deadline: { timeRemaining(): number }) => void) => number

const whenIdle: Idle = (run) => requestIdleCallback(run)

/**
 * `rows` answers the list's row elements, oldest first. `schedule` is
 * called whenever rows may have been added or removed; it lays out what is
 * left over the next idle periods.
 */
export function useRowLayout(rows: () => readonly HTMLElement[], idle: Idle = whenIdle, cancel: (id: number) => void = cancelIdleCallback) {
  let pending = 0
  // Rows not laid out yet, oldest first: found once after the list last
  // changed, not again in every idle period (a scan of 500 rows each time).
  let left: HTMLElement[] | undefined

  function step(deadline: { timeRemaining(): number }): void {
    pending = 0
    left ??= rows().filter((r) => !r.hasAttribute(LAID_OUT_ATTR))
    if (!left.length) return
    if (deadline.timeRemaining() >= IDLE_MS) {
      const batch = left.splice(-ROWS_PER_IDLE)
      for (const row of batch) row.setAttribute(LAID_OUT_ATTR, '')
      // Reading a size lays the batch out now, in this idle period.
      void batch[0].offsetHeight
      if (!left.length) return
    }
    pending = idle(step)
  }

  /** Rows may have been added or removed: look again, and lay out what is left. */
  function schedule(): void {
    left = undefined
    if (!pending) pending = idle(step)
  }

  function stop(): void {
    if (pending) cancel(pending)
    pending = 0
    left = undefined
  }

  return { schedule, stop }
}
