// The frame of every card: the record layout in the chat-record window, the
// talk layout everywhere else; the content card is its body. Content cards
// name the frame through `frameOf` (`<component :is>`) rather than through a
// component of its own: a conversation draws hundreds of cards, and this
// choice needs no instance.
import type { Component } from 'vue'
import type { CardStyle } from './cardProps'
import CommonRecordChatCard from './CommonRecordChatCard.vue'
import CommonTalkChatCard from './CommonTalkChatCard.vue'

/** The frame component of a layout. */
export function frameOf(style: CardStyle): Component {
  return style === 'record' ? CommonRecordChatCard : CommonTalkChatCard
}
