// What the fast-reply panel's menus and double click do. Nothing here changes
// the shown list: the server's change notices make "fastreply" reload, except
// a drag, whose new orders are applied at once.
import { h } from 'vue'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import { pageServices } from '@/common/pageGlobals'
import { useSessionStore } from '@/conversation/sessionStore'
import { useFastReplyStore, type ReplyItem, type ReplyMenu } from '@/conversation/pageStores/fastReply'
import { fastReplyApi } from '@/server/api/fastReply'
import { renumberAfterMove, type Ordered } from './replyOrder'

export const NO_SESSION_TEXT = '请先选择会话'
/** The red of warnings' texts in the fast-reply tools. */
export const DANGER = '#d03050'

function confirmDelete(content: () => ReturnType<typeof h>, run: () => Promise<unknown>): void {
  let sent = false
  pageServices().$dialog.warning({
    title: '提示',
    content,
    showIcon: false,
    positiveText: '删除',
    negativeText: '取消',
    positiveButtonProps: { type: 'error' },
    onPositiveClick: async () => {
      if (sent) return false
      sent = true
      await run().catch(() => undefined) // the HTTP client has shown its toast
      return true
    },
  })
}

export function useFastReplyActions() {
  const sessions = useSessionStore()
  const store = useFastReplyStore()

  function withSession(run: () => void): void {
    if (!sessions.currentSelectSession) {
      pageServices().$message.error(NO_SESSION_TEXT)
      return
    }
    run()
  }

  return {
    /** Double click: insert and count a use. */
    insertCounted: (item: ReplyItem) =>
      withSession(() => {
        globalEvent.emit('fastReplyInsert', item)
        void store.setOftenFastCumulation(item.Id)
      }),
    insert: (item: ReplyItem) => withSession(() => globalEvent.emit('fastReplyInsert', item)),
    send: (item: ReplyItem) =>
      withSession(() => {
        globalEvent.emit('fastReplySend', item)
        void store.setOftenFastCumulation(item.Id)
      }),
    removeReply: (item: ReplyItem) =>
      confirmDelete(
        () => h('span', { style: { color: DANGER } }, '是否删除此条回复语？'),
        () => fastReplyApi.RemoveReply(item.Id),
      ),
    removeMenu: (menu: ReplyMenu) =>
      confirmDelete(
        () => h('div', ['是否删除此分组? ', h('br'), h('span', { style: { color: DANGER } }, '注意：下面的快捷回复也会全部删除')]),
        () => fastReplyApi.RemoveMenu(menu.Id),
      ),
    /** A drag ended: the dragged list numbered from 0, applied at once and sent. */
    reorder(list: readonly Ordered[], from: number, to: number): void {
      const orders = renumberAfterMove(list, from, to)
      store.setOrders(orders)
      fastReplyApi.SetOrders({ Items: orders }).catch(() => undefined)
    },
  }
}
