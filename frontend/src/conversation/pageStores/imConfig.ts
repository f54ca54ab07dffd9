// The store "im-config": the server's customer-service settings.
import { defineStore } from 'pinia'
import { reactive } from 'vue'
import { systemConfigApi } from '@/server/api/systemConfig'
import { NoticeCommand, useImLink } from '@/server/imLink'

export const useImConfigStore = defineStore('im-config', () => {
  const state = reactive({ isChatDetailed: true })
  let request = 0

  /** A failed load changes nothing. */
  async function load(): Promise<void> {
    const mine = ++request
    try {
      const answer = await systemConfigApi.GetConfig()
      if (mine !== request || !answer) return
      state.isChatDetailed = answer.IsChatDetailed
    } catch {
      // The HTTP layer has shown its toast.
    }
  }

  useImLink().emitter.on('recrivedCommonNotice', (n) => {
    if (n?.CommandId === NoticeCommand.ImSystemConfigChanged) void load()
  })
  const loaded = load()
  return { state, load, loaded }
})
