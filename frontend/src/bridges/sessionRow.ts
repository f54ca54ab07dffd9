// The host's session record as the session store's commands take and give it.

/** The host's session record (`user_session_store`), every key present. */
export interface SessionRow {
  Id: number
  UserId: string
  UserHeadUrl: string
  UserNick: string
  UserUserName: string
  RobotId: string
  RobotUserName: string
  RobotNick: string
  RobotRobotType: number
  RobotHeadUrl: string
  SessionOrder: number
  NewMsgType: number
  NewMsgContent: string
  NewMsgTime: number
  UpdateTime: number
  IsStar: boolean
  StarTime: number
  CsimRelpyTime: number
  NewMsgModelId: string
}

/** A stored `NewMsgTime` of exactly 10 digits is seconds: made milliseconds. */
export function newMsgTimeMs(t: number): number {
  return Number.isInteger(t) && t >= 1_000_000_000 && t <= 9_999_999_999 ? t * 1000 : t
}
