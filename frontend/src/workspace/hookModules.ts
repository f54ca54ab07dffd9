// The page's hook modules, loaded in this order once an agent is signed in
// (common/boot.ts starts them; main.ts hands it this table).
import type { HookTable } from '@/common/boot'

export const HOOK_MODULES: HookTable = [
  ['useCommonDb', () => import('@/common/hooks/useCommonDb')],
  ['useCommonEmote', () => import('@/common/hooks/useCommonEmote')],
  ['useGlobalConfig', () => import('@/common/hooks/useGlobalConfig')],
  ['useGlobalEvent', () => import('@/common/hooks/useGlobalEvent')],
  ['useGlobalFileDrop', () => import('@/common/hooks/useGlobalFileDrop')],
  ['useHandleComputerSleep', () => import('@/common/hooks/useHandleComputerSleep')],
  ['useIntersectionObserver', () => import('@/common/hooks/useIntersectionObserver')],
  ['useBrowserDbCon', () => import('@/common/hooks/useBrowserDbCon')],
  ['useMessageRemind', () => import('@/common/hooks/useMessageRemind')],
  ['usePullUserSession', () => import('@/conversation/usePullUserSession')],
  ['useReadSessionTime', () => import('@/conversation/useReadSessionTime')],
  ['useTempFileStorage', () => import('@/common/hooks/useTempFileStorage')],
  ['useUserSendService', () => import('@/conversation/useUserSendService')],
]
