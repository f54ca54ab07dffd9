// The main view's start, in its fixed order. Everything before the window is
// shown must succeed; otherwise the window stays hidden and nothing more starts.
import type { LoginInfo } from '@/common/stores'

export const LINK_START_DELAY_MS = 100
export const LOGIN_INFO_KEY = '__currentLoginInfo'

export interface MainStartSteps {
  /** The runtime value holding the sign-in result as JSON text. */
  readLoginInfo(): Promise<string>
  setLoginInfo(info: LoginInfo): void
  initSessions(): Promise<void>
  /** Not awaited: the window need not wait for the fast replies. */
  initFastReply(): Promise<void> | void
  closeLoginWindow(): Promise<unknown>
  showWindow(): Promise<unknown>
  /** The WebSocket link and the message cache, once the window shows. */
  startLink(): void
  initCache(): void
  later(run: () => void, ms: number): () => void
}

export function parseLoginInfo(text: string): LoginInfo {
  const value: unknown = JSON.parse(text)
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error(`${LOGIN_INFO_KEY} does not hold a sign-in result`)
  }
  return value as LoginInfo
}

function startUnawaited(run: () => Promise<void> | void, what: string): void {
  try {
    Promise.resolve(run()).catch((e) => console.error(what, e))
  } catch (e) {
    console.error(what, e)
  }
}

/** Runs the start; answers whether the window was shown and how to stop what is still pending. */
export async function startMainView(steps: MainStartSteps): Promise<{ shown: boolean; cancel: () => void }> {
  try {
    steps.setLoginInfo(parseLoginInfo(await steps.readLoginInfo()))
    await steps.initSessions()
    startUnawaited(steps.initFastReply, 'fast replies not loaded:')
    await steps.closeLoginWindow()
    await steps.showWindow()
  } catch (e) {
    console.error('main view did not start:', e)
    return { shown: false, cancel: () => {} }
  }
  const cancel = steps.later(() => {
    steps.startLink()
    steps.initCache()
  }, LINK_START_DELAY_MS)
  return { shown: true, cancel }
}
