// The new-message sound: the built-in chime, or the agent's own "custom.wav".
import builtInSound from '@/assets/message.wav'
import { convertFileSrc } from '@/shell/asset'
import { useWindowManager } from '@/bridges/windowManager'
import { agentFile } from '@/common/agentFolder'
import { CUSTOM_SOUND_FILE, globalConfig } from './useGlobalConfig'

let builtIn: HTMLAudioElement | undefined
let custom: HTMLAudioElement | undefined

async function customSoundUrl(): Promise<string> {
  return convertFileSrc(await agentFile(CUSTOM_SOUND_FILE))
}

function start(audio: HTMLAudioElement): void {
  if (!audio.paused && !audio.ended) return
  audio.play().catch((e) => console.warn('message sound not played:', e instanceof Error ? e.message : e))
}

export async function play(): Promise<void> {
  useWindowManager()
    .requestAttention()
    .catch((e) => console.warn('request_attention failed:', e))
  if (!globalConfig.isMessageRemind) return
  if (globalConfig.isCustomMessageRemind) {
    if (!custom) custom = new Audio(await customSoundUrl())
    start(custom)
  } else {
    if (!builtIn) builtIn = new Audio(builtInSound)
    start(builtIn)
  }
}

/** A replaced "custom.wav" must not come from the web view's cache. */
export async function reset(): Promise<void> {
  custom = new Audio((await customSoundUrl()) + '?t=' + Date.now())
}

export function useMessageRemind() {
  return { play, reset }
}
