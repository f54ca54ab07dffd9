// The host's window manager (plugin "app_window_manager").
import { invoke, pluginCommand } from '@/shell'

const PLUGIN = 'app_window_manager'
const call = <T = unknown>(command: string, args?: Record<string, unknown>) =>
  invoke<T>(pluginCommand(PLUGIN, command), args)

/** What a port reply of 0 or less stands for. */
export const FALLBACK_HOST_PORT = 1420

export interface WindowManager {
  closeSplashscreen(): Promise<unknown>
  closeloginWindow(): Promise<unknown>
  createMainWin(): Promise<unknown>
  showWindow(): Promise<unknown>
  setWindowAttribute(label: string): Promise<unknown>
  getHostPort(): Promise<number>
  requestAttention(): Promise<unknown>
}

const manager: WindowManager = {
  closeSplashscreen: () => call('close_splashscreen'),
  closeloginWindow: () => call('close_login_window'),
  createMainWin: () => call('create_main_win'),
  showWindow: () => call('show_window'),
  setWindowAttribute: (label) => call('set_window_attribute', { label }),
  async getHostPort() {
    const port = Number(await call('get_host_port'))
    return Number.isFinite(port) && port > 0 ? port : FALLBACK_HOST_PORT
  },
  async requestAttention() {
    const reply = await call('request_attention')
    console.log('已经请求，提醒用户！' + (typeof reply === 'string' ? reply : JSON.stringify(reply)))
    return reply
  },
}

export function useWindowManager(): WindowManager {
  return manager
}
