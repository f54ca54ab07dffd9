// The agent's sends: text, images, videos and images by server file id. Each
// send is tracked by its trace id from the frame to the server's echo, with a
// time-out, and shown at once through "sendRecords"; and the revoke of an own
// message.
import { useImLink, type ImLink } from '@/server/imLink'
import type { CsImReceiveUserMessage, SendMessageResult } from '@/server/proto/messages'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import { signedInAgentId } from '@/common/stores'
import { resourceUrl } from '@/common/resourceUrl'
import { percentOf, randomUint32 } from '@/common/utils'
import { convertFileSrc } from '@/shell/asset'
import { get_file_info, SendState, upload } from './messageType'
import { msgRecordFromLive, serverRecordId, TRACE_ID_SUFFIX, type MsgRecord } from './msgRecord'
import { useSendRecordsStore, type SendSession } from './sendRecords'

export const TEXT_TIMEOUT_MS = 20_000
export const ASSETS_TIMEOUT_MS = 60_000
export const REVOKE_WINDOW_MS = 120_000

export const NO_SESSION_TEXT = '会话信息不存在'
export const FRAME_FAILED_TEXT = '消息发送失败'
export const TEXT_TIMEOUT_TEXT = '消息发送超时'
export const ASSETS_TIMEOUT_TEXT = '发送超时'
export const NO_PATH_TEXT = '文件路径不存在'
export const NO_FILE_TEXT = '文件不存在'
export const IMAGE_UPLOAD_FAILED_TEXT = '图片上传失败'
export const VIDEO_UPLOAD_FAILED_TEXT = '视频上传失败'
export const NOT_REVOCABLE_TEXT = '消息尚未发送成功，无法撤回'

const ResourcesType = { Image: 1, Video: 2 } as const

/** Random unsigned 32-bit number + "-" + milliseconds + "-pcim". */
export function newTraceId(now = Date.now()): string {
  return `${randomUint32()}-${now}${TRACE_ID_SUFFIX}`
}

/** "res-" + random unsigned 32-bit number + "_" + milliseconds + "." + extension. */
export function newResourceName(extension: string, now = Date.now()): string {
  return `res-${randomUint32()}_${now}.${extension}`
}

// The fields a send record takes from its echo; its own bookkeeping stays.
function echoFields(echo: MsgRecord): Partial<MsgRecord> {
  const { UpdateView: _u, SendState: _s, SendFailMessage: _f, ResourcesUploadProgress: _p, ...rest } = echo
  return rest
}

// A frame that cannot even be encoded counts as one that could not be sent.
function trySend(send: () => boolean): boolean {
  try {
    return send()
  } catch (e) {
    console.error('send frame:', e instanceof Error ? e.message : e)
    return false
  }
}

const digitsOrZero = (id: string) => (/^\d+$/.test(id) ? id : '0')

interface Tracker {
  /** Stops both listeners and the timer, and drops the send record. */
  end(): void
  stopResults(): void
}

export function createUserSendService(link: ImLink = useImLink()) {
  const records = useSendRecordsStore()

  // Listens for this send's result and echo. The echo is heard both from the
  // link and from the conversation view's "receiveNewMessage", so a send ends
  // whether or not a conversation is shown; whichever comes first wins.
  function track(
    traceId: string,
    onResult: (r: SendMessageResult) => void,
    onEcho: (echo: MsgRecord) => void,
    isEcho: (r: MsgRecord) => boolean,
    timeoutMs: number,
    onTimeout: () => void,
  ): Tracker {
    let ended = false
    const result = (r: SendMessageResult) => {
      if (!ended && r?.Id === traceId) onResult(r)
    }
    const echo = (r: MsgRecord | undefined) => {
      if (!ended && r && r.TaraceId === traceId && r.IsRobotSend && isEcho(r)) onEcho(r)
    }
    const liveEcho = (m: CsImReceiveUserMessage) => {
      if (!ended && m?.TaraceId === traceId) echo(msgRecordFromLive(m, Date.now()))
    }
    link.emitter.on('receivedSendMessageResult', result)
    link.emitter.on('receiveUserMessage', liveEcho)
    globalEvent.on('receiveNewMessage', echo)
    const timer = setTimeout(() => {
      if (!ended) onTimeout()
    }, timeoutMs)
    const stopResults = () => link.emitter.off('receivedSendMessageResult', result)
    return {
      stopResults,
      end() {
        ended = true
        stopResults()
        link.emitter.off('receiveUserMessage', liveEcho)
        globalEvent.off('receiveNewMessage', echo)
        clearTimeout(timer)
        records.removeMessage(traceId)
      },
    }
  }

  /**
   * Sends a text. Resolves when the send ends: confirmed by its echo, or
   * failed by the time-out (the record shows it). Rejects with "会话信息不存在",
   * "消息发送失败" or the server's refusal.
   */
  function sendText(session: SendSession | null | undefined, text: string, quote?: MsgRecord): Promise<void> {
    if (!session) return Promise.reject(new Error(NO_SESSION_TEXT))
    const traceId = newTraceId()
    const qdUserId = signedInAgentId()
    const fill = (r: MsgRecord) => {
      r.MsgType = 1
      r.Message = text
      r.SendState = SendState.Sending
      r.QdUserId = qdUserId
    }
    let shown = false
    const show = () => {
      if (!shown) records.addMessage(traceId, session, fill)
      shown = true
    }
    return new Promise<void>((resolve, reject) => {
      const t = track(
        traceId,
        (r) => {
          if (!r.IsSuccess) {
            t.end()
            reject(new Error(r.Error))
            return
          }
          show()
          t.stopResults()
        },
        (echo) => {
          // An echo proves delivery even when it overtook the result.
          show()
          records.updateMessage(traceId, (rec) => {
            Object.assign(rec, echoFields(echo))
            rec.SendState = SendState.Success
          })
          t.end()
          resolve()
        },
        (r) => r.UserId === session.UserId,
        TEXT_TIMEOUT_MS,
        () => {
          // Neither result nor echo: the agent still sees the text, marked failed.
          show()
          records.updateMessage(traceId, (rec) => {
            rec.SendState = SendState.Fail
            rec.SendFailMessage = TEXT_TIMEOUT_TEXT
          })
          t.end()
          resolve()
        },
      )
      const sent = trySend(() =>
        link.wsSendText({
        Id: traceId,
        Content: text,
        UserId: session.User.Id.toString(),
        RobotId: session.Robot.Id.toString(),
        RobotType: session.Robot.RobotType,
        RobotUserName: session.Robot.Username,
        UserName: session.User.UserName,
        Quote: quote
          ? {
              MsgId: quote.MsgId,
              UserName: session.User.UserName,
              UserNick: session.User.Nick,
              Content: quote.Message,
              MsgRecordId: digitsOrZero(serverRecordId(quote)),
              UserId: session.User.Id.toString(),
            }
          : undefined,
        }),
      )
      if (!sent) {
        t.end()
        reject(new Error(FRAME_FAILED_TEXT))
      }
    })
  }

  // From the asset frame on: result, echo and the 60 s time-out.
  function sendAssetsFrame(traceId: string, session: SendSession, content: string, type: number): void {
    const fail = (text: string) => {
      records.updateMessage(traceId, (rec) => {
        rec.SendState = SendState.Fail
        rec.SendFailMessage = text
      })
      t.end()
    }
    const t = track(
      traceId,
      (r) => {
        if (!r.IsSuccess) fail(r.Error)
        else t.stopResults()
      },
      (echo) => {
        records.updateMessage(traceId, (rec) => {
          const { Id, ImageData, VideoData } = rec
          Object.assign(rec, echoFields(echo))
          // The record keeps its trace id and its local picture; revokes take the server's id.
          rec.Id = Id
          rec.ServerRecordId = echo.Id
          rec.ImageData = ImageData
          rec.VideoData = VideoData && { ...VideoData, VideoImagePath: echo.VideoData?.VideoImagePath ?? '' }
          rec.SendState = SendState.Success
        })
        t.end()
      },
      () => true,
      ASSETS_TIMEOUT_MS,
      () => fail(ASSETS_TIMEOUT_TEXT),
    )
    const sent = trySend(() =>
      link.wsSendAssets({
        Id: traceId,
        Content: content,
        UserId: session.User.Id.toString(),
        RobotId: session.Robot.Id.toString(),
        RobotType: session.Robot.RobotType,
        RobotUserName: session.Robot.Username,
        UserName: session.User.UserName,
        ResourcesType: type,
      }),
    )
    if (!sent) fail(FRAME_FAILED_TEXT)
  }

  async function sendFile(session: SendSession | null | undefined, path: string, type: 2 | 3): Promise<void> {
    if (!path) throw new Error(NO_PATH_TEXT)
    const info = await get_file_info(path)
    if (!info?.isExist) throw new Error(NO_FILE_TEXT)
    if (!session) throw new Error(NO_SESSION_TEXT)
    const traceId = newTraceId()
    const address = convertFileSrc(path)
    const qdUserId = signedInAgentId()
    records.addMessage(traceId, session, (r) => {
      r.MsgType = type
      if (type === 2) r.ImageData = { ImagePath: address, ThumbImagePath: address }
      else r.VideoData = { VideoPath: address, VideoImagePath: '' }
      r.SendState = SendState.Sending
      r.QdUserId = qdUserId
      r.ResourcesUploadProgress = 0
    })
    const failText = type === 2 ? IMAGE_UPLOAD_FAILED_TEXT : VIDEO_UPLOAD_FAILED_TEXT
    const uploadFailed = () => {
      records.updateMessage(traceId, (rec) => {
        rec.SendState = SendState.Fail
        rec.SendFailMessage = failText
      })
      records.removeMessage(traceId)
    }
    const resourceName = newResourceName(info.extendName)
    let reachedTotal = false
    upload(resourceName, path, (p) => {
      reachedTotal = p.progress >= p.total
      records.updateMessage(traceId, (rec) => (rec.ResourcesUploadProgress = Math.round(percentOf(p.progress, p.total))))
    }).then(
      () => {
        if (!reachedTotal) uploadFailed()
        else sendAssetsFrame(traceId, session, resourceName, type === 2 ? ResourcesType.Image : ResourcesType.Video)
      },
      (e) => {
        console.error('upload failed:', e)
        uploadFailed()
      },
    )
  }

  /** Resolves once the upload has started; the record reports the rest. */
  function sendImage(session: SendSession | null | undefined, path: string): Promise<void> {
    return sendFile(session, path, 2)
  }

  function sendVideo(session: SendSession | null | undefined, path: string): Promise<void> {
    return sendFile(session, path, 3)
  }

  /** Sends an image the server already holds; resolves once the frame is sent. */
  async function sendImageByFileId(session: SendSession | null | undefined, fileId: string): Promise<void> {
    if (!fileId) throw new Error(NO_PATH_TEXT)
    if (!session) throw new Error(NO_SESSION_TEXT)
    const traceId = newTraceId()
    const address = resourceUrl(fileId)
    const qdUserId = signedInAgentId()
    records.addMessage(traceId, session, (r) => {
      r.MsgType = 2
      r.ImageData = { ImagePath: address, ThumbImagePath: address }
      r.SendState = SendState.Sending
      r.QdUserId = qdUserId
    })
    sendAssetsFrame(traceId, session, fileId, ResourcesType.Image)
  }

  return { sendText, sendImage, sendVideo, sendImageByFileId, revokeMessage: makeRevoke(link) }
}

/** Whether the menu offers a revoke: an own, delivered, unrevoked message under 2 minutes old. */
export function canRevoke(r: MsgRecord, now = Date.now()): boolean {
  if (!r.IsRobotSend || r.IsRevoke) return false
  if (r.SendState === SendState.Sending || r.SendState === SendState.Fail) return false
  return now - new Date(r.SendDateTime).getTime() < REVOKE_WINDOW_MS
}

function makeRevoke(link: ImLink) {
  /**
   * Revokes an own message; resolves on the server's acknowledgement, rejects
   * with "发送失败", "数据超时" (30 s) or the server's error.
   */
  return async function revokeMessage(session: SendSession, record: MsgRecord): Promise<void> {
    const recordId = serverRecordId(record)
    // A trace id is no server record id: the send has not been confirmed.
    if (digitsOrZero(recordId) === '0') throw new Error(NOT_REVOCABLE_TEXT)
    await link.wsRevokeMessage({
      RequestId: '',
      UserId: session.User.Id.toString(),
      RobotId: record.Robot.Id,
      MsgRecordId: recordId,
      MsgId: record.MsgId,
    })
  }
}

export type UserSendService = ReturnType<typeof createUserSendService>

let pageService: UserSendService | undefined

/** The page's send service, created on first use. */
export function useUserSendService(): UserSendService {
  pageService ??= createUserSendService()
  return pageService
}
