// The two page stores every view may use.
import { defineStore } from 'pinia'
import { shallowRef } from 'vue'
import { getStorage } from './pageStorage'

export const useAppStore = defineStore('app', () => ({}))

/** The sign-in result, as the server answered it. */
export type LoginInfo = Record<string, unknown>

export const useUserStore = defineStore('user', () => {
  const currentLoginInfo = shallowRef<LoginInfo | undefined>(undefined)
  function setLoginInfo(info: LoginInfo | undefined): void {
    currentLoginInfo.value = info
  }
  return { currentLoginInfo, setLoginInfo }
})

/** The signed-in agent's user id as decimal text: the sign-in result's, else this window's client id; "" before. */
export function signedInAgentId(): string {
  const info = useUserStore().currentLoginInfo as { UserId?: unknown } | undefined
  const id = info?.UserId ?? getStorage<unknown>('currentClientId')
  return id === undefined || id === null ? '' : String(id)
}
