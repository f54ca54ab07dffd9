// Whether an update exists, for badges: checked when the monitor starts and
// again after every authentication of the WebSocket link. Failures leave the
// flag as it was.
//   const { isUpdate, startMonitor } = useUpdateMonitor()
//   startMonitor()                // the main view: shows its badge from isUpdate
//   startMonitor(() => showBadge()) // the sign-in view
import { ref } from 'vue'
import { checkUpdate } from '@/shell/updater'
import { whenPageLink } from '@/server/pageLink'

/** One flag per page. */
const isUpdate = ref(false)

function startMonitor(callback?: () => void): void {
  const run = () =>
    checkUpdate().then(
      (found) => {
        isUpdate.value = found.available
        if (found.available) callback?.()
      },
      (e) => console.warn('update check failed:', e),
    )
  void run()
  // Only a page with a link (the main view) authenticates; the sign-in page
  // has none and does not load one for this.
  whenPageLink((link) => link.emitter.on('authSuccess', run))
}

export function useUpdateMonitor() {
  return { isUpdate, startMonitor }
}
