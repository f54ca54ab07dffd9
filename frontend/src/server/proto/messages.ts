// TypeScript forms of the messages in im.proto. Received messages come with
// every field (defaults filled in, 64-bit values as Long); sent messages
// may leave fields out, and take 64-bit values as Long, digits or numbers.
import type { Int64, Int64Like } from './schema'

// ---- sent by the client ----------------------------------------------------

export interface InitializeConnectionVerifyData {
  Token?: string
  DeviceType?: number
}

export interface ServerPackSendTextQuoteModel {
  MsgId?: string
  UserName?: string
  UserNick?: string
  Content?: string
  MsgRecordId?: Int64Like
  UserId?: Int64Like
}

export interface ServerPackSendTextModel {
  /** The send's trace id. */
  Id?: string
  Content?: string
  UserId?: Int64Like
  RobotId?: Int64Like
  RobotType?: number
  RobotUserName?: string
  UserName?: string
  Quote?: ServerPackSendTextQuoteModel | null
}

export interface ServerPackSendAssetsModel {
  Id?: string
  Content?: string
  UserId?: Int64Like
  RobotId?: Int64Like
  RobotType?: number
  RobotUserName?: string
  UserName?: string
  /** 1 image, 2 video. */
  ResourcesType?: number
}

export interface ServerPackSkipSeesionModel {
  UserId?: Int64Like
}

export interface ServerPackRenokeMessageModel {
  UserId?: Int64Like
  RobotId?: Int64Like
  MsgRecordId?: Int64Like
  MsgId?: string
  RequestId?: string
}

export interface ServerPackRemoveUserSessionModel {
  UserId?: Int64Like
  RequestId?: string
}

export interface SubscribeReceiveNewMsgUserModel {
  UserIds?: Int64Like[]
}

export interface ServerPackFinishSessionModel {
  UserId?: Int64Like
}

export interface SetWiringStatePackInputModel {
  /** 0 receiving, 1 not receiving. */
  State?: number
}

export interface CsImTransferUserSessionModel {
  Reason?: string
  RequestId?: string
}

export interface ServerPackSelectSessionModel {
  UserId?: Int64Like
}

export interface ServerPackLeaveSessionModel {
  UserId?: Int64Like
}

// ---- received by the client ------------------------------------------------

export interface ReceiveUserMessageRobotInfo {
  Username: string
  Id: Int64
  Nick: string
  /** 0 WeChat, 1 WeCom, 2 QQ. */
  RobotType: number
  HeadUrl: string
}

export interface ReceiveUserMessageUserInfo {
  Id: Int64
  HeadUrl: string
  Nick: string
  UserName: string
}

export interface ImageMessageData {
  ImagePath: string
  ThumbImagePath: string
}

export interface VideoMessageData {
  VideoPath: string
  VideoImagePath: string
}

export interface FileMessageData {
  FilePath: string
}

export interface VoiceMessageData {
  VoicePath: string
  VoiceLength: number
}

export interface CustomEmojiData {
  Name: string
  Url: string
  Width: number
  Height: number
}

export interface ReceiveUserMessageQuoteData {
  UserNick: string
  Message: string
}

export interface CsImReceiveUserMessage {
  Robot: ReceiveUserMessageRobotInfo | null
  User: ReceiveUserMessageUserInfo | null
  MsgId: string
  MsgType: number
  Message: string
  /** Unix seconds. */
  SendDateTime: Int64
  IsRobotSend: boolean
  Other: string
  Sequence: number
  ImageData: ImageMessageData | null
  VideoData: VideoMessageData | null
  FileData: FileMessageData | null
  VoiceData: VoiceMessageData | null
  CustomEmoji: CustomEmojiData | null
  /** The trace id of an own send, echoed. */
  TaraceId: string
  Quote: ReceiveUserMessageQuoteData | null
  /** The server's message record id. */
  ModelId: Int64
  QDUserId: Int64
  UnreadCount: number
  /** Unix seconds. */
  CreateTime: Int64
  Order: number
}

export interface UnreadMessageCountData {
  UserId: Int64
  UnreadCount: number
}

export interface ReceiveUserNewMessageData {
  Message: string
  /** Unix seconds. */
  SendTime: Int64
  MsgType: number
  ModelId: Int64
}

export interface ReceiveCsImReceptionUserData {
  CsUserId: Int64
  UserId: Int64
  UnreadCount: number
  UnreadType: string
  NewMessage: ReceiveUserNewMessageData | null
  PushReason: string
  PushMsgId: string
  UserMessage: ReceiveUserNewMessageData | null
  Robot: ReceiveUserMessageRobotInfo | null
  User: ReceiveUserMessageUserInfo | null
}

export interface ReceiveSendFinishSessionPackData {
  CsImUserId: Int64
  UserId: Int64
}

export interface ReceivePushCsImReceptionUserListData {
  Datas: ReceiveCsImReceptionUserData[]
  ClientId: string
}

export interface CsImSystemDataModel {
  CurrentWaitUserCount: number
  OfflineWaitUserCount: number
}

export interface UpdateUnreadMessageTypeData {
  UserId: Int64
  Type: string
  Reason: string
  MsgId: string
  UnreadCount: number
}

export interface SendMessageResult {
  /** The send's Id. */
  Id: string
  IsSuccess: boolean
  Error: string
}

export interface UpdateRelpyResultModel {
  Id: Int64
  CsUserId: Int64
}

export interface UpdateRelpyOrderItemModel {
  Id: Int64
  Order: number
}

export interface UpdateRelpyOrderModel {
  CsUserId: Int64
  Orders: UpdateRelpyOrderItemModel[]
}

export interface ServerPackExecuteResultModel {
  /** 0 is success. */
  Code: number
  Error: string
  RequestId: string
}

export interface CommonNoticeDataModel {
  CommandId: number
  /** JSON text. */
  Data: string
  Extra1: string
  Extra2: string
  Extra3: string
}
