// Finer test controls of the answers to sends, and a customer who writes:
//
//   POST /__test/ws/answer-frames {command, times?, frames: [{delayMs?, withhold?}, ...]}
//        each answer frame of the next `times` frames of `command` on its own
//        timing, counted from the client frame (for a send: 0 = the
//        SendMessageResult, 1 = the echo); a frame without an entry goes at once
//   POST /__test/ws/refuse {command, times?, error}
//        the next sends are refused with this error and nothing is stored
//   POST /__test/ws/customer-message {userId, text, msgType?, push?}
//        the customer writes: the message joins the customer's history and,
//        unless push is false, goes to every authenticated connection
//   POST /__test/ws/arrive {userId, text, nick?, robot?, headUrl?, msgType?, csUserId?, reason?, unreadType?}
//        a customer (new when unknown) writes and is received: the message
//        goes to every authenticated connection, then the reception (2002)
//        to the connections of the agent who serves the customer
import { idText, mediaContent } from './data.mjs'

const SEND_COMMANDS = new Set([1000, 1001])

function sendCommand(b) {
  const command = Number(b.command)
  if (!SEND_COMMANDS.has(command)) throw new Error('command must be 1000 (SendText) or 1001 (SendAssets)')
  return command
}

/** The rule of an answer-frames control. */
export function framesRule(b) {
  const command = sendCommand(b)
  if (!Array.isArray(b.frames)) throw new Error('frames must be a list')
  const frames = b.frames.map((f, i) => {
    if (!f || typeof f !== 'object') throw new Error(`frames[${i}] must be an object`)
    if (f.delayMs !== undefined && (!Number.isFinite(f.delayMs) || f.delayMs < 0)) throw new Error(`frames[${i}].delayMs must be >= 0`)
    return { delayMs: f.delayMs ?? 0, withhold: f.withhold === true }
  })
  return { command, rule: { mode: 'frames', frames } }
}

/** The rule of a refuse control. */
export function refuseRule(b) {
  const command = sendCommand(b)
  if (typeof b.error !== 'string' || !b.error) throw new Error('error must be a non-empty text')
  return { command, rule: { mode: 'refuse', error: b.error } }
}

/** Sends `frames` ([command, payload, opts]) each on its own timing under a frames rule. */
export function answerFrames(rule, frames, send, record) {
  frames.forEach((frame, i) => {
    const how = rule.frames[i] ?? { delayMs: 0, withhold: false }
    if (how.withhold) {
      record({ direction: 'withheld', command: frame[0] })
      return
    }
    if (how.delayMs > 0) setTimeout(() => send(...frame), how.delayMs)
    else send(...frame)
  })
}

let written = 0

/**
 * The customer's message: stored in the history and answered as the live
 * message to push, or null for an unknown customer. A media message may
 * name just the file id; it is stored as the JSON its card reads.
 */
export function customerWrites(store, b) {
  const customer = store.customers.get(idText(b.userId))
  if (!customer) return null
  if (typeof b.text !== 'string') throw new Error('text must be a text')
  const msgType = Number.isInteger(b.msgType) ? b.msgType : 1
  written += 1
  const record = store.addMessage(customer.Id, {
    Id: String(600000 + written),
    MsgId: `customer-msg-${written}`,
    MsgType: msgType,
    Message: msgType !== 1 && !b.text.startsWith('{') && !b.text.startsWith('<') ? mediaContent(msgType, b.text) : b.text,
  })
  return store.liveMessage(record)
}

/**
 * A reception (ReceiveCsImReceptionUserData as JSON) of a customer the agent
 * serves, with the reason and unread type the customer was received with: the
 * push at every sign-in carries them again, so a reconnect keeps the tags.
 */
export function receptionOf(store, customerId, agentId) {
  const { reason = '', unreadType = '' } = store.receptionOf(customerId) ?? {}
  const customer = store.customers.get(customerId)
  const robot = store.robots.get(customer.robot)
  const list = store.messages.get(customerId) ?? []
  const summary = (r) => ({
    Message: r.Message,
    SendTime: store.sentSecondsOf(r),
    MsgType: r.MsgType,
    ModelId: r.Id,
  })
  const last = list.at(-1)
  const lastOwn = list.findLast((r) => !r.IsRobotSend)
  return {
    CsUserId: String(agentId),
    UserId: customerId,
    UnreadCount: store.unreadOf(customerId),
    UnreadType: unreadType,
    ...(last ? { NewMessage: summary(last) } : {}),
    PushReason: reason,
    PushMsgId: lastOwn?.MsgId ?? '',
    ...(lastOwn ? { UserMessage: summary(lastOwn) } : {}),
    Robot: { Username: robot.Username, Id: String(robot.Id), Nick: robot.Nick, RobotType: robot.RobotType, HeadUrl: robot.HeadUrl },
    User: { Id: String(customer.Id), HeadUrl: customer.HeadUrl, Nick: customer.Nick, UserName: customer.UserName },
  }
}

/**
 * A customer arrives: an unknown `userId` becomes a new customer (`nick`
 * needed, `robot` optional), the message is stored, and the agent
 * (`csUserId`, default the demo agent) now serves the customer. Answers the
 * live message and the reception to push.
 */
export function customerArrives(store, b) {
  const id = idText(b.userId)
  if (!id) throw new Error('userId must be a whole number from 1 to 2^63 - 1 (a digit text past 2^53)')
  if (!store.customers.has(id)) {
    if (typeof b.nick !== 'string' || !b.nick) throw new Error('a new customer needs a nick')
    const robot = b.robot ?? [...store.robots.keys()][0]
    if (!store.robots.has(robot)) throw new Error('no such robot')
    store.customers.set(id, { Id: id, Nick: b.nick, UserName: `guest_${id}`, HeadUrl: b.headUrl ?? '', robot })
  }
  const agentId = b.csUserId ?? store.agents[0].Id
  store.receive(id, agentId, { reason: b.reason ?? '', unreadType: b.unreadType ?? '' })
  const live = customerWrites(store, { ...b, userId: id })
  return { live, reception: receptionOf(store, id, agentId) }
}
