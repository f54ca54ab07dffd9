// The contact search: each search takes a fresh token, and only the answer to
// the latest token is shown, so a slow answer to an older keyword never
// replaces newer results.
import { reactive, shallowRef } from 'vue'
import type { SearchUserHit } from '@/server/api/customer'
import { customerApi } from '@/server/api/customer'
import { newUuid } from '@/common/utils'
import type { ChatSession } from '@/conversation/chatSession'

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

export interface JoinChatPorts {
  createSession(userId: string): Promise<ChatSession | undefined>
  selectSession(session: ChatSession): void
  joined?(): void
  toastError(text: string): void
}

export const JOIN_FAILED = '加入聊天失败：'

/**
 * "加入聊天": opens the customer's session, once at a time per customer. A
 * server failure has shown its toast already (the store answers none); a
 * failure to store the session is shown here.
 */
export function useJoinChat(ports: JoinChatPorts) {
  const joining = reactive(new Set<string>())

  async function join(hit: SearchUserHit): Promise<void> {
    const id = String(hit.User.Id)
    if (joining.has(id)) return
    joining.add(id)
    try {
      const session = await ports.createSession(id)
      if (session) {
        ports.selectSession(session)
        ports.joined?.()
      }
    } catch (e) {
      console.error('join chat:', e)
      ports.toastError(JOIN_FAILED + (e instanceof Error ? e.message : String(e)))
    } finally {
      joining.delete(id)
    }
  }

  return { joining, join }
}
