// A customer's account on the platform: shopping orders, withdrawal requests
// and the points ledger, with paging and the actions agents take on them.
// Seeded per customer on first use, deterministically from the customer id.
import { dateText, idSeed } from './data.mjs'

const ORDER_STATUSES = [1001, 1002, 1003, 2002, 3001, 3002, 3003, 3004, 3005, 3006]
const ITEMS = ['夏季纯棉短袖T恤男款宽松百搭', '无线蓝牙耳机降噪长续航', '家用智能电饭煲4L大容量', '儿童益智积木拼装玩具', '进口零食大礼包办公室休闲']
const POINT_KINDS = [0, 1, 2, 3, 9, 101, 102, 1000, 1001, 2000]

const accounts = new WeakMap()

function seed(customerId, now) {
  const n = idSeed(customerId)
  const day = 86_400_000
  const orders = Array.from({ length: 47 }, (_, i) => {
    const status = ORDER_STATUSES[i % ORDER_STATUSES.length]
    const refund = [2002, 3003, 3004].includes(status)
    return {
      Id: n * 100 + i + 1,
      LianMengType: i % 3,
      OrderId: `${2026000000000 + n % 100000 * 1000 + i}`,
      UserId: i % 7 === 6 ? '0' : String(customerId),
      Title: `${ITEMS[i % ITEMS.length]} 第${i + 1}单`,
      ItemImage: 'demo-image-1.svg',
      SystemOrderStatus: status,
      PayStatus: i % 4,
      PayPrice: 19.9 + i,
      UserCommission: Number((1.2 + i * 0.1).toFixed(2)),
      TotalCommissionActual: Number((2 + i * 0.2).toFixed(2)),
      RebateCalculateInfo: `商品佣金：￥${(2 + i * 0.2).toFixed(2)}\n返利比例：60%\n用户返利：￥${(1.2 + i * 0.1).toFixed(2)}`,
      PayTime: dateText(now - i * day),
      ConfirmTime: status === 3001 ? dateText(now - i * day + day) : '1900-01-01 00:00:00',
      ThawingTime: i % 5 === 0 ? dateText(now + 7 * day) : '1900-01-01 00:00:00',
      RefundData: refund ? JSON.stringify({ refundCreateTime: dateText(now - day), refundFee: '9.90', showRefundStatus: '退款成功' }) : '',
    }
  })
  const withdrawals = Array.from({ length: 45 }, (_, i) => ({
    Id: n * 100 + i + 1,
    ApplyTime: dateText(now - i * day),
    VerifyTime: i % 3 === 0 ? '1900-01-01 00:00:00' : dateText(now - i * day + 3_600_000),
    VerifyStatus: i % 3 === 0 ? 1 : [2, 3, 4][i % 3],
    CashAmount: 10 + (i % 5) * 10,
    Remark: i % 4 === 0 ? '' : `第${i + 1}次提现`,
  }))
  let balance = 5000
  const points = Array.from({ length: 52 }, (_, i) => {
    const change = i % 3 === 0 ? -15 * ((i % 4) + 1) : 20 + i
    const rec = {
      Id: n * 1000 + i + 1,
      ChangeType: POINT_KINDS[i % POINT_KINDS.length],
      CreateTime: dateText(now - i * 3_600_000),
      BeforeModify: balance,
      ChangePoint: change,
      AfterModify: balance + change,
      Description: `积分变动说明 ${i + 1}：订单返利、签到或提现所致的积分变化，详情请见账户流水。`.repeat(i % 4 === 0 ? 3 : 1),
    }
    balance += change
    return rec
  })
  return { orders, withdrawals, points }
}

function accountOf(store, customerId) {
  let byCustomer = accounts.get(store)
  if (!byCustomer) accounts.set(store, (byCustomer = new Map()))
  if (!byCustomer.has(customerId)) byCustomer.set(customerId, seed(customerId, Date.now()))
  return byCustomer.get(customerId)
}

function pageOf(list, b) {
  const size = Number.isInteger(b.PageSize) && b.PageSize > 0 ? Math.min(b.PageSize, 100) : 20
  const index = Number.isInteger(b.PageIndex) && b.PageIndex > 0 ? b.PageIndex : 1
  return {
    items: list.slice((index - 1) * size, index * size),
    PageNumber: Math.max(1, Math.ceil(list.length / size)),
    TotalNumber: list.length,
  }
}

/** Finds a record by `Id` across every customer the store has seeded. */
function findRecord(store, kind, id) {
  for (const account of accounts.get(store)?.values() ?? []) {
    const hit = account[kind].find((r) => String(r.Id) === String(id))
    if (hit) return hit
  }
  return undefined
}

/** Handlers for http.mjs, given its body reader, failure and customer-id helpers. */
export function accountActions({ jsonBody, fail, customerIdOf }) {
  const ledger = (ctx, b) => accountOf(ctx.store, customerIdOf(ctx, String(b.Keyword ?? '')))
  const withdrawal = (ctx, id) => findRecord(ctx.store, 'withdrawals', id) ?? fail('提现记录不存在')
  const order = (ctx, id) => findRecord(ctx.store, 'orders', id) ?? fail('订单不存在')
  const audited = (r) => (r.VerifyStatus !== 1 ? { IsOK: false, Message: '该申请已处理' } : null)

  return {
    'POST CsImV2-ImCustomer/SearchUser'(ctx) {
      const b = jsonBody(ctx)
      const keyword = typeof b.Keyword === 'string' ? b.Keyword.trim() : ''
      const count = Number.isInteger(b.Count) && b.Count > 0 ? Math.min(b.Count, 100) : 20
      if (!keyword) return []
      return [...ctx.store.customers.values()]
        .filter((c) => c.Nick.includes(keyword) || c.UserName.includes(keyword))
        .slice(0, count)
        .map((c) => ({
          User: { Id: c.Id, HeadUrl: c.HeadUrl, Nick: c.Nick, UserName: c.UserName },
          Robot: { ...ctx.store.robots.get(c.robot) },
        }))
    },
    'POST User-PointsRecordDB/GetPointsRecords'(ctx) {
      const b = jsonBody(ctx)
      const p = pageOf(ledger(ctx, b).points, b)
      return { Datas: p.items.length ? [{ PointsRecordInfos: p.items }] : [], PageNumber: p.PageNumber, TotalNumber: p.TotalNumber }
    },
    'POST User-TiXianFunction/GetTiXianRecords'(ctx) {
      const b = jsonBody(ctx)
      const p = pageOf(ledger(ctx, b).withdrawals, b)
      return { Datas: p.items.length ? [{ TiXianRecordInfos: p.items }] : [], PageNumber: p.PageNumber, TotalNumber: p.TotalNumber }
    },
    'POST User-LianMengOrderDB/GetUserOrders'(ctx) {
      const b = jsonBody(ctx)
      const account = accountOf(ctx.store, customerIdOf(ctx, String(b.UserId ?? '')))
      const keyword = typeof b.Keyword === 'string' ? b.Keyword.trim() : ''
      const list = keyword ? account.orders.filter((o) => o.Title.includes(keyword) || o.OrderId.includes(keyword)) : account.orders
      const p = pageOf(list, b)
      return { Datas: p.items, PageNumber: p.PageNumber, TotalNumber: p.TotalNumber }
    },
    'POST User-LianMengOrderDB/UnBindUser'(ctx) {
      const o = order(ctx, jsonBody(ctx).OrderId)
      if (o.UserId === '0') return false
      o.UserId = '0'
      return true
    },
    'POST LianMeng-LianMeng/SetOrderSettlementStatus'(ctx) {
      const o = order(ctx, jsonBody(ctx).OrderId)
      o.SystemOrderStatus = 3001
      o.ConfirmTime = dateText(Date.now())
      return true
    },
    'POST LianMeng-LianMeng/SetOrderFailureStatus'(ctx) {
      order(ctx, jsonBody(ctx).OrderId).SystemOrderStatus = 3005
      return true
    },
    'GET User-TiXianFunction/Audit'(ctx) {
      const r = withdrawal(ctx, ctx.query.get('id'))
      const refused = audited(r)
      if (refused) return refused
      r.VerifyStatus = 2
      r.VerifyTime = dateText(Date.now())
      return { IsOK: true, Message: '' }
    },
    'POST User-TiXianFunction/Rejected'(ctx) {
      const b = jsonBody(ctx)
      const r = withdrawal(ctx, b.Id)
      const refused = audited(r)
      if (refused) return refused
      if (!b.Cause) return { IsOK: false, Message: '请填写退回原因' }
      r.VerifyStatus = 4
      r.VerifyTime = dateText(Date.now())
      r.Remark = String(b.Cause)
      return { IsOK: true, Message: '' }
    },
    'POST User-TiXianFunction/Forfeiture'(ctx) {
      const b = jsonBody(ctx)
      const r = withdrawal(ctx, b.Id)
      const refused = audited(r)
      if (refused) return refused
      r.VerifyStatus = 3
      r.VerifyTime = dateText(Date.now())
      r.Remark = String(b.Cause ?? '')
      return { IsOK: true, Message: '' }
    },
    'POST User-TiXianFunction/UpdateNotAuditRemark'(ctx) {
      const b = jsonBody(ctx)
      const r = withdrawal(ctx, b.Id)
      if (r.VerifyStatus !== 1) return false
      r.Remark = String(b.Remark ?? '')
      return true
    },
  }
}
