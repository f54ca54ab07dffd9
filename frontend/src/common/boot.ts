// What every app page does before its views exist: a page of a signed-in
// process copies the sign-in values into its own session storage, so a
// reloaded page or a later window is signed in without asking again.
import { useRuntimeStore } from '@/bridges/runtimeStore'
import { pageStorage } from './pageStorage'
import { adoptServerHost, SERVER_HOST_RUNTIME_KEY } from './serverHost'

/** Runtime value → session value. */
export const SIGN_IN_COPIES: readonly (readonly [string, string])[] = [
  ['__currentClientId', 'currentClientId'],
  ['__currentLoginToken', 'currentLoginToken'],
  ['__currentLoginHost', 'currentLoginHost'],
]

export type HookModule = {
  __initializeModule?: () => unknown
  [name: string]: unknown
}

/** The page's hook modules by name, each with its load, in the order they start. */
export type HookTable = readonly (readonly [string, () => Promise<HookModule>])[]

/** Starts every load and initialiser without waiting for them. */
export function initHookModules(modules: HookTable): Promise<void>[] {
  return modules.map(([name, load]) =>
    load()
      .then(async (m) => {
        if (typeof m.__initializeModule === 'function') await m.__initializeModule()
      })
      .catch((e) => console.error(`hook module ${name} failed:`, e instanceof Error ? e.message : e)),
  )
}

/**
 * Answers whether an agent is signed in (and `modules`, the page's hook
 * modules, were started). The table comes from the app's start, so that
 * this layer names none of the modules above it.
 */
export async function bootPage(modules: HookTable): Promise<boolean> {
  const store = useRuntimeStore()
  // Asked together, the server address with them (what loadServerHost
  // reads): one round trip to the host. A new window boots while the host's
  // loop thread shows it, and every further trip waits behind that (a value
  // never set reads as "").
  const [exists, serverHost, ...values] = await Promise.all([
    store.isExist('__currentClientId'),
    store.get(SERVER_HOST_RUNTIME_KEY),
    ...SIGN_IN_COPIES.map(([from]) => store.get(from)),
  ])
  if (!exists || values[0] === '') return false
  SIGN_IN_COPIES.forEach(([, to], i) => pageStorage.setStorage(to, values[i]))
  adoptServerHost(serverHost)
  initHookModules(modules)
  return true
}
