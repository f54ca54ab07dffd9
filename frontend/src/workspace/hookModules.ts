// The page's hook modules, loaded in this order once an agent is signed in
// (common/boot.ts starts them; main.ts hands it this table). The common
// database, the pulled sessions and the read times take their places here
// (first, tenth and eleventh) as they are written.
import type { HookTable } from '@/common/boot'

export const HOOK_MODULES: HookTable = [
  ['useCommonEmote', () => import('@/common/hooks/useCommonEmote')],
  ['useGlobalConfig', () => import('@/common/hooks/useGlobalConfig')],
  ['useGlobalEvent', () => import('@/common/hooks/useGlobalEvent')],
  ['useGlobalFileDrop', () => import('@/common/hooks/useGlobalFileDrop')],
  ['useHandleComputerSleep', () => import('@/common/hooks/useHandleComputerSleep')],
  ['useIntersectionObserver', () => import('@/common/hooks/useIntersectionObserver')],
  ['useBrowserDbCon', () => import('@/common/hooks/useBrowserDbCon')],
  ['useMessageRemind', () => import('@/common/hooks/useMessageRemind')],
  ['useTempFileStorage', () => import('@/common/hooks/useTempFileStorage')],
  ['useUserSendService', () => import('@/conversation/useUserSendService')],
]
