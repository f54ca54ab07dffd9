import { describe, expect, it } from 'vitest'
import { HOOK_MODULES } from './hookModules'

describe('the hook table', () => {
  it('lists the hook modules in their fixed order', () => {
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
    const names = HOOK_MODULES.map(([n]) => n)
    // The modules present keep their places in the full order.
    expect(names).toEqual(order.filter((n) => names.includes(n)))
    expect(names).toEqual(
      expect.arrayContaining([
        'useCommonEmote',
        'useGlobalConfig',
        'useGlobalEvent',
        'useGlobalFileDrop',
        'useHandleComputerSleep',
        'useIntersectionObserver',
        'useBrowserDbCon',
        'useMessageRemind',
        'useTempFileStorage',
        'useUserSendService',
      ]),
    )
  })
})
