// A warning dialog whose confirm button sends its request once: the button is
// busy until the answer is in, and further clicks meanwhile do nothing.
import { pageServices } from '@/common/pageGlobals'

export interface ConfirmAction {
  content: string
  positiveText: string
  run: () => Promise<void>
}

export function confirmAction({ content, positiveText, run }: ConfirmAction): void {
  let sent = false
  const d = pageServices().$dialog.warning({
    title: '提示',
    content,
    showIcon: false,
    closable: false,
    maskClosable: false,
    positiveText,
    negativeText: '取消',
    style: { width: '350px' },
    onPositiveClick: async () => {
      if (sent) return false
      sent = true
      d.loading = true
      d.negativeButtonProps = { disabled: true }
      try {
        await run()
      } catch {
        // The HTTP client has shown its toast.
      }
      return true
    },
  })
}
