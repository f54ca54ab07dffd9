// The store "csim-user": every agent of the service, for names and head images.
import { defineStore } from 'pinia'
import { computed, shallowRef } from 'vue'
import { userInfoApi } from '@/server/api/userInfo'
import { useImLink } from '@/server/imLink'
import { resourceUrl } from '@/common/resourceUrl'

export interface CsimUser {
  Id: string
  /** A loadable address. */
  Avatar: string
  Nick: string
}

export const useCsimUserStore = defineStore('csim-user', () => {
  const users = shallowRef<CsimUser[]>([])
  let request = 0
  // Every card of a conversation asks for its agent: one look-up each, not a search of the list.
  const byId = computed(() => {
    const m = new Map<string, CsimUser>()
    for (const u of users.value) if (!m.has(u.Id)) m.set(u.Id, u)
    return m
  })

  /** A failed load keeps the list held; an answer overtaken by a later load is dropped. */
  async function load(): Promise<void> {
    const mine = ++request
    try {
      const answer = await userInfoApi.GetAllUsers()
      if (mine !== request || !Array.isArray(answer)) return
      users.value = answer.map((u) => ({ Id: String(u?.Id ?? ''), Avatar: resourceUrl(u?.Avatar), Nick: String(u?.Nick ?? '') }))
    } catch {
      // The HTTP layer has shown its toast.
    }
  }

  /** None for "0" or no id, even when an agent has the id "0". */
  function getInfo(id?: string | number | null): CsimUser | undefined {
    const key = id === undefined || id === null ? '' : String(id)
    if (key === '' || key === '0') return undefined
    return byId.value.get(key)
  }

  useImLink().emitter.on('recrivedCsImUserChange', () => void load())
  const loaded = load()
  return { users, getInfo, load, loaded }
})
