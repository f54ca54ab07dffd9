// One chat-record window per customer: asking again focuses the open one.
import { ShellWindow } from '@/shell/window'
import { WINDOW_DESTROYED } from '@/shell/event'
import { useWindowManager } from '@/bridges/windowManager'
import type { ChatSession } from '@/conversation/chatSession'

export const chatRecordLabel = (userId: string) => 'chatRecord-' + userId

export function chatRecordWindowOptions(port: number, session: Pick<ChatSession, 'UserId' | 'User'>) {
  return {
    url: `http://localhost:${port}/#/chatRecord?userId=${session.UserId}`,
    title: (session.User.Nick ?? '') + ' - 聊天记录',
    width: 550,
    height: 680,
    focus: true,
    center: true,
    fullscreen: false,
    transparent: false,
    decorations: false,
  }
}

export function useChatRecordWindows() {
  const opened = new Map<string, ShellWindow>()
  const opening = new Set<string>()

  async function open(session: ChatSession | undefined): Promise<void> {
    if (!session) return
    const label = chatRecordLabel(session.UserId)
    if (opening.has(label)) return
    opening.add(label)
    try {
      const known = opened.get(label)
      if (known && (await ShellWindow.getByLabel(label))) {
        await known.show()
        await known.setFocus()
        return
      }
      opened.delete(label)
      const windows = useWindowManager()
      const port = await windows.getHostPort()
      const win = await ShellWindow.create(label, chatRecordWindowOptions(port, session))
      opened.set(label, win)
      await win.once(WINDOW_DESTROYED, () => {
        if (opened.get(label) === win) opened.delete(label)
      })
      await windows.setWindowAttribute(label)
    } catch (e) {
      console.error('chat-record window:', e)
    } finally {
      opening.delete(label)
    }
  }

  return { open }
}
