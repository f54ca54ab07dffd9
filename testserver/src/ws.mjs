// The stand-in server's WebSocket half, at "/ws" on the same server as the
// HTTP API. Binary frames, Protocol Buffers payloads from this server's own
// schema (schema/link.proto), never the pages' copy: a field number the pages
// get wrong must fail a test instead of agreeing with itself.
//
// Client frames: byte 0 = 1, command (int32 LE) in bytes 1-4, byte 5 = 0,
// payload length (int32 LE) in bytes 6-9, payload; the heartbeat is the two
// bytes 1, 1. Server frames: command (int32 LE), payload length (int32 LE),
// payload; or the 4-byte command alone.
import { fileURLToPath } from 'node:url'
import protobuf from 'protobufjs'
import Long from 'long'
import { WebSocketServer } from 'ws'
import { answerFrames, customerArrives, customerWrites, framesRule, receptionOf, refuseRule } from './sendAnswers.mjs'
import { idText, mediaContent } from './data.mjs'
import { floodPlan, runFlood } from './flood.mjs'

protobuf.util.Long = Long
protobuf.configure()

export const PROTO_PATH = fileURLToPath(new URL('../schema/link.proto', import.meta.url))

const root = new protobuf.Root().loadSync(PROTO_PATH, { keepCase: true })
// The field names are PascalCase as written; make sure no option of the
// loader changed them.
if (!root.lookupType('InitializeConnectionVerifyData').fields.Token) throw new Error('link.proto fields lost their case')

/** Client command -> payload type. */
export const CLIENT_COMMANDS = {
  1: ['Authenticate', 'InitializeConnectionVerifyData'],
  1000: ['SendText', 'ServerPackSendTextModel'],
  1001: ['SendAssets', 'ServerPackSendAssetsModel'],
  1002: ['SkipSeesion', 'ServerPackSkipSeesionModel'],
  1003: ['RenokeMessage', 'ServerPackRenokeMessageModel'],
  1004: ['RemoveUserSession', 'ServerPackRemoveUserSessionModel'],
  1005: ['SubscribeReceiveNewMsg', 'SubscribeReceiveNewMsgUserModel'],
  1006: ['FinishSession', 'ServerPackFinishSessionModel'],
  1007: ['SetWiringState', 'SetWiringStatePackInputModel'],
  1008: ['CsImTransferUserSession', 'CsImTransferUserSessionModel'],
  1009: ['SelectSession', 'ServerPackSelectSessionModel'],
  1010: ['LeaveSession', 'ServerPackLeaveSessionModel'],
}

/** Server command -> payload type ('text' = UTF-8, null = none). */
export const SERVER_COMMANDS = {
  [-1001]: ['OtherDeviceLogin', null],
  [-1002]: ['AuthFail', 'text'],
  1000: ['AuthSuccess', null],
  2000: ['ReceivedMessage', 'CsImReceiveUserMessage'],
  2001: ['UnreadMessageCount', 'UnreadMessageCountData'],
  2002: ['CsImReceptionUser', 'ReceiveCsImReceptionUserData'],
  2003: ['FinishSession', 'ReceiveSendFinishSessionPackData'],
  2004: ['PushCsImReceptionUser', 'ReceivePushCsImReceptionUserListData'],
  2005: ['PushCsImSystemData', 'CsImSystemDataModel'],
  2006: ['UpdateUnreadMessageType', 'UpdateUnreadMessageTypeData'],
  3001: ['SendMessageResult', 'SendMessageResult'],
  4000: ['UpdateRelpy', 'UpdateRelpyResultModel'],
  4001: ['UpdateRelpyOrder', 'UpdateRelpyOrderModel'],
  5000: ['ExecuteResult', 'ServerPackExecuteResultModel'],
  5001: ['CsImUserChange', null],
  5002: ['CommonNotice', 'CommonNoticeDataModel'],
}

export const AUTH_FAIL_REASON = '登录已失效，请重新登录'
const MAX_LOG = 5000

const isDefault = (v) =>
  v === null || v === undefined || v === 0 || v === '' || v === false || (Long.isLong(v) && v.isZero()) || (Array.isArray(v) && v.length === 0)

// proto3 writes no field at its default; protobufjs writes every set field.
function dropDefaults(type, m) {
  for (const f of type.fieldsArray) {
    f.resolve()
    const v = m[f.name]
    if (f.resolvedType instanceof protobuf.Type && v != null && !(Array.isArray(v) && v.length === 0)) {
      if (f.repeated) v.forEach((x) => dropDefaults(f.resolvedType, x))
      else dropDefaults(f.resolvedType, v)
    } else if (isDefault(v)) delete m[f.name]
  }
  return m
}

/** Bytes of a message from its JSON form (64-bit values as digits or numbers). */
export function encodeMessage(typeName, value) {
  const type = root.lookupType(typeName)
  return Buffer.from(type.encode(dropDefaults(type, type.fromObject(value ?? {}))).finish())
}

/** JSON form of a message: every field, 64-bit values as decimal texts. */
export function decodeMessage(typeName, bytes) {
  const type = root.lookupType(typeName)
  return type.toObject(type.decode(bytes), { defaults: true, longs: String, arrays: true })
}

/** A server frame; `length` overrides the length field, `bare` gives the 4-byte form. */
export function serverFrame(command, payload = Buffer.alloc(0), { length, bare = false } = {}) {
  if (bare) {
    const b = Buffer.alloc(4)
    b.writeInt32LE(command, 0)
    return b
  }
  const b = Buffer.alloc(8 + payload.length)
  b.writeInt32LE(command, 0)
  b.writeInt32LE(length ?? payload.length, 4)
  payload.copy(b, 8)
  return b
}

/** Reads one client frame: {kind: 'heartbeat'} | {kind: 'frame', command, length, payload} | {kind: 'bad', reason}. */
export function readClientFrame(buf) {
  if (buf.length === 2 && buf[0] === 1 && buf[1] === 1) return { kind: 'heartbeat' }
  if (buf.length < 10) return { kind: 'bad', reason: `frame of ${buf.length} bytes` }
  if (buf[0] !== 1) return { kind: 'bad', reason: `marker ${buf[0]}` }
  if (buf[5] !== 0) return { kind: 'bad', reason: `byte 5 is ${buf[5]}` }
  const command = buf.readInt32LE(1)
  const length = buf.readInt32LE(6)
  if (length !== buf.length - 10) return { kind: 'bad', reason: `length ${length} but ${buf.length - 10} payload bytes`, command }
  return { kind: 'frame', command, length, payload: buf.subarray(10) }
}

function payloadFor(command, { message, text, payloadHex }) {
  if (payloadHex !== undefined) return Buffer.from(payloadHex, 'hex')
  const [, type] = SERVER_COMMANDS[command] ?? []
  if (text !== undefined) return Buffer.from(String(text), 'utf8')
  if (message === undefined || message === null) return Buffer.alloc(0)
  if (!type || type === 'text') throw new Error(`command ${command} takes no message; give text or payloadHex`)
  return encodeMessage(type, message)
}

/**
 * Attaches the endpoint to `server`. `state()` gives the shared {store,
 * control}. Answers {handleControl(req, res, url, body) -> handled?, reset(), close()}.
 */
export function attachWs(server, state, json) {
  const wss = new WebSocketServer({ noServer: true })
  const conns = new Map() // id -> conn
  let nextConn = 1
  let log = []
  /** client command -> list of {mode: 'withhold'|'delay'|'reorder', times, delayMs} */
  let answerRules = new Map()
  let msgSeq = 0

  const record = (entry) => {
    log.push({ time: Date.now(), ...entry })
    if (log.length > MAX_LOG) log = log.slice(-MAX_LOG)
  }

  function sendFrame(conn, command, payload, opts) {
    if (conn.ws.readyState !== conn.ws.OPEN) return false
    const frame = serverFrame(command, payload, opts)
    conn.ws.send(frame, { binary: true })
    const [name] = SERVER_COMMANDS[command] ?? ['?']
    record({ direction: 'out', conn: conn.id, command, name, length: payload?.length ?? 0, bare: !!opts?.bare })
    return true
  }

  const notice = (conn, CommandId, data) =>
    sendFrame(conn, 5002, encodeMessage('CommonNoticeDataModel', { CommandId, Data: JSON.stringify(data) }))

  function takeRule(command) {
    const list = answerRules.get(command)
    if (!list || list.length === 0) return null
    const r = list[0]
    r.times -= 1
    if (r.times <= 0) list.shift()
    return r
  }

  // Answers to one client frame, in order, under the test's rules.
  function answer(conn, command, frames, rule = takeRule(command)) {
    if (rule?.mode === 'frames') return answerFrames(rule, frames, (c, p, o) => sendFrame(conn, c, p, o), record)
    if (rule?.mode === 'withhold') {
      record({ direction: 'withheld', conn: conn.id, command, count: frames.length })
      return
    }
    const list = rule?.mode === 'reorder' ? [...frames].reverse() : frames
    const go = () => list.forEach(([c, p, o]) => sendFrame(conn, c, p, o))
    if (rule?.mode === 'delay') setTimeout(go, rule.delayMs)
    else go()
  }

  function customerOf(store, id) {
    return store.customers.get(idText(id)) ?? null
  }

  function echoOfSend(conn, command, m) {
    const { store } = state()
    const customer = customerOf(store, m.UserId)
    const kind = command === 1000 ? 'text' : 'assets'
    if (!customer) {
      return [[3001, encodeMessage('SendMessageResult', { Id: m.Id, IsSuccess: false, Error: '客户不存在' })]]
    }
    const robot = store.robots.get(Number(m.RobotId)) ?? store.robots.get(customer.robot)
    const msgType = kind === 'text' ? 1 : m.ResourcesType === 2 ? 3 : 2
    msgSeq += 1
    const record = store.addMessage(customer.Id, {
      Id: String(800000 + msgSeq),
      MsgId: `ws-msg-${msgSeq}`,
      QdUserId: conn.agent.Id,
      Robot: { ...robot },
      MsgType: msgType,
      Message: kind === 'text' ? m.Content : mediaContent(msgType, m.Content),
      IsRobotSend: true,
      ...(kind === 'text' && m.Quote ? { Qoute: quoteOf(store, customer.Id, m.Content, m.Quote) } : {}),
    })
    return [
      [3001, encodeMessage('SendMessageResult', { Id: m.Id, IsSuccess: true })],
      [2000, encodeMessage('CsImReceiveUserMessage', store.liveMessage(record, { TaraceId: m.Id }))],
    ]
  }

  // A reply's quote as the cards read it: the JSON of the reply and the quoted message.
  function quoteOf(store, customerId, text, q) {
    const quoted = (store.messages.get(customerId) ?? []).find((x) => x.MsgId === q.MsgId)
    return {
      UserNick: q.UserNick,
      Message: JSON.stringify({
        Message: text,
        QuoteUserNick: q.UserNick,
        QuoteMessage: q.Content,
        QuoteMessageId: q.MsgId,
        QuoteMessageType: quoted?.MsgType ?? 1,
      }),
    }
  }

  // Answers the ExecuteResult and, after a revoke, the notice (MsgType 12
  // naming the revoked MsgId) that every signed-in connection gets.
  function revoke(conn, m) {
    const { store } = state()
    const list = store.messages.get(m.UserId) ?? []
    const hit = list.find((x) => (m.MsgId && x.MsgId === m.MsgId) || (m.MsgRecordId !== '0' && x.Id === m.MsgRecordId))
    const result = (r) => [[5000, encodeMessage('ServerPackExecuteResultModel', { ...r, RequestId: m.RequestId })]]
    if (!hit) return answer(conn, 1003, result({ Code: 3, Error: '消息不存在' }))
    if (hit.IsRevoke) return answer(conn, 1003, result({ Code: 4, Error: '消息已撤回' }))
    hit.IsRevoke = true
    answer(conn, 1003, result({ Code: 0 }))
    const notice = encodeMessage('CsImReceiveUserMessage', store.liveMessage(hit, { MsgType: 12, Message: '' }))
    for (const c of targets('authenticated')) sendFrame(c, 2000, notice)
  }

  // Tells every signed-in connection who now holds a customer (notice 103)
  // when one arrives. The ids are bare JSON numbers, as the real
  // server writes them: past 2^53 only a big-number JSON reader keeps them.
  function holderNotice(customerId, agentId) {
    const data = `{"UserId":${customerId},"CsUserId":${agentId}}`
    const payload = encodeMessage('CommonNoticeDataModel', { CommandId: 103, Data: data })
    for (const c of targets('authenticated')) sendFrame(c, 5002, payload)
  }

  // The customers the agent serves, as the reception list the server pushes at sign-in.
  function receptionList(store, agent) {
    const Datas = store.receptionsOf(agent.Id).map((id) => receptionOf(store, id, agent.Id))
    return encodeMessage('ReceivePushCsImReceptionUserListData', { Datas, ClientId: '' })
  }

  function authenticate(conn, m) {
    const { store } = state()
    const agent = store.agentByToken(m.Token)
    if (!agent) {
      sendFrame(conn, -1002, Buffer.from(AUTH_FAIL_REASON, 'utf8'))
      return
    }
    // A sign-in elsewhere (another token of the same agent) pushes the older
    // connections out; the same token reconnecting is the same device.
    for (const other of conns.values()) {
      if (other !== conn && other.agent?.Id === agent.Id && other.token !== m.Token) {
        sendFrame(other, -1001, undefined, { bare: true })
        other.agent = null
        other.ws.close()
      }
    }
    conn.agent = agent
    conn.token = m.Token
    sendFrame(conn, 1000, undefined, { bare: true })
    if (store.receptionsOf(agent.Id).length > 0) sendFrame(conn, 2004, receptionList(store, agent))
  }

  function onFrame(conn, buf) {
    const f = readClientFrame(buf)
    if (f.kind !== 'frame') {
      record({ direction: 'in', conn: conn.id, kind: f.kind, ...(f.reason ? { reason: f.reason } : {}), bytes: buf.length })
      return
    }
    const [name, type] = CLIENT_COMMANDS[f.command] ?? ['?', null]
    let m = null
    try {
      m = type ? decodeMessage(type, f.payload) : null
    } catch (e) {
      record({ direction: 'in', conn: conn.id, kind: 'bad', command: f.command, name, reason: e.message })
      return
    }
    // The log never keeps a token.
    const logged = f.command === 1 && m ? { ...m, Token: m.Token ? '<token>' : '' } : m
    record({ direction: 'in', conn: conn.id, kind: 'frame', command: f.command, name, length: f.length, message: logged, authenticated: !!conn.agent })
    if (f.command === 1) return authenticate(conn, m)
    if (!conn.agent) return // nothing is answered before authentication
    switch (f.command) {
      case 1000:
      case 1001: {
        const rule = takeRule(f.command)
        if (rule?.mode === 'refuse')
          return sendFrame(conn, 3001, encodeMessage('SendMessageResult', { Id: m.Id, IsSuccess: false, Error: rule.error }))
        return answer(conn, f.command, echoOfSend(conn, f.command, m), rule)
      }
      case 1003:
        return revoke(conn, m)
      case 1004:
        state().store.endReception(m.UserId)
        return answer(conn, f.command, [[5000, encodeMessage('ServerPackExecuteResultModel', { Code: 0, RequestId: m.RequestId })]])
      case 1007:
        return answer(conn, f.command, [
          [5002, encodeMessage('CommonNoticeDataModel', { CommandId: 101, Data: JSON.stringify({ CsUserId: conn.agent.Id, State: m.State }) })],
        ])
      case 1008:
        return answer(conn, f.command, [
          [5002, encodeMessage('CommonNoticeDataModel', { CommandId: 102, Data: JSON.stringify({ RequestId: m.RequestId }) })],
        ])
      case 1006:
        return state().store.endReception(m.UserId)
      case 1009:
        return state().store.select(conn.agent.Id, m.UserId)
      case 1010:
        return state().store.leave(conn.agent.Id, m.UserId)
      default:
        return // 1002, 1005: taken note of, never answered
    }
  }

  server.on('upgrade', (req, socket, head) => {
    const path = new URL(req.url ?? '/', 'http://stand-in').pathname
    if (path !== '/ws') {
      socket.destroy()
      return
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const conn = { id: nextConn++, ws, agent: null, token: null }
      conns.set(conn.id, conn)
      record({ direction: 'open', conn: conn.id })
      ws.on('message', (data, isBinary) => onFrame(conn, isBinary ? Buffer.from(data) : Buffer.from(String(data), 'utf8')))
      ws.on('close', () => {
        conns.delete(conn.id)
        record({ direction: 'close', conn: conn.id })
      })
      ws.on('error', () => undefined)
    })
  })

  const targets = (to) => {
    const all = [...conns.values()]
    if (to === undefined || to === 'authenticated') return all.filter((c) => c.agent)
    if (to === 'all') return all
    return all.filter((c) => c.id === Number(to))
  }

  function parse(body) {
    if (body.length === 0) return {}
    return JSON.parse(body.toString('utf8'))
  }

  const positive = (n, what) => {
    if (n === undefined) return 1
    if (!Number.isInteger(n) || n < 1) throw new Error(`${what} must be a positive integer`)
    return n
  }

  function addCommandRule({ command, rule }, times) {
    const list = answerRules.get(command) ?? []
    list.push({ ...rule, times: positive(times, 'times') })
    answerRules.set(command, list)
    return { pending: Object.fromEntries(answerRules) }
  }

  function addRule(mode, b) {
    const command = Number(b.command)
    if (!CLIENT_COMMANDS[command]) throw new Error(`command must be a client command (1, 1000 to 1010)`)
    const rule = { mode, times: positive(b.times, 'times') }
    if (mode === 'delay') {
      if (!Number.isFinite(b.delayMs) || b.delayMs < 0) throw new Error('delayMs must be >= 0')
      rule.delayMs = b.delayMs
    }
    const list = answerRules.get(command) ?? []
    list.push(rule)
    answerRules.set(command, list)
    return { pending: Object.fromEntries(answerRules) }
  }

  const controls = {
    'POST /__test/ws/push'(b) {
      const items = Array.isArray(b) ? b : [b]
      let sent = 0
      for (const one of items) {
        if (one.rawHex !== undefined) {
          // Bytes exactly as given: frames of any shape, also broken ones.
          const raw = Buffer.from(String(one.rawHex), 'hex')
          for (const c of targets(one.to)) {
            c.ws.send(raw, { binary: true })
            record({ direction: 'out', conn: c.id, raw: raw.toString('hex') })
            sent++
          }
          continue
        }
        let command = Number(one.command)
        let payload
        if (one.notice) {
          command = 5002
          const n = one.notice
          payload = encodeMessage('CommonNoticeDataModel', {
            ...n,
            Data: typeof n.Data === 'string' ? n.Data : JSON.stringify(n.Data ?? {}),
          })
        } else {
          if (!Number.isInteger(command)) throw new Error('command must be an integer')
          payload = payloadFor(command, one)
        }
        for (const c of targets(one.to)) if (sendFrame(c, command, payload, { length: one.length, bare: one.bare })) sent++
      }
      return { sent }
    },
    'POST /__test/ws/withhold': (b) => addRule('withhold', b),
    'POST /__test/ws/delay': (b) => addRule('delay', b),
    'POST /__test/ws/reorder': (b) => addRule('reorder', b),
    'POST /__test/ws/answer-frames': (b) => addCommandRule(framesRule(b), b.times),
    'POST /__test/ws/refuse': (b) => addCommandRule(refuseRule(b), b.times),
    'POST /__test/ws/customer-message'(b) {
      const live = customerWrites(state().store, b)
      if (!live) throw new Error('no such customer')
      let sent = 0
      if (b.push !== false) {
        const payload = encodeMessage('CsImReceiveUserMessage', live)
        for (const c of targets('authenticated')) if (sendFrame(c, 2000, payload)) sent++
      }
      return { sent, message: { MsgId: live.MsgId, ModelId: live.ModelId } }
    },
    'POST /__test/ws/flood'(b) {
      const { store } = state()
      return runFlood(floodPlan(store, b), (userId, text) => {
        const live = customerWrites(store, { userId, text })
        const payload = encodeMessage('CsImReceiveUserMessage', live)
        let pushed = 0
        for (const c of targets('authenticated')) if (sendFrame(c, 2000, payload)) pushed++
        return { live, pushed }
      })
    },
    'POST /__test/ws/arrive'(b) {
      const { store } = state()
      const { live, reception } = customerArrives(store, b)
      let sent = 0
      const message = encodeMessage('CsImReceiveUserMessage', live)
      const received = encodeMessage('ReceiveCsImReceptionUserData', reception)
      for (const c of targets('authenticated')) {
        if (sendFrame(c, 2000, message)) sent++
        if (c.agent.Id === Number(reception.CsUserId)) sendFrame(c, 2002, received)
      }
      holderNotice(reception.UserId, reception.CsUserId)
      return { sent, message: { MsgId: live.MsgId, ModelId: live.ModelId } }
    },
    'DELETE /__test/ws/rules'() {
      answerRules = new Map()
      return { pending: {} }
    },
    'POST /__test/ws/drop'(b) {
      const list = targets(b.to ?? 'all')
      for (const c of list) {
        if (b.clean) c.ws.close(typeof b.code === 'number' ? b.code : 1000)
        else c.ws.terminate()
      }
      return { dropped: list.length }
    },
    'POST /__test/ws/fail-address'(b) {
      const times = positive(b.times, 'times')
      const script = { action: 'CsImV2-ImCustomer/GetServerResult', times }
      if (b.status !== undefined) script.status = b.status
      else script.code = b.code ?? 500
      script.message = b.message ?? 'WebSocket 服务暂不可用'
      const problem = state().control.addScript(script)
      if (problem) throw new Error(problem)
      return { scripted: script }
    },
    'GET /__test/ws/log': () => ({ entries: log }),
    'DELETE /__test/ws/log'() {
      log = []
      return { entries: [] }
    },
    'GET /__test/ws/connections': () => ({
      connections: [...conns.values()].map((c) => ({ id: c.id, authenticated: !!c.agent, agentId: c.agent?.Id ?? null })),
    }),
  }

  return {
    /** Sends one server frame to every signed-in connection; answers how many got it. */
    broadcast(command, typeName, message) {
      const payload = encodeMessage(typeName, message)
      let sent = 0
      for (const c of conns.values()) if (c.agent && sendFrame(c, command, payload)) sent++
      return sent
    },
    async handleControl(req, res, url, body) {
      if (!url.pathname.startsWith('/__test/ws/')) return false
      const fn = controls[`${req.method} ${url.pathname}`]
      if (!fn) {
        json(res, 404, { error: `no control ${req.method} ${url.pathname}` })
        return true
      }
      let b
      try {
        b = parse(body)
      } catch {
        json(res, 400, { error: 'body is not JSON' })
        return true
      }
      try {
        json(res, 200, await fn(b))
      } catch (e) {
        json(res, 400, { error: e.message })
      }
      return true
    },
    reset() {
      log = []
      answerRules = new Map()
    },
    close() {
      for (const c of conns.values()) c.ws.terminate()
      wss.close()
    },
  }
}
