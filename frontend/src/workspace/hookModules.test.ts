import { describe, expect, it } from 'vitest'
import { HOOK_MODULES } from './hookModules'

describe('the hook table', () => {
  it('lists the thirteen hook modules in their fixed order', () => {
    const order = [
      'useCommonDb',
      'useCommonEmote',
      'useGlobalConfig',
      'useGlobalEvent',
      'useGlobalFileDrop',
      'useHandleComputerSleep',
      'useIntersectionObserver',
      'useBrowserDbCon',
      'useMessageRemind',
      'usePullUserSession',
      'useReadSessionTime',
      'useTempFileStorage',
      'useUserSendService',
    ]
    expect(HOOK_MODULES.map(([n]) => n)).toEqual(order)
  })
})
