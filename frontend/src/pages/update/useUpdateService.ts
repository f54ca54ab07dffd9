// The update check and its dialog, for the sign-in view and the main view:
//   useUpdateService().check(650)        opens the dialog 650 px wide
//   useUpdateService().check(350, onClose, 90)
import { h } from 'vue'
import { pageServices } from '@/common/pageGlobals'
import { getUpdateManifest } from './updateManifest'
import { isServiceVersion } from './updateInfo'
import UpdateApp from './UpdateApp.vue'

/**
 * Opens the update dialog: no title, icon, close button or default buttons,
 * not closed by a click beside it. Closing from its content destroys it, then
 * calls `onClose`. `notesHeight` caps the notes' height (default 420 px).
 */
function check(width: number, onClose?: () => void, notesHeight?: number): void {
  const { $dialog } = pageServices()
  const dialog = $dialog.create({
    showIcon: false,
    closable: false,
    maskClosable: false,
    closeOnEsc: false,
    autoFocus: false,
    style: { width: `${width}px` },
    content: () =>
      h(UpdateApp, {
        bodyMaxheight: notesHeight,
        onClose: () => {
          dialog.destroy()
          onClose?.()
        },
      }),
  })
}

export function useUpdateService() {
  return { getUpdateManifest, isServiceVersion, check }
}
