// Paging and loading of one customer pane. A load empties the rows first; its
// answer is used only when it is the newest load and its customer is still
// the selected one, so a slow page never lands in another customer's pane.
import { reactive, shallowRef } from 'vue'

export const PANE_PAGE_SIZE = 20

export interface PaneSessionInputs {
  getCurrentSession: () => { UserId: string } | undefined | null
  isCurrentSession: (userId: string) => boolean
}

export interface PanePage<Row> {
  rows: Row[]
  /** Absent: keep the pane's page count. */
  pageCount?: number
  totalNumber?: number
}

export function usePaneLoader<Row>(
  inputs: PaneSessionInputs,
  fetchPage: (page: number, userId: string) => Promise<PanePage<Row>>,
) {
  const state = reactive({ page: 1, pageCount: 1, totalNumber: 0, loading: false })
  // Rows are server records shown as they are: no deep reactivity needed.
  const rows = shallowRef<Row[]>([])
  let latest = 0

  async function load(page: number = state.page): Promise<void> {
    const ticket = ++latest
    const userId = inputs.getCurrentSession()?.UserId ?? ''
    state.page = Math.max(1, page)
    rows.value = []
    state.loading = true
    try {
      const answer = await fetchPage(state.page, userId)
      if (ticket !== latest || !inputs.isCurrentSession(userId)) return
      rows.value = answer.rows
      if (answer.pageCount !== undefined) state.pageCount = answer.pageCount
      if (answer.totalNumber !== undefined) state.totalNumber = answer.totalNumber
    } catch {
      // The HTTP client has shown its toast; the pane stays empty.
    } finally {
      if (ticket === latest) state.loading = false
    }
  }

  return { state, rows, load }
}
