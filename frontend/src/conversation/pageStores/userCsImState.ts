// The store "userCsImState": the agent's work state and the server's waiting counts.
import { defineStore } from 'pinia'
import { reactive } from 'vue'
import { useImLink } from '@/server/imLink'
import { useRuntimeStore } from '@/bridges/runtimeStore'
import { signedInAgentId } from '@/common/stores'

/** Runtime value: set once the process has sent its first work state. */
export const INIT_SET_WIRING_STATE = 'initSetWiringState'

export interface CsImState {
  CurrentWaitUserCount: number
  OfflineWaitUserCount: number
  /** 0 receiving, 1 not receiving; unset until the server says. */
  WiringState: number | undefined
}

export const useUserCsImStateStore = defineStore('userCsImState', () => {
  const link = useImLink()
  const runtime = useRuntimeStore()
  const state = reactive<CsImState>({ CurrentWaitUserCount: 0, OfflineWaitUserCount: 0, WiringState: undefined })

  link.emitter.on('recrivedPushCsImSystemData', (d) => {
    state.CurrentWaitUserCount = d?.CurrentWaitUserCount ?? 0
    state.OfflineWaitUserCount = d?.OfflineWaitUserCount ?? 0
  })
  link.emitterImCommonNotice.on('recrivedWiringStateChanged', (d) => {
    const cs = d?.CsUserId === undefined || d?.CsUserId === null ? '' : d.CsUserId.toString()
    if (cs !== '' && cs === signedInAgentId()) state.WiringState = d.State
  })

  // The first authentication of the process sets the agent receiving; the
  // runtime value outlives page reloads, so a reload sends nothing.
  async function firstWiringState(): Promise<void> {
    if (await runtime.isExist(INIT_SET_WIRING_STATE)) return
    await runtime.set(INIT_SET_WIRING_STATE, '1')
    link.wsSetWiringState({ State: 0 })
  }
  link.emitter.on('authSuccess', () => void firstWiringState().catch((e) => console.warn('initSetWiringState:', e)))

  return { state }
})
