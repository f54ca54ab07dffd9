// The frame of every card: the record layout in the chat-record window, the
// talk layout everywhere else; the content card is its body. A function, not
// a component of its own: a conversation draws hundreds of cards, and this
// choice needs no instance.
import { h, type FunctionalComponent } from 'vue'
import type { CardProps } from './cardProps'
import CommonRecordChatCard from './CommonRecordChatCard.vue'
import CommonTalkChatCard from './CommonTalkChatCard.vue'

const CommonChatCard: FunctionalComponent<CardProps> = (props, { slots }) =>
  h(props.cardStyle === 'record' ? CommonRecordChatCard : CommonTalkChatCard, props, slots)

export default CommonChatCard
