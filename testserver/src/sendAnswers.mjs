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
import { dateText } from './data.mjs'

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
 * The customer's message: appended to the history and answered as the live
 * message to push, or null for an unknown customer.
 */
export function customerWrites(store, b) {
  const customer = store.customers.get(Number(b.userId))
  if (!customer) return null
  if (typeof b.text !== 'string') throw new Error('text must be a text')
  const robot = store.robots.get(customer.robot)
  const now = Date.now()
  written += 1
  const modelId = String(600000 + written)
  const msgId = `customer-msg-${written}`
  const msgType = Number.isInteger(b.msgType) ? b.msgType : 1
  const list = store.messages.get(customer.Id) ?? []
  list.push({
    Id: modelId,
    QdUserId: 0,
    UserId: String(customer.Id),
    Robot: { ...robot },
    MsgId: msgId,
    MsgType: msgType,
    Message: b.text,
    AnalysisMessage: '',
    IsRobotSend: false,
    Other: '',
    SendDateTime: dateText(now),
    Order: now,
    IsRevoke: false,
    CreateTime: dateText(now),
    Sequence: written,
  })
  store.messages.set(customer.Id, list)
  return {
    Robot: { Username: robot.Username, Id: String(robot.Id), Nick: robot.Nick, RobotType: robot.RobotType, HeadUrl: robot.HeadUrl },
    User: { Id: String(customer.Id), HeadUrl: customer.HeadUrl, Nick: customer.Nick, UserName: customer.UserName },
    MsgId: msgId,
    MsgType: msgType,
    Message: b.text,
    SendDateTime: Math.floor(now / 1000),
    Sequence: written,
    ModelId: modelId,
    CreateTime: Math.floor(now / 1000),
    Order: written,
    UnreadCount: 1,
  }
}
