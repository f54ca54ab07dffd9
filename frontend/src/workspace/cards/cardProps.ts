// The inputs every card takes.
import type { MsgRecord } from '@/conversation/msgRecord'
import type { MessageMenuKey } from '@/workspace/dialogs/dialogSlots'

/** The session's customer. */
export interface CardUser {
  Id?: string
  HeadUrl: string
  Nick: string
  UserName: string
}

export type CardStyle = 'talk' | 'record'
export type CardDirection = 'left' | 'right'

export interface CardProps {
  msgRecord: MsgRecord
  user?: CardUser
  direction: CardDirection
  cardStyle: CardStyle
  leftBgColor?: string
  rightBgColor?: string
  hiddenContextMenuKeys?: readonly MessageMenuKey[]
  /** Marked in red in texts (the chat-record window's search). */
  keyword?: string
}

/** What a frame draws of a card's inputs; the content card keeps the rest. */
export type FrameProps = Pick<CardProps, 'msgRecord' | 'user' | 'direction'>

export function directionOf(record: Pick<MsgRecord, 'IsRobotSend'>): CardDirection {
  return record.IsRobotSend ? 'right' : 'left'
}

/**
 * The inline style of a bubble given its own colour; none draws the style
 * sheet's colours of its side (so hundreds of bubbles carry no style of their own).
 */
export function bubbleStyle(props: Pick<CardProps, 'direction' | 'leftBgColor' | 'rightBgColor'>): { background: string } | undefined {
  const own = props.direction === 'right' ? props.rightBgColor : props.leftBgColor
  return own ? { background: own } : undefined
}
