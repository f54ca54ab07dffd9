// Events between host and pages (shell:event). Host events reach every page
// that listens for their name; `source` narrows a listener to the events
// raised by (or addressed to) one window.
import { emit as bridgeEmit, invoke, listen as bridgeListen, shellCommand } from './index'
import type { ShellEventHandler, UnlistenFn } from './index'

/** A window was created by a page; the event's windowLabel is its label. */
export const WINDOW_CREATED = 'shell://created'
/** A window is gone, however it was closed; the event's windowLabel is its label. */
export const WINDOW_DESTROYED = 'shell://destroyed'
/** Files dropped on a window whose shell file-drop handler is on; payload: the paths. */
export const FILE_DROP = 'shell://file-drop'

export interface ListenOptions {
  /** Only events whose source is this window label. */
  source?: string
}

export async function listen<T = unknown>(
  event: string,
  handler: ShellEventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const { source } = options
  return bridgeListen<T>(event, (e) => {
    if (source === undefined || e.windowLabel === source) handler(e)
  })
}

/** Like listen, but for the first matching event only. */
export async function once<T = unknown>(
  event: string,
  handler: ShellEventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  let done = false
  const unlisten = await listen<T>(
    event,
    (e) => {
      if (done) return
      done = true
      unlisten()
      handler(e)
    },
    options,
  )
  return unlisten
}

/** Raises an event that every window's listeners receive, with this window as its source. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return bridgeEmit(event, payload)
}

/** Raises an event for the page of one window only. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke(shellCommand('event', 'emit_to'), { target, event, payload: payload ?? null })
}
