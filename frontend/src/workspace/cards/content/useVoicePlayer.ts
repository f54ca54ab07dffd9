// One voice clip at a time: starting a clip raises "playChatAudio" with its
// record id, and every other player stops and goes back to its start. The
// audio element is made on the first click, so a long list loads no sound.
import { onBeforeUnmount, ref } from 'vue'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import { resourceUrl } from '@/common/resourceUrl'
import { remainingSeconds } from './mediaBox'

export function useVoicePlayer(recordId: () => string, voicePath: () => string | undefined, knownLength: () => number) {
  const playing = ref(false)
  const position = ref(0)
  const duration = ref(0)
  let audio: HTMLAudioElement | undefined

  const length = () => (knownLength() > 0 ? knownLength() : duration.value)

  function stop(): void {
    if (!audio) return
    audio.pause()
    audio.currentTime = 0
    position.value = 0
    playing.value = false
  }

  function element(): HTMLAudioElement {
    if (audio) return audio
    const a = new Audio()
    a.preload = 'auto'
    a.addEventListener('loadedmetadata', () => (duration.value = Number.isFinite(a.duration) ? a.duration : 0))
    a.addEventListener('timeupdate', () => (position.value = a.currentTime))
    a.addEventListener('ended', stop)
    a.addEventListener('error', stop)
    audio = a
    return a
  }

  function toggle(): void {
    if (playing.value) {
      stop()
      return
    }
    const src = resourceUrl(voicePath())
    if (!src) return
    const a = element()
    if (a.src !== src) a.src = src
    a.currentTime = 0
    playing.value = true
    globalEvent.emit('playChatAudio', recordId())
    a.play().catch((e) => {
      console.error('voice clip:', e)
      stop()
    })
  }

  const onOther = (id: string) => {
    if (id !== recordId()) stop()
  }
  globalEvent.on('playChatAudio', onOther)
  onBeforeUnmount(() => {
    globalEvent.off('playChatAudio', onOther)
    stop()
    if (audio) audio.src = ''
  })

  return {
    playing,
    toggle,
    length,
    remaining: () => remainingSeconds(length(), position.value),
  }
}
