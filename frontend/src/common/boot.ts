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

type HookModule = {
  __initializeModule?: () => unknown
  [name: string]: unknown
}

// The page's hook modules, loaded in this order once an agent is signed in.
export const HOOK_MODULES: readonly (readonly [string, () => Promise<HookModule>])[] = [
  ['useCommonDb', () => import('./hooks/useCommonDb')],
  ['useCommonEmote', () => import('./hooks/useCommonEmote')],
  ['useGlobalConfig', () => import('./hooks/useGlobalConfig')],
  ['useGlobalEvent', () => import('./hooks/useGlobalEvent')],
  ['useGlobalFileDrop', () => import('./hooks/useGlobalFileDrop')],
  ['useHandleComputerSleep', () => import('./hooks/useHandleComputerSleep')],
  ['useIntersectionObserver', () => import('./hooks/useIntersectionObserver')],
  ['useBrowserDbCon', () => import('./hooks/useBrowserDbCon')],
  ['useMessageRemind', () => import('./hooks/useMessageRemind')],
  ['usePullUserSession', () => import('@/conversation/usePullUserSession')],
  ['useReadSessionTime', () => import('@/conversation/useReadSessionTime')],
  ['useTempFileStorage', () => import('./hooks/useTempFileStorage')],
  ['useUserSendService', () => import('@/conversation/useUserSendService')],
]

/** Starts every load and initialiser without waiting for them. */
export function initHookModules(modules = HOOK_MODULES): Promise<void>[] {
  return modules.map(([name, load]) =>
    load()
      .then(async (m) => {
        if (typeof m.__initializeModule === 'function') await m.__initializeModule()
      })
      .catch((e) => console.error(`hook module ${name} failed:`, e instanceof Error ? e.message : e)),
  )
}

/** Answers whether an agent is signed in (and the hooks were started). */
export async function bootPage(modules = HOOK_MODULES): Promise<boolean> {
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
