// Windows for the pages (shell:window).
import { invoke, shellCommand, windowLabel } from './index'
import type { ShellEventHandler, UnlistenFn } from './index'
import { listen, once } from './event'

const op = (name: string) => shellCommand('window', name)

export interface WindowOptions {
  /** A page inside the app ("#/chatRecord?userId=1") or an address of the app's own origin. */
  url?: string
  title?: string
  width?: number
  height?: number
  x?: number
  y?: number
  center?: boolean
  focus?: boolean
  visible?: boolean
  decorations?: boolean
  transparent?: boolean
  resizable?: boolean
  fullscreen?: boolean
  maximized?: boolean
  alwaysOnTop?: boolean
  skipTaskbar?: boolean
  fileDropEnabled?: boolean
}

/** A window by label. Operations on a closed window reject with "window not found: <label>". */
export class ShellWindow {
  constructor(readonly label: string) {}

  /** Creates the window; rejects when the label is taken or the options are refused. */
  static async create(label: string, options: WindowOptions = {}): Promise<ShellWindow> {
    await invoke(op('create'), { label, ...options })
    return new ShellWindow(label)
  }

  /** The open window of that label, or null. */
  static async getByLabel(label: string): Promise<ShellWindow | null> {
    const found = await invoke<string | null>(op('get'), { label })
    return found === null ? null : new ShellWindow(found)
  }

  static async labels(): Promise<string[]> {
    return invoke<string[]>(op('labels'))
  }

  /** Events raised by this window (its "created"/"destroyed", file drops, its page's emits). */
  listen<T = unknown>(event: string, handler: ShellEventHandler<T>): Promise<UnlistenFn> {
    return listen<T>(event, handler, { source: this.label })
  }
  once<T = unknown>(event: string, handler: ShellEventHandler<T>): Promise<UnlistenFn> {
    return once<T>(event, handler, { source: this.label })
  }

  async show(): Promise<void> {
    await invoke(op('show'), { label: this.label })
  }
  async hide(): Promise<void> {
    await invoke(op('hide'), { label: this.label })
  }
  async setFocus(): Promise<void> {
    await invoke(op('focus'), { label: this.label })
  }
  isVisible(): Promise<boolean> {
    return invoke<boolean>(op('is_visible'), { label: this.label })
  }
}

/** The window this page runs in: it may also close, minimise, maximise and move itself. */
export class CurrentWindow extends ShellWindow {
  async close(): Promise<void> {
    await invoke(op('close'))
  }
  async minimize(): Promise<void> {
    await invoke(op('minimize'))
  }
  async toggleMaximize(): Promise<void> {
    await invoke(op('toggle_maximize'))
  }
  isMaximized(): Promise<boolean> {
    return invoke<boolean>(op('is_maximized'))
  }
  /** Call from a mousedown: the window follows the pointer until the button is released. */
  async startDragging(): Promise<void> {
    await invoke(op('start_dragging'))
  }
}

export function currentWindow(): CurrentWindow {
  return new CurrentWindow(windowLabel())
}
