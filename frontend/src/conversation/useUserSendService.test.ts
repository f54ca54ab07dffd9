// The send service against a hand-driven link and host: which frames go out,
// how results and echoes in either order end a send, the time-outs, uploads.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import mitt from 'mitt'
import { createPinia, setActivePinia } from 'pinia'
import type { ImLink, ImLinkEvents } from '@/server/imLink'
import type * as M from '@/server/proto/messages'
import { decodeMessage, encodeMessage } from '@/server/proto/schema'
import { makePageHost, type HostCommand } from '@/server/testkit/pageHost'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import { pageStorage } from '@/common/pageStorage'
import { SendState, pendingUploads, UPLOAD_PROGRESS_EVENT } from './messageType'
import type { MsgRecord } from './msgRecord'
import { useSendRecordsStore } from './sendRecords'
import { canRevoke, createUserSendService } from './useUserSendService'

const session = {
  UserId: '9007199254740993',
  User: { Id: '9007199254740993', UserName: 'cust', Nick: '顾客', HeadUrl: '' },
  Robot: { Id: '77', Username: 'robot_u', Nick: '小助手', RobotType: 1, HeadUrl: '' },
}

// ---- a link whose frames are captured and whose server events we raise ----
function fakeLink(canSend = true) {
  const emitter = mitt<ImLinkEvents>()
  const texts: M.ServerPackSendTextModel[] = []
  const assets: M.ServerPackSendAssetsModel[] = []
  const revokes: M.ServerPackRenokeMessageModel[] = []
  const link = {
    emitter,
    wsSendText: (m: M.ServerPackSendTextModel) => (texts.push(m), canSend),
    wsSendAssets: (m: M.ServerPackSendAssetsModel) => (assets.push(m), canSend),
    wsRevokeMessage: async (m: M.ServerPackRenokeMessageModel) => {
      revokes.push(m)
      return { Code: 0, Error: '', RequestId: 'r' }
    },
  } as unknown as ImLink
  const result = (Id: string, IsSuccess = true, Error = '') =>
    emitter.emit('receivedSendMessageResult', { Id, IsSuccess, Error })
  // The echo as the server sends it: through the real decoder, 64-bit ids as Long.
  const echo = (traceId: string, fields: Record<string, unknown> = {}) =>
    emitter.emit(
      'receiveUserMessage',
      decodeMessage<M.CsImReceiveUserMessage>(
        'CsImReceiveUserMessage',
        encodeMessage('CsImReceiveUserMessage', {
          Robot: { Id: '77', Username: 'robot_u', Nick: '小助手', RobotType: 1 },
          User: { Id: session.UserId, UserName: 'cust' },
          MsgId: 'server-msg-1',
          MsgType: 1,
          Message: 'echoed',
          SendDateTime: Math.floor(Date.now() / 1000),
          IsRobotSend: true,
          TaraceId: traceId,
          ModelId: '4611686018427387905',
          ...fields,
        }),
      ),
    )
  return { link, texts, assets, revokes, result, echo }
}

// ---- one host for the whole file: the page keeps one progress listener for its life ----
let uploadCommand: HostCommand = () => null
let fileInfo: HostCommand = () => ({ fileName: 'a.png', fileSize: 10, extendName: 'png', isExist: true })
const progressHandlers: ((e: { event: string; payload: unknown; windowLabel: string | null }) => void)[] = []
const emitProgress = (payload: object) =>
  progressHandlers.forEach((h) => h({ event: UPLOAD_PROGRESS_EVENT, payload, windowLabel: 'mian' }))

beforeAll(() => {
  const host = makePageHost({
    'plugin:vorlan|get_file_info': (a) => fileInfo(a),
    'plugin:vorlan|fragment_upload_file': (a) => uploadCommand(a),
  })
  host.runtime.set('current_setServer_host', 'http://stand-in')
  const shell = {
    ...host.shell,
    label: 'mian',
    listen: async (event: string, handler: (typeof progressHandlers)[number]) => {
      if (event === UPLOAD_PROGRESS_EVENT) progressHandlers.push(handler)
      return () => undefined
    },
  }
  vi.stubGlobal('window', { __shell: shell })
  vi.stubGlobal('sessionStorage', host.session)
  pageStorage.setStorage('currentLoginToken', 'tok-1')
  pageStorage.setStorage('currentClientId', '501')
})

let events: [string, MsgRecord][] = []
const onAny = (name: unknown, r: unknown) => {
  if (name === 'addSendMessage' || name === 'updateSendMessage') events.push([name, structuredClone(r as MsgRecord)])
}

beforeEach(() => {
  setActivePinia(createPinia())
  events = []
  globalEvent.on('*', onAny)
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
})
afterEach(() => {
  globalEvent.off('*', onAny)
  vi.useRealTimers()
})

const settled = async (p: Promise<unknown>) => {
  let state = 'pending'
  p.then(
    () => (state = 'resolved'),
    (e) => (state = 'rejected: ' + (e instanceof Error ? e.message : e)),
  )
  await vi.advanceTimersByTimeAsync(0)
  return state
}

describe('text sends', () => {
  it.each([
    ['result, then echo', ['result', 'echo']],
    ['echo before the result', ['echo', 'result']],
    ['echo and no result at all', ['echo']],
  ])('%s: shown once, confirmed with the echo\'s ids, resolved', async (_, order) => {
    const f = fakeLink()
    const send = createUserSendService(f.link).sendText(session, '你好')
    const traceId = f.texts[0].Id!
    for (const step of order) {
      if (step === 'result') f.result(traceId)
      else f.echo(traceId)
    }
    expect(await settled(send)).toBe('resolved')
    expect(events.filter(([n]) => n === 'addSendMessage')).toHaveLength(1)
    const [name, last] = events[events.length - 1]
    expect(name).toBe('updateSendMessage')
    expect(last).toMatchObject({
      SendState: SendState.Success,
      Id: '4611686018427387905',
      MsgId: 'server-msg-1',
      TaraceId: traceId,
      UserId: session.UserId,
      IsRobotSend: true,
    })
    expect(useSendRecordsStore().getSendRecords(session.UserId)).toEqual([])
  })

  it('sends the frame with the trace id, the ids as digits and the quote', async () => {
    const f = fakeLink()
    const quoted = { MsgId: 'q-1', Message: '原文', Id: '123', ServerRecordId: undefined } as MsgRecord
    void createUserSendService(f.link).sendText(session, 'hi', quoted)
    expect(f.texts[0]).toEqual({
      Id: expect.stringMatching(/^\d+-\d{13}-pcim$/),
      Content: 'hi',
      UserId: '9007199254740993',
      RobotId: '77',
      RobotType: 1,
      RobotUserName: 'robot_u',
      UserName: 'cust',
      Quote: { MsgId: 'q-1', UserName: 'cust', UserNick: '顾客', Content: '原文', MsgRecordId: '123', UserId: '9007199254740993' },
    })
    // The frame is real: it encodes.
    expect(() => encodeMessage('ServerPackSendTextModel', f.texts[0])).not.toThrow()
  })

  it('shows the record as soon as the result is in, with the agent as sender', async () => {
    const f = fakeLink()
    void createUserSendService(f.link).sendText(session, '你好')
    f.result(f.texts[0].Id!)
    expect(events).toHaveLength(1)
    expect(events[0][1]).toMatchObject({ Message: '你好', MsgType: 1, SendState: SendState.Sending, QdUserId: '501' })
  })

  it.each([
    ['the server refuses', (f: ReturnType<typeof fakeLink>, id: string) => f.result(id, false, '客户已离线'), '客户已离线'],
    ['the frame cannot be sent', undefined, '消息发送失败'],
  ])('rejects when %s, showing nothing', async (_, act, text) => {
    const f = fakeLink(act !== undefined)
    const send = createUserSendService(f.link).sendText(session, 'x')
    act?.(f, f.texts[0].Id!)
    expect(await settled(send)).toBe('rejected: ' + text)
    expect(events).toEqual([])
    await vi.advanceTimersByTimeAsync(30_000)
    expect(events).toEqual([])
  })

  it('rejects without a session', async () => {
    expect(await settled(createUserSendService(fakeLink().link).sendText(undefined, 'x'))).toBe('rejected: 会话信息不存在')
  })

  it('passes by the results and echoes of other sends', async () => {
    const f = fakeLink()
    const send = createUserSendService(f.link).sendText(session, 'x')
    const id = f.texts[0].Id!
    f.result(id)
    f.result('1-2-pcim', false, 'not mine')
    f.echo('1-2-pcim')
    f.echo(id, { User: { Id: '5', UserName: 'other' } }) // another customer
    f.echo(id, { IsRobotSend: false })
    expect(await settled(send)).toBe('pending')
    f.echo(id)
    expect(await settled(send)).toBe('resolved')
  })

  it.each([
    ['after the result', true],
    ['with no result either', false],
  ])('fails after exactly 20 s without an echo, %s', async (_, withResult) => {
    const f = fakeLink()
    const send = createUserSendService(f.link).sendText(session, '丢失')
    if (withResult) f.result(f.texts[0].Id!)
    await vi.advanceTimersByTimeAsync(19_999)
    expect(await settled(send)).toBe('pending')
    await vi.advanceTimersByTimeAsync(1)
    expect(await settled(send)).toBe('resolved')
    expect(events[events.length - 1][1]).toMatchObject({
      Message: '丢失',
      SendState: SendState.Fail,
      SendFailMessage: '消息发送超时',
    })
    // A late echo changes nothing any more.
    f.echo(f.texts[0].Id!)
    expect(events[events.length - 1][1].SendState).toBe(SendState.Fail)
  })
})

describe('image and video sends', () => {
  const uploadReaching = (sizes: number[], total: number): HostCommand => {
    return async (a) => {
      let sent = 0
      for (const n of sizes) {
        sent += n
        emitProgress({ id: a.id, progress: sent, total, content: '{}' })
      }
      return null
    }
  }

  it('reports progress, sends the resource name once uploaded and ends confirmed with its local picture', async () => {
    const f = fakeLink()
    let uploadArgs: Record<string, unknown> = {}
    let finishUpload!: () => void
    uploadCommand = async (a) => {
      uploadArgs = a
      emitProgress({ id: a.id, progress: 5, total: 10, content: '' })
      emitProgress({ id: (a.id as number) + 1, progress: 1, total: 1, content: '' }) // someone else's
      await new Promise<void>((r) => (finishUpload = r))
      emitProgress({ id: a.id, progress: 10, total: 10, content: '' })
      return null
    }
    const send = createUserSendService(f.link).sendImage(session, '/home/agent/图 1.png')
    expect(await settled(send)).toBe('resolved')
    expect(events.map(([n, r]) => [n, r.ResourcesUploadProgress])).toEqual([
      ['addSendMessage', 0],
      ['updateSendMessage', 50],
    ])
    expect(f.assets).toEqual([])
    expect(uploadArgs).toMatchObject({
      filePath: '/home/agent/图 1.png',
      headers: { Authorization: 'tok-1' },
      url: expect.stringMatching(/^http:\/\/stand-in\/api\/Resources-Resources\/ChunksUpload\?id=res-\d+_\d+\.png&useType=6$/),
    })
    finishUpload()
    await vi.advanceTimersByTimeAsync(0)
    expect(pendingUploads()).toBe(0)
    const resourceName = new URL(uploadArgs.url as string).searchParams.get('id')
    expect(f.assets[0]).toMatchObject({ Content: resourceName, ResourcesType: 1, UserId: session.UserId, RobotId: '77' })
    const traceId = f.assets[0].Id!
    f.result(traceId)
    f.echo(traceId, { MsgType: 2, ImageData: { ImagePath: 'server-file', ThumbImagePath: 'server-thumb' } })
    const last = events[events.length - 1][1]
    expect(last).toMatchObject({
      Id: traceId,
      MsgId: 'server-msg-1',
      ServerRecordId: '4611686018427387905',
      SendState: SendState.Success,
      ResourcesUploadProgress: 100,
      ImageData: { ImagePath: 'asset://localhost/%2Fhome%2Fagent%2F%E5%9B%BE%201.png' },
    })
  })

  it.each([
    ['image, part uploaded', 'sendImage', uploadReaching([4], 10), '图片上传失败'],
    ['video, part uploaded', 'sendVideo', uploadReaching([4], 10), '视频上传失败'],
    ['image, upload command fails', 'sendImage', () => Promise.reject('Connection refused (os error 111)'), '图片上传失败'],
    ['empty file', 'sendImage', uploadReaching([], 0), '图片上传失败'],
  ] as const)('%s: fails with its text and sends no frame', async (_, op, command, text) => {
    const f = fakeLink()
    uploadCommand = command
    await createUserSendService(f.link)[op](session, '/tmp/a.png')
    await vi.advanceTimersByTimeAsync(0)
    expect(f.assets).toEqual([])
    expect(events[events.length - 1][1]).toMatchObject({ SendState: SendState.Fail, SendFailMessage: text })
    expect(useSendRecordsStore().getSendRecords(session.UserId)).toEqual([])
  })

  it('shows 0 percent for a progress event with total 0', async () => {
    const f = fakeLink()
    uploadCommand = uploadReaching([0], 0)
    await createUserSendService(f.link).sendImage(session, '/tmp/a.png')
    await vi.advanceTimersByTimeAsync(0)
    expect(events[1][1].ResourcesUploadProgress).toBe(0)
  })

  it.each([
    ['', () => ({ isExist: true }), '文件路径不存在'],
    ['/gone.png', () => ({ fileName: 'gone.png', fileSize: 0, extendName: 'png', isExist: false }), '文件不存在'],
  ])('rejects %j before any record', async (path, info, text) => {
    fileInfo = info
    const s = createUserSendService(fakeLink().link)
    expect(await settled(s.sendImage(session, path))).toBe('rejected: ' + text)
    expect(await settled(s.sendVideo(session, path))).toBe('rejected: ' + text)
    expect(events).toEqual([])
    fileInfo = () => ({ fileName: 'a.png', fileSize: 10, extendName: 'png', isExist: true })
  })

  it('times out 60 s after the frame however long the upload took, and takes a refusal as failure', async () => {
    const f = fakeLink()
    uploadCommand = async (a) => {
      await new Promise((r) => setTimeout(r, 45_000))
      emitProgress({ id: a.id, progress: 10, total: 10, content: '' })
      return null
    }
    const s = createUserSendService(f.link)
    await s.sendVideo(session, '/tmp/a.mp4')
    await vi.advanceTimersByTimeAsync(45_000)
    expect(f.assets).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(59_999)
    expect(events[events.length - 1][1].SendState).toBe(SendState.Sending)
    await vi.advanceTimersByTimeAsync(1)
    expect(events[events.length - 1][1]).toMatchObject({ SendState: SendState.Fail, SendFailMessage: '发送超时' })

    uploadCommand = uploadReaching([10], 10)
    await s.sendImageByFileId(session, 'file-42')
    expect(f.assets[1]).toMatchObject({ Content: 'file-42', ResourcesType: 1 })
    f.result(f.assets[1].Id!, false, '图片违规')
    expect(events[events.length - 1][1]).toMatchObject({
      SendState: SendState.Fail,
      SendFailMessage: '图片违规',
      ImageData: { ImagePath: 'http://stand-in/api/Resources-Resources/GetNoLogin?fileId=file-42' },
    })
    // However many uploads ran, the page listens for their progress once.
    expect(progressHandlers).toHaveLength(1)
  })
})

describe('revoke', () => {
  it('names the server record id of a confirmed image and refuses an unconfirmed send', async () => {
    const f = fakeLink()
    uploadCommand = async (a) => (emitProgress({ id: a.id, progress: 1, total: 1, content: '' }), null)
    const s = createUserSendService(f.link)
    await s.sendImage(session, '/tmp/a.png')
    await vi.advanceTimersByTimeAsync(0)
    const sending = events[events.length - 1][1]
    await expect(s.revokeMessage(session, sending)).rejects.toThrow('消息尚未发送成功，无法撤回')
    f.echo(f.assets[0].Id!, { MsgType: 2 })
    const confirmed = events[events.length - 1][1]
    await s.revokeMessage(session, { ...confirmed, SendDateTime: new Date(confirmed.SendDateTime) })
    expect(f.revokes).toEqual([
      { RequestId: '', UserId: session.UserId, RobotId: '77', MsgRecordId: '4611686018427387905', MsgId: 'server-msg-1' },
    ])
  })

  const now = 1_765_000_000_000
  const own = { IsRobotSend: true, IsRevoke: false, SendDateTime: new Date(now - 119_999) } as MsgRecord
  it.each([
    ['own, 119.999 s old', own, true],
    ['own, exactly 2 minutes old', { ...own, SendDateTime: new Date(now - 120_000) }, false],
    ['the customer\'s', { ...own, IsRobotSend: false }, false],
    ['already revoked', { ...own, IsRevoke: true }, false],
    ['still sending', { ...own, SendState: SendState.Sending }, false],
    ['failed', { ...own, SendState: SendState.Fail }, false],
    ['confirmed', { ...own, SendState: SendState.Success }, true],
  ])('is offered for a message %s: %s', (_, record, offered) => {
    expect(canRevoke(record as MsgRecord, now)).toBe(offered)
  })
})
