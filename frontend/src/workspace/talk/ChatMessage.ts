// One record of the conversation, drawn by the card of its type. A function,
// not a component of its own: the list draws up to 500 records, and choosing
// the card needs no instance.
import { h, type FunctionalComponent } from 'vue'
import type { MsgRecord } from '@/conversation/msgRecord'
import { cardFor, directionOf, type CardUser } from '@/workspace/cards'

const ChatMessage: FunctionalComponent<{ source: MsgRecord; sessionInfo?: CardUser }> = (props) =>
  h(cardFor(props.source.MsgType, 'talk'), {
    msgRecord: props.source,
    user: props.sessionInfo,
    direction: directionOf(props.source),
    cardStyle: 'talk',
  })
ChatMessage.props = ['source', 'sessionInfo']

export default ChatMessage
