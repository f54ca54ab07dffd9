// Head images and names of the people a card shows: the customer, the robot
// and the agent who sent a message. Head images are web addresses (a CDN's),
// shown as they are; only a message's own files are server file ids.
import { DEFAULT_AVATAR, getUserHeadUrl, getUserNick } from '@/common/userHead'
import { useCsimUserStore } from '@/conversation/pageStores/csimUser'
import type { MsgRecord, MsgRobot } from '@/conversation/msgRecord'
import type { CardUser } from './cardProps'
import { robotTypeText } from './messageKinds'

export const FALLBACK_HEAD = DEFAULT_AVATAR

/** A picture address a card shows as it is: web addresses only, so a message cannot point the page at a local file. */
export function webImage(address?: string | null): string {
  return address && /^https?:\/\//i.test(address) ? address : ''
}

/** A head image address as the page may load it; the default avatar when there is none. */
export function headImage(address?: string | null): string {
  return webImage(address) || DEFAULT_AVATAR
}

export function customerHead(user?: CardUser): string {
  return headImage(getUserHeadUrl(user))
}

export function customerNick(user?: CardUser): string {
  return getUserNick(user)
}

export function robotHead(robot?: MsgRobot): string {
  return headImage(robot?.HeadUrl)
}

export interface CardAgent {
  avatar: string
  nick: string
  account: string
}

/** The agent of a message's `QdUserId`, when "csim-user" knows it (its avatar is already loadable). */
export function agentOf(qdUserId?: string): CardAgent | undefined {
  const agent = useCsimUserStore().getInfo(qdUserId)
  if (!agent) return undefined
  return { avatar: agent.Avatar || DEFAULT_AVATAR, nick: agent.Nick, account: agent.Id }
}

/** The person of the chip under a conversation's message, and of its hover card. */
export interface ChipPerson {
  head: string
  nick: string
  account: string
  /** The robot's network; none for an agent. */
  networkType?: number
  /** "类型：" line of a robot. */
  typeText?: string
  /** Heading of the hover card. */
  title?: string
}

/** The robot that carried a customer's message, or the agent who sent an own one (none when "csim-user" does not know him). */
export function chipPerson(record: Pick<MsgRecord, 'IsRobotSend' | 'Robot' | 'QdUserId'>): ChipPerson | undefined {
  if (record.IsRobotSend) {
    const agent = agentOf(record.QdUserId)
    return agent && { head: agent.avatar, nick: agent.nick, account: agent.account, title: '客服信息：' }
  }
  const robot = record.Robot
  return {
    head: robotHead(robot),
    nick: robot.Nick,
    account: robot.Username,
    networkType: robot.RobotType,
    typeText: robotTypeText(robot.RobotType),
  }
}

/** An img error handler: falls back to the default avatar once. */
export function onHeadError(e: Event): void {
  const img = e.target as HTMLImageElement
  if (img.src !== FALLBACK_HEAD) img.src = FALLBACK_HEAD
}
