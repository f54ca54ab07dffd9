// What the connection-status dialog shows, driven by the link's events.
import { reactive } from 'vue'
import type { Emitter } from 'mitt'
import type { ImLinkEvents } from '@/server/imLink'

/** Shown as the reason until the link names one. */
export const DEFAULT_STOP_REASON = '由于环境异常，请退出程序重新登录'
/** More failed attempts than this offer the way out. */
export const EXIT_OFFER_AFTER = 5

export interface ConnectionStatusState {
  visible: boolean
  count: number
  stopped: boolean
  reason: string
}

type LinkEmitter = Pick<Emitter<ImLinkEvents>, 'on' | 'off'>

/** Follows the link until the returned function is called. */
export function followConnection(emitter: LinkEmitter, state: ConnectionStatusState = reactive(initialState())) {
  const onClose = () => (state.visible = true)
  const onReconnection = (n: number) => (state.count = n)
  const onStop = (reason: string) => {
    state.stopped = true
    state.reason = reason || DEFAULT_STOP_REASON
  }
  const onAuth = () => (state.visible = false)
  emitter.on('close', onClose)
  emitter.on('reconnection', onReconnection)
  emitter.on('stopConnect', onStop)
  emitter.on('authSuccess', onAuth)
  const stop = () => {
    emitter.off('close', onClose)
    emitter.off('reconnection', onReconnection)
    emitter.off('stopConnect', onStop)
    emitter.off('authSuccess', onAuth)
  }
  return { state, stop }
}

export function initialState(): ConnectionStatusState {
  return { visible: false, count: 0, stopped: false, reason: DEFAULT_STOP_REASON }
}
