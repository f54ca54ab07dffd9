// One record of the conversation, drawn by the card of its type. Functions
// the list's template calls, not a component of their own: the list draws up
// to 500 records, and choosing the card needs no instance.
import type { Component } from 'vue'
import type { MsgRecord } from '@/conversation/msgRecord'
import { cardFor, directionOf, type CardProps, type CardUser } from '@/workspace/cards'

/** The card that draws `source`. */
export function chatMessageCard(source: MsgRecord): Component {
  return cardFor(source.MsgType, 'talk')
}

/** The inputs of that card for the session's customer `sessionInfo`. */
export function chatMessageProps(source: MsgRecord, sessionInfo?: CardUser): CardProps {
  return { msgRecord: source, user: sessionInfo, direction: directionOf(source), cardStyle: 'talk' }
}
