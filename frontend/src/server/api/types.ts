// Records the server answers with, as far as the pages read them. Dates in a
// successful answer arrive as Date when the client converts them (the
// default), otherwise as the server's text.

export type DateValue = Date | string

export interface ServerUser {
  /** The customer id. */
  Id: number
  HeadUrl: string
  Nick: string
  UserName: string
}

export interface ServerRobot {
  Id: number
  Username: string
  Nick: string
  /** 0 WeChat, 1 WeCom, 2 QQ. */
  RobotType: number
  HeadUrl: string
}

export interface ServerNewMessage {
  Message: string
  SendTime: DateValue
  MsgType: number
  ModelId: string | number
}

export interface ServerSession {
  User?: ServerUser
  Robot?: ServerRobot
  /** Sort key. */
  Order: number
  NewMessage?: ServerNewMessage
  CsUserId: number | string
  UnreadCount: number
}

export interface ServerQuote {
  UserNick: string
  Message: string
}

export interface MessageRecord {
  Id: string
  QdUserId: number | string
  UserId: string
  Robot?: ServerRobot
  MsgId: string
  MsgType: number
  Message: string
  AnalysisMessage: string
  IsRobotSend: boolean
  Other: string
  SendDateTime: DateValue
  Order: number
  IsRevoke: boolean
  CreateTime: DateValue
  Sequence: number
  /** The quoted message, as the history records spell it. */
  Qoute?: ServerQuote | null
  Quote?: ServerQuote | null
}

/** Answer of the actions that report an outcome of their own. */
export interface OkAnswer {
  IsOK: boolean
  Message: string
}

export interface PagedAnswer<T> {
  Datas: T[]
  PageNumber: number
  TotalNumber: number
}
