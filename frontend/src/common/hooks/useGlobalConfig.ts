// The agent's settings in "globalConfig.json" of the per-agent folder, one
// object shared by the whole page and loaded once per page.
import { reactive, toRaw } from 'vue'
import { copyFile, exists, readTextFile, writeTextFile } from '@/shell/fs'
import { agentFile } from '@/common/agentFolder'

export interface GlobalConfig {
  /** Play a sound for new messages. */
  isMessageRemind: boolean
  /** Play "custom.wav" instead of the built-in sound. */
  isCustomMessageRemind: boolean
  /** Name of the file the agent chose as the custom sound, for display. */
  customMessageRemindName: string
}

/** What `vorlan|get_file_info` answers about a file. */
export interface FileBasisInfo {
  fileName: string
  fileSize: number
  extendName: string
  isExist: boolean
}

export const GLOBAL_CONFIG_FILE = 'globalConfig.json'
export const CUSTOM_SOUND_FILE = 'custom.wav'

export function defaultGlobalConfig(): GlobalConfig {
  return { isMessageRemind: true, isCustomMessageRemind: false, customMessageRemindName: '' }
}

export const globalConfig = reactive<GlobalConfig>(defaultGlobalConfig())

let loading: Promise<void> | undefined

async function load(): Promise<void> {
  const path = await agentFile(GLOBAL_CONFIG_FILE)
  if (!(await exists(path))) {
    await writeTextFile(path, JSON.stringify(toRaw(globalConfig)))
    return
  }
  const parsed: unknown = JSON.parse(await readTextFile(path))
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new Error(`${GLOBAL_CONFIG_FILE} does not hold a JSON object`)
  }
  // The file's object replaces the page's as a whole.
  for (const k of Object.keys(globalConfig)) delete (globalConfig as Record<string, unknown>)[k]
  Object.assign(globalConfig, parsed)
}

/** Loads the file once per page; a failed load keeps the defaults and may be tried again. */
export function loadGlobalConfig(): Promise<void> {
  if (!loading) {
    const p = load()
    loading = p
    p.catch((e) => {
      console.error(`${GLOBAL_CONFIG_FILE} not loaded:`, e instanceof Error ? e.message : e)
      if (loading === p) loading = undefined
    })
  }
  return loading
}

export async function updateConfig(): Promise<void> {
  await loading?.catch(() => undefined)
  await writeTextFile(await agentFile(GLOBAL_CONFIG_FILE), JSON.stringify(toRaw(globalConfig)))
}

export async function changeMessageRemind(): Promise<void> {
  globalConfig.isMessageRemind = !globalConfig.isMessageRemind
  await updateConfig()
}

export async function setRemind(flag: boolean): Promise<void> {
  globalConfig.isMessageRemind = flag
  await updateConfig()
}

/** Adopts the file at `path` as the agent's own sound. */
export async function setMessageRemind(path: string, info: FileBasisInfo): Promise<void> {
  globalConfig.isCustomMessageRemind = true
  globalConfig.customMessageRemindName = info.fileName
  await copyFile(path, await agentFile(CUSTOM_SOUND_FILE))
  await updateConfig()
  const { reset } = await import('./useMessageRemind')
  await reset()
}

export function useGlobalConfig() {
  loadGlobalConfig().catch(() => undefined)
  return { globalConfig, updateConfig, changeMessageRemind, setMessageRemind, setRemind }
}

// Loaded with the page's hook modules, after sign-in.
loadGlobalConfig().catch(() => undefined)
