// The host's in-memory runtime value store (plugin "app_runtime_store"): text
// values that outlive a page and are shared by every window of the process.
import { invoke, pluginCommand } from '@/shell'

const PLUGIN = 'app_runtime_store'

export interface RuntimeStore {
  set(key: string, value: string): Promise<unknown>
  /** Answers "" for a key that was never set. */
  get(key: string): Promise<string>
  isExist(key: string): Promise<boolean>
  remove(key: string): Promise<unknown>
  getAll(): Promise<Record<string, string>>
}

// Each call resolves with the host's reply or rejects with its error text.
const store: RuntimeStore = {
  set: (key, value) => invoke(pluginCommand(PLUGIN, 'set'), { key, value }),
  get: (key) => invoke<string>(pluginCommand(PLUGIN, 'get'), { key }),
  isExist: (key) => invoke<boolean>(pluginCommand(PLUGIN, 'is_exist'), { key }),
  remove: (key) => invoke(pluginCommand(PLUGIN, 'remove'), { key }),
  getAll: () => invoke<Record<string, string>>(pluginCommand(PLUGIN, 'get_all')),
}

export function useRuntimeStore(): RuntimeStore {
  return store
}
