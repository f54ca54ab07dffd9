// Which content card draws a message type.
import type { Component } from 'vue'
import type { CardStyle } from './cardProps'
import CardMessageChatCard from './content/CardMessageChatCard.vue'
import CustomEmojiChatCard from './content/CustomEmojiChatCard.vue'
import ImageChatCard from './content/ImageChatCard.vue'
import LinkChatCard from './content/LinkChatCard.vue'
import MiniProgramChatCard from './content/MiniProgramChatCard.vue'
import OriginalTextChatCard from './content/OriginalTextChatCard.vue'
import TextChatCard from './content/TextChatCard.vue'
import UnknownChatCard from './content/UnknownChatCard.vue'
import VideoChatCard from './content/VideoChatCard.vue'
import VoiceChatCard from './content/VoiceChatCard.vue'

const BY_TYPE: Readonly<Record<number, Component>> = {
  1: TextChatCard,
  2: ImageChatCard,
  3: VideoChatCard,
  4: LinkChatCard,
  5: MiniProgramChatCard,
  6: VoiceChatCard,
  7: CustomEmojiChatCard,
  8: CardMessageChatCard,
}

/** The content card of a type; texts in the record layout go without a bubble. */
export function cardFor(msgType: number, style: CardStyle): Component {
  if (msgType === 1 && style === 'record') return OriginalTextChatCard
  return BY_TYPE[msgType] ?? UnknownChatCard
}
