// The two page stores every view may use.
import { defineStore } from 'pinia'
import { shallowRef } from 'vue'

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
