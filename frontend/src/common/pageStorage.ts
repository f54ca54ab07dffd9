// Values kept in the window's session storage, each as the JSON text of
// {"context": value}, with a memory copy in front so repeated reads stay cheap.
// Session storage survives a reload of the page but not the window.

const memory = new Map<string, unknown>()

function sessionStore(): Storage | undefined {
  return typeof sessionStorage === 'undefined' ? undefined : sessionStorage
}

function setStorage(key: string, value: unknown): void {
  memory.set(key, value)
  // A missing value has no "context" key, so it is written as "{}".
  sessionStore()?.setItem(key, JSON.stringify({ context: value }))
}

function getStorage<T = unknown>(key: string): T | undefined {
  const cached = memory.get(key)
  if (cached) return cached as T
  let context: unknown
  try {
    const parsed = JSON.parse(sessionStore()?.getItem(key) ?? '{}') as { context?: unknown } | null
    context = parsed?.context
  } catch {
    // Text left by something else under our key: treat it as unset.
    context = undefined
  }
  setStorage(key, context)
  return context as T | undefined
}

/** The sign-in token of this window ("currentLoginToken"), or nothing. */
function getToken(): string | undefined {
  const t = getStorage<unknown>('currentLoginToken')
  return typeof t === 'string' && t !== '' ? t : undefined
}

/** Forgets the memory copies (session storage stays): for a fresh read. */
function dropMemoryCopies(): void {
  memory.clear()
}

export const pageStorage = { setStorage, getStorage, getToken, dropMemoryCopies }
export { setStorage, getStorage, getToken }
