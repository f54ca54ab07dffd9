// A pane loads its first page when it is created (its tab was just shown) and
// page 1 again whenever its tab is chosen.
import { onBeforeUnmount, onMounted } from 'vue'
import type { ChatContext } from '@/workspace/chatContext'

export function usePaneTab(context: ChatContext, tabKey: string, reload: () => void): void {
  const onTab = (key: string) => {
    if (key === tabKey) reload()
  }
  onMounted(() => {
    context.emitter.on('changeTabPane', onTab)
    reload()
  })
  onBeforeUnmount(() => context.emitter.off('changeTabPane', onTab))
}
