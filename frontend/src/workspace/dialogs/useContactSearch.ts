// The contact search: each search takes a fresh token, and only the answer to
// the latest token is shown, so a slow answer to an older keyword never
// replaces newer results.
import { reactive, shallowRef } from 'vue'
import type { SearchUserHit } from '@/server/api/customer'
import { customerApi } from '@/server/api/customer'
import { newUuid } from '@/common/utils'

export const CONTACT_SEARCH_COUNT = 20

/** "idle": nothing searched yet; "empty": the server found no one. */
export type ContactSearchPhase = 'idle' | 'loading' | 'results' | 'empty' | 'failed'

export type SearchUsers = (keyword: string, count: number) => Promise<SearchUserHit[]>

const searchUsers: SearchUsers = (Keyword, Count) =>
  // A failed search shows nothing: no toast either.
  customerApi.SearchUser({ Keyword, Count }, { ErrorMessageMode: 'none' })

export function useContactSearch(count = CONTACT_SEARCH_COUNT, request: SearchUsers = searchUsers) {
  const state = reactive({ phase: 'idle' as ContactSearchPhase })
  const results = shallowRef<SearchUserHit[]>([])
  let token = ''

  async function search(keyword: string): Promise<void> {
    const mine = newUuid()
    token = mine
    results.value = []
    if (!keyword) {
      state.phase = 'idle'
      return
    }
    state.phase = 'loading'
    try {
      const found = await request(keyword, count)
      if (token !== mine) return
      results.value = Array.isArray(found) ? found : []
      state.phase = results.value.length ? 'results' : 'empty'
    } catch {
      if (token === mine) state.phase = 'failed'
    }
  }

  return { state, results, search }
}
