// A flood of live messages: the customers write in turn, at a steady rate.
//
//   POST /__test/ws/flood {userIds, count, perSecond?, text?}
//        `count` messages, the customers of `userIds` in turn, each stored in
//        its customer's history and pushed to every authenticated connection;
//        `perSecond` spreads them over time (every 10 ms its share), without
//        it they go at once. The text is `text` (default "flood") + " " + the
//        running number from 1. Answers once the last one went:
//        {sent, ms, last: {customer id: {MsgId, ModelId, Message}}}
import { idText } from './data.mjs'

const MAX_COUNT = 1_000_000
const TICK_MS = 10

/** The checked form of a flood's body. */
export function floodPlan(store, b) {
  if (!Array.isArray(b.userIds) || b.userIds.length === 0) throw new Error('userIds must be a non-empty list')
  const userIds = b.userIds.map((u) => {
    const id = idText(u)
    if (!id || !store.customers.has(id)) throw new Error(`no such customer: ${u}`)
    return id
  })
  if (!Number.isInteger(b.count) || b.count < 1 || b.count > MAX_COUNT) throw new Error(`count must be a whole number from 1 to ${MAX_COUNT}`)
  if (b.perSecond !== undefined && !(Number.isFinite(b.perSecond) && b.perSecond > 0)) throw new Error('perSecond must be above 0')
  if (b.text !== undefined && typeof b.text !== 'string') throw new Error('text must be a text')
  return { userIds, count: b.count, perSecond: b.perSecond, text: b.text ?? 'flood' }
}

/**
 * Runs a flood: `write(userId, text)` stores one message and pushes it,
 * answering the live message and how many connections got it.
 */
export async function runFlood(plan, write) {
  const started = Date.now()
  const last = {}
  let done = 0
  let sent = 0
  const one = () => {
    const userId = plan.userIds[done % plan.userIds.length]
    done += 1
    const text = `${plan.text} ${done}`
    const { live, pushed } = write(userId, text)
    sent += pushed
    last[userId] = { MsgId: live.MsgId, ModelId: live.ModelId, Message: live.Message }
  }
  if (!plan.perSecond) while (done < plan.count) one()
  while (done < plan.count) {
    // Catches up with the clock, so a late tick does not slow the rate.
    const due = Math.min(plan.count, Math.floor(((Date.now() - started) * plan.perSecond) / 1000) + 1)
    while (done < due) one()
    if (done < plan.count) await new Promise((r) => setTimeout(r, TICK_MS))
  }
  return { sent, ms: Date.now() - started, last }
}
