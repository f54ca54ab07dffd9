// Files dropped on a window whose shell file-drop handler is on arrive as the
// shell's file-drop event; the page passes their paths on as "windowFileDrop".
import { windowLabel } from '@/shell'
import { FILE_DROP, listen } from '@/shell/event'
import { globalEvent, type PageEventName } from './useGlobalEvent'

export const WINDOW_FILE_DROP = 'windowFileDrop' satisfies PageEventName

export async function __initializeModule(): Promise<void> {
  await listen<unknown>(
    FILE_DROP,
    (e) => {
      console.log('file drop', e)
      const paths = Array.isArray(e.payload) ? e.payload.filter((p): p is string => typeof p === 'string') : []
      if (paths.length > 0) globalEvent.emit(WINDOW_FILE_DROP, paths)
    },
    { source: windowLabel() },
  )
}
