// Seeded demo data and the state the actions change (sessions, tokens).
// Everything lives in memory; `createStore()` gives a fresh copy, so a test
// can reset the server to the seed at any time. The sign-in tokens and the
// session list may be carried over from a saved `snapshot()`, so that a
// restarted server still knows the agents signed in before.
import { randomBytes } from 'node:crypto'

/** The account printed at start-up; tests sign in with it too. */
export const DEMO_ACCOUNT = Object.freeze({ username: 'kefu01', password: 'demo-pass-01' })

const AGENTS = [
  { Id: 1001, UserName: 'kefu01', Password: DEMO_ACCOUNT.password, Nick: '客服小美', Avatar: 'avatar-agent-1001.svg' },
  { Id: 1002, UserName: 'kefu02', Password: 'demo-pass-02', Nick: '客服阿强', Avatar: 'avatar-agent-1002.svg' },
  { Id: 1003, UserName: 'kefu03', Password: 'demo-pass-03', Nick: '客服小林', Avatar: '' },
]

// One robot per messaging network: 0 WeChat, 1 WeCom, 2 QQ.
const ROBOTS = [
  { Id: 5001, Username: 'wxid_vorlan_a', Nick: '返利小助手', RobotType: 0, HeadUrl: 'avatar-robot-5001.svg' },
  { Id: 5002, Username: 'wecom_vorlan_b', Nick: '企业微信客服', RobotType: 1, HeadUrl: 'avatar-robot-5002.svg' },
  { Id: 5003, Username: '10086001', Nick: 'QQ返利君', RobotType: 2, HeadUrl: 'avatar-robot-5003.svg' },
]

const INT64_MAX = 2n ** 63n - 1n
const SAFE_MAX = BigInt(Number.MAX_SAFE_INTEGER)

/**
 * The decimal text of a customer or message id given as a number, digit text
 * or bigint; null unless it is a whole number from 1 to 2^63 - 1. Ids are kept
 * as these texts: some are past 2^53, where a JavaScript number loses digits.
 */
export function idText(value) {
  if (typeof value === 'number' && !Number.isSafeInteger(value)) return null
  const text = String(value ?? '')
  if (!/^[1-9]\d{0,18}$/.test(text)) return null
  return BigInt(text) <= INT64_MAX ? text : null
}

/** Whether an id (decimal text) is past 2^53, so only a 64-bit reader keeps it. */
export const isWideId = (id) => BigInt(id) > SAFE_MAX

/** The id as a number to count seeded data from: itself, or for a wide id a safe stand-in. */
export const idSeed = (id) => (isWideId(id) ? Number(BigInt(id) % 1_000_000_000_000n) : Number(id))

// Customers, ids as decimal texts. One is past 2^53: its id, and the ids of
// its messages, stay exact only where the client reads them as 64-bit values
// (WebSocket frames, the notices' big-number JSON) or as texts (HTTP answers).
const WIDE_CUSTOMER = '9007199254740993'
const CUSTOMERS = [
  { Id: '1700000000001', Nick: '张伟', UserName: 'zhangwei88', HeadUrl: 'avatar-user-1.svg', robot: 5001 },
  { Id: '1700000000002', Nick: '王芳', UserName: 'wangfang_sh', HeadUrl: 'avatar-user-2.svg', robot: 5001 },
  { Id: '1700000000003', Nick: '李娜', UserName: 'lina2019', HeadUrl: '', robot: 5002 },
  { Id: '1700000000004', Nick: '刘洋', UserName: 'liuyang_bj', HeadUrl: 'avatar-user-4.svg', robot: 5002 },
  { Id: '1700000000005', Nick: '陈静', UserName: '2233445566', HeadUrl: '', robot: 5003 },
  { Id: WIDE_CUSTOMER, Nick: '孙悦', UserName: 'sunyue_2049', HeadUrl: '', robot: 5001 },
  { Id: '1700000000006', Nick: '赵磊', UserName: 'zhaolei_gz', HeadUrl: '', robot: 5003 },
]

// Conversation seeds: [customer index, from robot?, type, text]; times are
// laid out backwards from "now" at start-up, one minute apart.
const CHATS = [
  [0, false, 1, '你好，我的订单返利什么时候到账？'],
  [0, true, 1, '您好，订单确认收货后 7 天内结算，请耐心等待[微笑]'],
  [0, false, 1, '好的，谢谢'],
  [1, false, 1, '提现一直显示未审核'],
  [1, true, 1, '已为您加急处理，请稍候'],
  [1, false, 2, 'image:demo-image-1.svg'],
  [2, false, 1, '怎么绑定淘宝账号？'],
  [3, false, 1, '我要人工客服'],
  [3, true, 1, '您好，人工客服为您服务'],
  [4, false, 1, '积分可以换什么？'],
  [5, false, 1, '我的返利订单找不到了'],
  [6, false, 1, '链接打不开 https://example.com/item?id=42'],
]

const FAST_REPLIES = [
  {
    Id: 1,
    Title: '常用问候',
    Order: 0,
    Items: [
      { Id: 11, Message: '您好，请问有什么可以帮您？', Order: 0, Resources: [] },
      { Id: 12, Message: '感谢您的耐心等待[微笑]', Order: 1, Resources: [] },
    ],
  },
  {
    Id: 2,
    Title: '返利说明',
    Order: 1,
    Items: [
      { Id: 21, Message: '订单确认收货后 7 天内结算返利。', Order: 0, Resources: [] },
      {
        Id: 22,
        Message: '提现步骤见下图',
        Order: 1,
        Resources: [{ Type: 0, FileId: 'demo-image-1.svg', Name: '提现步骤.svg' }],
      },
    ],
  },
]

function pad(n, width = 2) {
  return String(n).padStart(width, '0')
}

/** The server's date text: "yyyy-MM-dd HH:mm:ss" in local time. */
export function dateText(ms) {
  const d = new Date(ms)
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
  )
}

function svgAvatar(label, colour) {
  return Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">` +
      `<rect width="64" height="64" rx="12" fill="${colour}"/>` +
      `<text x="32" y="40" font-size="22" text-anchor="middle" fill="#fff">${label}</text></svg>`,
    'utf8',
  )
}

function seedFiles() {
  const files = new Map()
  const put = (id, label, colour) =>
    files.set(id, { name: id, contentType: 'image/svg+xml', bytes: svgAvatar(label, colour) })
  put('avatar-agent-1001.svg', 'A1', '#0096f5')
  put('avatar-agent-1002.svg', 'A2', '#18a058')
  put('avatar-robot-5001.svg', 'R0', '#2080f0')
  put('avatar-robot-5002.svg', 'R1', '#f0a020')
  put('avatar-robot-5003.svg', 'R2', '#d03050')
  put('avatar-user-1.svg', 'U1', '#a782fe')
  put('avatar-user-2.svg', 'U2', '#36ad6a')
  put('avatar-user-4.svg', 'U4', '#de576d')
  put('demo-image-1.svg', 'IMG', '#716875')
  return files
}

/** The text a media message with this file is stored with: the JSON its card reads. */
export function mediaContent(msgType, fileId) {
  switch (msgType) {
    case 2:
      return JSON.stringify({ ImagePath: fileId, ThumbImagePath: fileId })
    case 3:
      return JSON.stringify({ VideoPath: fileId, VideoImagePath: '' })
    case 6:
      return JSON.stringify({ VoicePath: fileId, VoiceLength: 0 })
    case 7:
      return JSON.stringify({ Name: '', Url: fileId, Width: 0, Height: 0 })
    default:
      return fileId
  }
}

// Message types whose text is the JSON of a data field of the live message.
const LIVE_DATA = { 2: 'ImageData', 3: 'VideoData', 6: 'VoiceData', 7: 'CustomEmoji' }

/** A head image address on this server; the client asks for "/64" where the address ends in "/0". */
const headUrl = (baseUrl, fileId, size) => (fileId ? `${baseUrl}/head/${encodeURIComponent(fileId)}/${size}` : '')

/**
 * A fresh in-memory state, seeded with the demo data, or with the tokens and
 * sessions of `saved` (a `snapshot()`). `onChange` runs after every change
 * that a snapshot holds. `baseUrl` is this server's address, for the seeded
 * head images.
 */
export function createStore(now = Date.now(), { saved, onChange = () => {}, baseUrl = 'http://127.0.0.1:5080' } = {}) {
  const robots = new Map(ROBOTS.map((r) => [r.Id, { ...r, HeadUrl: headUrl(baseUrl, r.HeadUrl, 132) }]))
  const customers = new Map(CUSTOMERS.map((c) => [c.Id, { ...c, HeadUrl: headUrl(baseUrl, c.HeadUrl, 0) }]))
  const agents = AGENTS.map((a) => ({ ...a }))
  const files = seedFiles()
  const tokens = new Map() // token -> agent id

  // Messages per customer id, oldest first. Every stored message gets, once,
  // `Order` = the Unix seconds of its send time and `Sequence` = a running
  // number of its customer (ties within one second); pushes, echoes and
  // history answers all carry these two unchanged.
  const messages = new Map()
  const sequences = new Map() // customer id -> last Sequence
  const unread = new Map() // customer id -> the customer's messages since the agent looked
  const selected = new Map() // agent id -> the customer whose conversation is open
  const receptions = new Map() // customer id -> the agent who serves the customer
  let recordSeq = 0
  // The exact send time of a stored message (its texts keep whole seconds).
  const sentAt = new WeakMap()
  const sentMsOf = (r) => sentAt.get(r) ?? new Date(r.SendDateTime.replace(' ', 'T')).getTime()

  // Changes during seeding are no changes of a saved state.
  let ready = false
  const changed = () => ready && onChange()

  const isSelectedByAnyone = (customerId) => [...selected.values()].includes(customerId)

  /**
   * Stores a message of a customer's conversation sent at `sentMs` and
   * brings unread count and session up to date. `fields` are the record's
   * fields (`Message`, `MsgType`, `IsRobotSend`, `QdUserId`, `Qoute`, ...);
   * `Id`, `MsgId` may be given, `Order`, `Sequence` and the times never.
   */
  function addMessage(customerId, fields, sentMs = Date.now(), { touch = true } = {}) {
    const customer = customers.get(customerId)
    const robot = robots.get(customer.robot)
    recordSeq += 1
    // A wide customer's messages get wide ids too, whatever the caller chose:
    // ModelId and the history's Id must then travel exact.
    const wideId = isWideId(customerId) ? { Id: String(SAFE_MAX + 2n * BigInt(recordSeq)) } : {}
    const sequence = (sequences.get(customerId) ?? 0) + 1
    sequences.set(customerId, sequence)
    const record = {
      Id: String(900_000 + recordSeq),
      QdUserId: 0,
      UserId: String(customerId),
      Robot: { ...robot },
      MsgId: `msg-${recordSeq}`,
      MsgType: 1,
      Message: '',
      AnalysisMessage: '',
      IsRobotSend: false,
      Other: '',
      IsRevoke: false,
      ...fields,
      ...wideId,
      SendDateTime: dateText(sentMs),
      Order: Math.floor(sentMs / 1000),
      CreateTime: dateText(sentMs),
      Sequence: sequence,
    }
    sentAt.set(record, sentMs)
    const list = messages.get(customerId) ?? []
    list.push(record)
    messages.set(customerId, list)
    // The agent's reply reads the conversation; a customer's message counts
    // unless the agent has the conversation open.
    if (record.IsRobotSend) unread.set(customerId, 0)
    else if (!isSelectedByAnyone(customerId)) unread.set(customerId, (unread.get(customerId) ?? 0) + 1)
    if (touch) touchSession(customerId)
    return record
  }

  /** The live form (CsImReceiveUserMessage as JSON) of a stored message. */
  function liveMessage(record, extra = {}) {
    const customerId = record.UserId
    const customer = customers.get(customerId)
    const robot = record.Robot
    const seconds = Math.floor(sentMsOf(record) / 1000)
    const live = {
      Robot: { Username: robot.Username, Id: String(robot.Id), Nick: robot.Nick, RobotType: robot.RobotType, HeadUrl: robot.HeadUrl },
      User: { Id: String(customer.Id), HeadUrl: customer.HeadUrl, Nick: customer.Nick, UserName: customer.UserName },
      MsgId: record.MsgId,
      MsgType: record.MsgType,
      Message: record.Message,
      SendDateTime: seconds,
      IsRobotSend: record.IsRobotSend,
      Other: record.Other,
      Sequence: record.Sequence,
      ModelId: record.Id,
      QDUserId: String(record.QdUserId ?? 0),
      UnreadCount: unread.get(customerId) ?? 0,
      CreateTime: seconds,
      Order: record.Order,
      ...(record.Qoute ? { Quote: { UserNick: record.Qoute.UserNick, Message: record.Qoute.Message } } : {}),
      ...extra,
    }
    const dataField = LIVE_DATA[record.MsgType]
    if (dataField) {
      try {
        live[dataField] = JSON.parse(record.Message)
      } catch {
        // Contents that do not parse travel as text only, as the real server's would.
      }
    }
    return live
  }

  // Sessions keyed by customer id, each with the millisecond of its last
  // change: the poll cursor is such a time.
  const sessions = new Map()
  function touchSession(customerId) {
    const customer = customers.get(customerId)
    const robot = robots.get(customer.robot)
    const last = (messages.get(customerId) ?? []).at(-1)
    sessions.set(customerId, {
      changedMs: Date.now(),
      session: {
        User: { Id: customer.Id, HeadUrl: customer.HeadUrl, Nick: customer.Nick, UserName: customer.UserName },
        Robot: { ...robot },
        // Milliseconds of the last message's time.
        Order: last ? sentMsOf(last) : now,
        ...(last
          ? {
              NewMessage: {
                Message: last.Message,
                SendTime: last.SendDateTime,
                MsgType: last.MsgType,
                ModelId: last.Id,
              },
            }
          : {}),
        // The agent who serves the customer; 0 while nobody does.
        CsUserId: receptions.get(customerId)?.agentId ?? 0,
        UnreadCount: unread.get(customerId) ?? 0,
      },
    })
    changed()
    return sessions.get(customerId).session
  }

  CHATS.forEach(([ci, fromRobot, type, text], i) => {
    const customer = CUSTOMERS[ci]
    addMessage(
      customer.Id,
      {
        MsgId: `seed-msg-${i + 1}`,
        QdUserId: fromRobot ? agents[0].Id : 0,
        MsgType: type,
        Message: type === 1 ? text : mediaContent(type, text.slice(6)),
        IsRobotSend: fromRobot,
      },
      now - (CHATS.length - i) * 60_000,
      { touch: false },
    )
  })

  if (saved) {
    for (const [token, agentId] of saved.tokens ?? []) tokens.set(token, agentId)
    for (const [id, entry] of saved.sessions ?? []) {
      const customer = customers.get(idText(id))
      if (!customer || !Number.isFinite(entry?.changedMs)) continue
      // Head images live on this server, whatever port it had before.
      entry.session.User.HeadUrl = customer.HeadUrl
      entry.session.Robot.HeadUrl = robots.get(customer.robot).HeadUrl
      sessions.set(customer.Id, entry)
    }
    for (const [id, reception] of saved.receptions ?? []) {
      const customerId = idText(id)
      if (customers.has(customerId) && reception?.agentId) receptions.set(customerId, reception)
    }
  } else {
    // Every seeded customer but the last starts with a session; the agent
    // serves those whose last word is the customer's.
    for (const c of CUSTOMERS.slice(0, -1)) {
      if (!messages.get(c.Id).at(-1).IsRobotSend) receptions.set(c.Id, { agentId: agents[0].Id, reason: '', unreadType: '' })
      touchSession(c.Id)
    }
  }

  ready = true

  const menus = structuredClone(FAST_REPLIES).map((m) => ({
    ...m,
    Items: m.Items.map((it) => ({ ...it, MenuId: m.Id })),
  }))

  return {
    agents,
    robots,
    customers,
    messages,
    files,
    menus,
    config: { IsChatDetailed: true },
    serviceVersion: '2.0.34.0',

    signIn(username, password) {
      const agent = agents.find((a) => a.UserName === username && a.Password === password)
      if (!agent) return null
      const token = randomBytes(24).toString('hex')
      tokens.set(token, agent.Id)
      onChange()
      return { agent, token }
    },
    agentByToken(token) {
      if (!token || !tokens.has(token)) return null
      return agents.find((a) => a.Id === tokens.get(token)) ?? null
    },
    /**
     * The GetSessions answer. A cursor is a time in milliseconds: the answer
     * brings the sessions changed at or after it, oldest change first, and
     * the time of its newest change (the cursor given when nothing changed).
     * No cursor (or "0") is the start-up pull: every session at once, and
     * "0", which ends the pull; the client's poll then goes on from its own
     * "now".
     */
    sessionsSince(cursor) {
      const from = /^\d{1,15}$/.test(cursor ?? '') ? Number(cursor) : 0
      const list = [...sessions.values()].filter((s) => s.changedMs >= from).sort((a, b) => a.changedMs - b.changedMs)
      if (from === 0) return { Cursor: '0', Sessions: list.map((s) => s.session) }
      return { Cursor: String(list.at(-1)?.changedMs ?? from), Sessions: list.map((s) => s.session) }
    },
    /** The session of a customer, brought up to date; an agent given now serves the customer. */
    createSession(customerId, agentId) {
      if (!customers.has(customerId)) return null
      if (agentId) receptions.set(customerId, { agentId, reason: '', unreadType: '' })
      return touchSession(customerId)
    },
    addMessage,
    liveMessage,
    /** Replaces a customer's history with `records` (full records, oldest first) and counts its unread tail. */
    setHistory(customerId, records) {
      messages.set(customerId, records)
      sequences.set(customerId, Math.max(0, ...records.map((r) => r.Sequence)))
      let count = 0
      for (const r of records) count = r.IsRobotSend ? 0 : count + 1
      unread.set(customerId, count)
      return touchSession(customerId)
    },
    unreadOf: (customerId) => unread.get(customerId) ?? 0,
    /** Unix seconds of a stored message's send time. */
    sentSecondsOf: (record) => Math.floor(sentMsOf(record) / 1000),
    /** The agent opened a customer's conversation: it is read. */
    select(agentId, customerId) {
      selected.set(agentId, customerId)
      if (!sessions.has(customerId)) return
      unread.set(customerId, 0)
      touchSession(customerId)
    },
    leave(agentId, customerId) {
      if (selected.get(agentId) === customerId) selected.delete(agentId)
    },
    /** The agent now serves the customer (the waiting list), for this reason and unread type. */
    receive(customerId, agentId, { reason = '', unreadType = '' } = {}) {
      receptions.set(customerId, { agentId, reason, unreadType })
      touchSession(customerId)
    },
    endReception(customerId) {
      if (receptions.delete(customerId)) touchSession(customerId)
    },
    /** The customers the agent serves, oldest reception first. */
    receptionsOf: (agentId) => [...receptions].filter(([, r]) => r.agentId === agentId).map(([c]) => c),
    /** Why the customer waits: {agentId, reason, unreadType}, or null. */
    receptionOf: (customerId) => receptions.get(customerId) ?? null,
    /** What a restarted server needs to carry on: tokens, sessions (with their change times), receptions. */
    snapshot() {
      return { tokens: [...tokens], sessions: [...sessions], receptions: [...receptions] }
    },
    /** The session of a customer as it stands, or null. */
    sessionOf(customerId) {
      return sessions.get(customerId)?.session ?? null
    },
  }
}
