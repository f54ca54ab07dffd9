// The searchable message history of each customer: a generated archive of
// 5,000 older messages (about one every two hours, back some fourteen
// months) followed by the live history the other actions keep. Search and
// context read both; neither changes anything.
import { dateText, idSeed } from './data.mjs'

export const ARCHIVE_SIZE = 5000
const STEP_MS = 2 * 3_600_000

const PHRASES = [
  '请问我的返利什么时候到账？',
  '订单号 (2026) 已经确认收货了',
  '积分 * 2 活动还有吗',
  '好的，谢谢客服',
  '提现一直显示未审核',
  '链接打不开 https://example.com/item?id=42',
  '您好，已为您加急处理[微笑]',
  '怎么绑定淘宝账号？',
]

const archives = new WeakMap()

function archiveOf(store, customerId) {
  let byCustomer = archives.get(store)
  if (!byCustomer) archives.set(store, (byCustomer = new Map()))
  if (!byCustomer.has(customerId)) {
    const customer = store.customers.get(customerId)
    const robot = store.robots.get(customer.robot)
    const oldest = Date.now() - ARCHIVE_SIZE * STEP_MS - 3_600_000
    byCustomer.set(
      customerId,
      Array.from({ length: ARCHIVE_SIZE }, (_, i) => {
        const sent = oldest + i * STEP_MS
        const fromRobot = i % 3 === 1
        const type = i % 97 === 0 ? 2 : 1
        return {
          Id: String((idSeed(customerId) % 1_000_000) * 10_000 + i + 1),
          QdUserId: fromRobot ? store.agents[0].Id : 0,
          UserId: String(customerId),
          Robot: { ...robot },
          MsgId: `archive-${customerId}-${i + 1}`,
          MsgType: type,
          Message:
            type === 2
              ? JSON.stringify({ ImagePath: 'demo-image-1.svg', ThumbImagePath: 'demo-image-1.svg' })
              : `${PHRASES[i % PHRASES.length]} #${i + 1}`,
          AnalysisMessage: '',
          IsRobotSend: fromRobot,
          Other: '',
          SendDateTime: dateText(sent),
          Order: Math.floor(sent / 1000),
          IsRevoke: false,
          CreateTime: dateText(sent),
          Sequence: i + 1,
        }
      }),
    )
  }
  return byCustomer.get(customerId)
}

const timeOf = (r) => new Date(r.SendDateTime.replace(' ', 'T')).getTime()

/** The customer's whole history within [start, end], oldest first. */
function historyIn(store, customerId, start, end) {
  const all = [...archiveOf(store, customerId), ...(store.messages.get(customerId) ?? [])]
  return all.filter((r) => {
    const t = timeOf(r)
    return t >= start && t <= end
  })
}

function range(b, fail) {
  const start = new Date(b.Start ?? 0).getTime()
  const end = b.End === undefined ? Date.now() : new Date(b.End).getTime()
  if (Number.isNaN(start) || Number.isNaN(end)) fail('时间范围无效')
  return [start, end]
}

const countOf = (b, fallback) => (Number.isInteger(b.Count) && b.Count > 0 ? Math.min(b.Count, 200) : fallback)

/** Handlers for http.mjs, given its body reader, failure and customer-id helpers. */
export function recordActions({ jsonBody, fail, customerIdOf }) {
  return {
    'POST CsImV2-ImCustomerMsg/SearchMessageByUser'(ctx) {
      const b = jsonBody(ctx)
      const id = customerIdOf(ctx, String(b.UserId ?? ''))
      const keyword = typeof b.Keyword === 'string' ? b.Keyword : ''
      const count = countOf(b, 20)
      // Pages 0 and 1 are both the newest page.
      const page = Number.isInteger(b.Index) && b.Index > 1 ? b.Index : 1
      const hits = historyIn(ctx.store, id, ...range(b, fail))
        .filter((r) => !keyword || (r.MsgType === 1 && r.Message.includes(keyword)))
        .reverse()
      return structuredClone(hits.slice((page - 1) * count, page * count))
    },
    'POST CsImV2-ImCustomerMsg/GetContextMessageByUser'(ctx) {
      const b = jsonBody(ctx)
      const id = customerIdOf(ctx, String(b.UserId ?? ''))
      const count = countOf(b, 20)
      const list = historyIn(ctx.store, id, ...range(b, fail))
      const at = list.findIndex((r) => r.Id === String(b.MsgId))
      if (at < 0) return []
      let slice
      if (b.Direction === 0) slice = list.slice(Math.max(0, at - count), at)
      else if (b.Direction === 1) slice = list.slice(at + 1, at + 1 + count)
      else {
        const before = Math.floor((count - 1) / 2)
        const from = Math.max(0, at - before)
        slice = list.slice(from, from + count)
      }
      return structuredClone(slice)
    },
  }
}
