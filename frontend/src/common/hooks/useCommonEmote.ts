import { bqList, getEmote } from '@/common/emote/emotes'

export function useCommonEmote() {
  return { bqList, get: getEmote }
}
