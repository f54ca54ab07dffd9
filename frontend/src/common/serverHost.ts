// The server base address typed at sign-in. The host's runtime store holds it
// for every window of the process; this page keeps a memory copy and a copy
// in its session storage for synchronous reads (download addresses).
import { useRuntimeStore } from '@/bridges/runtimeStore'
import { pageStorage } from './pageStorage'

export const SERVER_HOST_RUNTIME_KEY = 'current_setServer_host'
export const SERVER_HOST_SESSION_KEY = '__currentServerHost'

let current = ''

export async function setServerHost(address: string): Promise<void> {
  const stored = useRuntimeStore().set(SERVER_HOST_RUNTIME_KEY, address)
  current = address
  pageStorage.setStorage(SERVER_HOST_SESSION_KEY, address)
  await stored
}

/** Reads the address from the host again (every API call does). */
export async function loadServerHost(): Promise<string> {
  return adoptServerHost(await useRuntimeStore().get(SERVER_HOST_RUNTIME_KEY))
}

/** Takes `value`, read from the runtime store, as loadServerHost does. */
export function adoptServerHost(value: unknown): string {
  current = typeof value === 'string' ? value : ''
  return current
}

/** The address known now; "" when none, with a background load started. */
export function serverHostNow(): string {
  if (current) return current
  const kept = pageStorage.getStorage<unknown>(SERVER_HOST_SESSION_KEY)
  if (typeof kept === 'string' && kept) {
    current = kept
    return current
  }
  // Never blocks and never recurses: a later call sees the loaded value.
  loadServerHost().catch(() => undefined)
  return ''
}
