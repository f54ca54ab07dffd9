// Leaving the workspace: either at once, or after the server has handed the
// agent's unfinished customers to colleagues. The hand-over has no time limit;
// until its notice comes the agent can only cancel, and a notice that comes
// after a cancel still ends the program (the customers are gone by then).
import { reactive } from 'vue'
import type { ImLink } from '@/server/imLink'
import { exit as shellExit } from '@/shell/process'
import { newUuid } from '@/common/utils'

export const EXIT_REASON = '主动退出'

export interface ExitDeps {
  link: Pick<ImLink, 'emitterImCommonNotice' | 'wsTransferUserSession'>
  exit: (code: number) => Promise<void>
  newRequestId: () => string
}

export function useExitWithTransfer(deps: Partial<ExitDeps> & Pick<ExitDeps, 'link'>) {
  const exit = deps.exit ?? shellExit
  const newRequestId = deps.newRequestId ?? newUuid
  const state = reactive({ visible: false, transfer: true, busy: false })
  // Every hand-over asked for in this page; any of them ends the program.
  const pending = new Set<string>()

  const end = () => exit(0).catch((e) => console.error('exit failed:', e))

  const onTransferred = (data: { RequestId: string }) => {
    if (!pending.has(data.RequestId)) return
    pending.clear()
    state.visible = false
    void end()
  }

  function open(): void {
    state.transfer = true
    state.busy = false
    state.visible = true
  }

  function cancel(): void {
    state.visible = false
  }

  function confirm(): void {
    if (state.busy) return
    if (!state.transfer) {
      void end()
      return
    }
    const requestId = newRequestId()
    pending.add(requestId)
    state.busy = true
    // A send that fails leaves the button busy: the agent may cancel and leave without the hand-over.
    if (!deps.link.wsTransferUserSession({ Reason: EXIT_REASON, RequestId: requestId })) {
      console.warn('hand-over request not sent')
    }
  }

  deps.link.emitterImCommonNotice.on('recrivedActiveTransferUser', onTransferred)
  const dispose = () => deps.link.emitterImCommonNotice.off('recrivedActiveTransferUser', onTransferred)

  return { state, open, cancel, confirm, dispose }
}
