// Display rules of the customer panes: times, status tags, the points sum and
// which order actions apply. Pure, so the views stay declarative.
import dayjs from 'dayjs'
import type { DateValue } from '@/server/api/types'
import type { UserOrder } from '@/server/api/orders'
import type { PointsRecordInfo } from '@/server/api/points'
import {
  GetChangePointTypeToString,
  GetOrderPayStatusToString,
  GetSystemOrderStatusToString,
  GetTiXianVerifyStatusToString,
} from '@/server/api/enums'

export type TagType = 'default' | 'success' | 'warning' | 'error'

export interface StatusTag {
  text: string
  type: TagType
}

/** "YYYY-MM-DD HH:mm:ss"; the server's empty date (year 1900) and unreadable values are "-". */
export function formatPaneTime(value: DateValue | null | undefined): string {
  if (value === null || value === undefined || value === '') return '-'
  if (typeof value === 'string' && value.startsWith('1900')) return '-'
  const d = dayjs(value)
  if (!d.isValid() || d.year() === 1900) return '-'
  return d.format('YYYY-MM-DD HH:mm:ss')
}

const ORDER_TAG: Record<number, TagType> = {
  1002: 'success',
  1003: 'success',
  2002: 'warning',
  3001: 'success',
  3002: 'success',
  3003: 'warning',
  3004: 'error',
  3005: 'warning',
  3006: 'error',
}

/** Statuses whose tag carries the refund card. */
export const REFUND_STATUSES = new Set([2002, 3003, 3004])

export function orderStatusTag(status: number): StatusTag {
  return { text: GetSystemOrderStatusToString(status), type: ORDER_TAG[status] ?? 'default' }
}

const PAY_TAG: Record<number, TagType> = { 0: 'default', 1: 'success', 2: 'success', 3: 'error' }

/** None for a value the server has no text for. */
export function payStatusTag(status: number): StatusTag | undefined {
  const text = GetOrderPayStatusToString(status)
  return text ? { text, type: PAY_TAG[status] } : undefined
}

/** Approved withdrawals read "已通过" in green; every other state shows its own text in amber. */
export function withdrawalTag(status: number): StatusTag {
  if (status === 2) return { text: '已通过', type: 'success' }
  return { text: GetTiXianVerifyStatusToString(status), type: 'warning' }
}

export const changePointText = GetChangePointTypeToString

export interface PointsSum {
  before: number
  sign: ' + ' | ' - '
  amount: number
  color: string
  after: number
}

export function pointsSum(r: Pick<PointsRecordInfo, 'BeforeModify' | 'ChangePoint' | 'AfterModify'>): PointsSum {
  const gain = r.ChangePoint >= 0
  return {
    before: r.BeforeModify,
    sign: gain ? ' + ' : ' - ',
    amount: Math.abs(r.ChangePoint),
    color: gain ? '#fcb040' : '#18a058',
    after: r.AfterModify,
  }
}

export interface OrderActions {
  /** "解除绑定" is offered only for orders bound to a customer. */
  showUnbind: boolean
  unbindDisabled: boolean
  settleDisabled: boolean
  invalidateDisabled: boolean
}

const OPEN_ORDER_STATUSES = new Set([1001, 1002, 1003, 3002, 2002])

export function orderActions(order: Pick<UserOrder, 'UserId' | 'SystemOrderStatus'>): OrderActions {
  const open = OPEN_ORDER_STATUSES.has(order.SystemOrderStatus)
  return {
    showUnbind: String(order.UserId) !== '0',
    unbindDisabled: order.SystemOrderStatus === 3005 || order.SystemOrderStatus === 3001,
    settleDisabled: !open,
    invalidateDisabled: !open,
  }
}

export interface RefundInfo {
  refundCreateTime: string
  refundFee: string
  showRefundStatus: string
}

/** None when the order's refund data is not a JSON object. */
export function parseRefund(text: string | null | undefined): RefundInfo | undefined {
  if (!text) return undefined
  try {
    const v: unknown = JSON.parse(text)
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return undefined
    const o = v as Record<string, unknown>
    const s = (x: unknown) => (x === undefined || x === null ? '' : String(x))
    return { refundCreateTime: s(o.refundCreateTime), refundFee: s(o.refundFee), showRefundStatus: s(o.showRefundStatus) }
  } catch {
    return undefined
  }
}
