// The details strip's data: fetched on every opening. Figures of another
// customer are never shown: they go when a load for someone else starts, so a
// slow or failed answer leaves the strip empty rather than wrong.
import { ref, shallowRef } from 'vue'
import type { UserDetailsInfo } from '@/server/api/customer'

export function useUserDetails(
  fetchDetails: (userId: string) => Promise<UserDetailsInfo>,
  selectedId: () => string | undefined,
) {
  const details = shallowRef<UserDetailsInfo | undefined>(undefined)
  const loading = ref(false)
  let asked = 0

  async function load(userId: string | undefined): Promise<void> {
    const ticket = ++asked
    if (!userId || String(details.value?.UserId ?? '') !== userId) details.value = undefined
    if (!userId) {
      loading.value = false
      return
    }
    loading.value = true
    try {
      const answer = await fetchDetails(userId)
      if (String(answer?.UserId ?? '') === selectedId()) details.value = answer
    } catch (e) {
      console.error('customer details:', e)
    } finally {
      if (ticket === asked) loading.value = false
    }
  }

  return { details, loading, load }
}
