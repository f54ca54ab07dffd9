// The new-message sound: the built-in chime, or the agent's own "custom.wav".
import builtInSound from '@/assets/message.wav'
import { convertFileSrc } from '@/shell/asset'
import { useWindowManager } from '@/bridges/windowManager'
import { agentFile } from '@/common/agentFolder'
import { CUSTOM_SOUND_FILE, globalConfig } from './useGlobalConfig'

/** The address of "custom.wav" once asked for; a replaced file gets a new one. */
let customUrl: string | undefined
let playing: HTMLAudioElement | undefined

async function customSoundUrl(): Promise<string> {
  return convertFileSrc(await agentFile(CUSTOM_SOUND_FILE))
}

// A player holds an output stream of the web view's audio service, and with
// it the sound device, as long as it is open; so each sound gets a player of
// its own and lets go of it once played (the file stays in the web view's
// cache).
function start(url: string): void {
  if (playing && !playing.paused && !playing.ended) return
  const audio = new Audio(url)
  playing = audio
  const release = () => {
    if (playing === audio) playing = undefined
    audio.removeAttribute('src')
    audio.load()
  }
  audio.addEventListener('ended', release, { once: true })
  audio.addEventListener('error', release, { once: true })
  audio.play().catch((e) => {
    release()
    console.warn('message sound not played:', e instanceof Error ? e.message : e)
  })
}

export async function play(): Promise<void> {
  useWindowManager()
    .requestAttention()
    .catch((e) => console.warn('request_attention failed:', e))
  if (!globalConfig.isMessageRemind) return
  if (globalConfig.isCustomMessageRemind) start((customUrl ??= await customSoundUrl()))
  else start(builtInSound)
}

/** A replaced "custom.wav" must not come from the web view's cache. */
export async function reset(): Promise<void> {
  customUrl = (await customSoundUrl()) + '?t=' + Date.now()
}

export function useMessageRemind() {
  return { play, reset }
}
