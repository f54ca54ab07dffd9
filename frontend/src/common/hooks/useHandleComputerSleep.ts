// A page that slept with the computer holds stale connections and lists; when
// the clock jumped by more than 20 minutes between two checks, reload it.
const TICK_MS = 3000
const SLEPT_MINUTES = 20
const RELOAD_DELAY_MS = 5000

export interface SleepCheckOptions {
  reload?: () => void
}

/** Starts the check; answers the function that stops it. */
export function useuseHandleComputerSleep(options: SleepCheckOptions = {}): () => void {
  const reload = options.reload ?? (() => window.location.reload())
  let last = Date.now()
  let pending: ReturnType<typeof setTimeout> | undefined
  const timer = setInterval(() => {
    const now = Date.now()
    const minutes = (now - last) / 60000
    if (minutes > SLEPT_MINUTES && pending === undefined) pending = setTimeout(reload, RELOAD_DELAY_MS)
    last = now
  }, TICK_MS)
  return () => {
    clearInterval(timer)
    if (pending !== undefined) clearTimeout(pending)
  }
}
