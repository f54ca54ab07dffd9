import { describe, expect, it } from 'vitest'
import { formatPaneTime, orderActions, orderStatusTag, parseRefund, payStatusTag, pointsSum, withdrawalTag } from './paneFormat'

describe('customer pane display rules', () => {
  it.each([
    [new Date(2026, 11, 16, 9, 5, 7), '2026-12-16 09:05:07'],
    ['2026-12-16 09:05:07', '2026-12-16 09:05:07'],
    [new Date(1900, 0, 1), '-'],
    ['1900-01-01 00:00:00', '-'],
    ['', '-'],
    [undefined, '-'],
    ['not a date', '-'],
  ])('time %s reads %s', (value, text) => {
    expect(formatPaneTime(value as Date | string | undefined)).toBe(text)
  })

  it('shows a loss in green after a minus sign and a gain in orange after a plus', () => {
    expect(pointsSum({ BeforeModify: 100, ChangePoint: -15, AfterModify: 85 })).toEqual({
      before: 100,
      sign: ' - ',
      amount: 15,
      color: '#18a058',
      after: 85,
    })
    expect(pointsSum({ BeforeModify: 100, ChangePoint: 0, AfterModify: 100 })).toMatchObject({ sign: ' + ', color: '#fcb040' })
  })

  it.each([
    // status, UserId, showUnbind, unbindDisabled, settleDisabled, invalidateDisabled
    [3005, '42', true, true, true, true],
    [1002, '42', true, false, false, false],
    [1002, '0', false, false, false, false],
    [3001, '42', true, true, true, true],
    [2002, '42', true, false, false, false],
    [3006, '42', true, false, true, true],
  ])('order in status %i bound to %s offers its actions', (status, userId, show, unbind, settle, invalidate) => {
    expect(orderActions({ SystemOrderStatus: status, UserId: userId })).toEqual({
      showUnbind: show,
      unbindDisabled: unbind,
      settleDisabled: settle,
      invalidateDisabled: invalidate,
    })
  })

  it('names statuses with their tag colours, and nothing for unknown payment states', () => {
    expect(orderStatusTag(3004)).toEqual({ text: '部分退款', type: 'error' })
    expect(orderStatusTag(1001)).toEqual({ text: '订单创建', type: 'default' })
    expect(orderStatusTag(777)).toEqual({ text: '', type: 'default' })
    expect(payStatusTag(3)).toEqual({ text: '已扣除', type: 'error' })
    expect(payStatusTag(9)).toBeUndefined()
    expect(withdrawalTag(2)).toEqual({ text: '已通过', type: 'success' })
    expect(withdrawalTag(4)).toEqual({ text: '退回', type: 'warning' })
  })

  it('reads refund data only from a JSON object', () => {
    expect(parseRefund('{"refundCreateTime":"2026-12-01","refundFee":9.9,"showRefundStatus":"退款成功"}')).toEqual({
      refundCreateTime: '2026-12-01',
      refundFee: '9.9',
      showRefundStatus: '退款成功',
    })
    for (const bad of ['', 'not json', '[1]', 'null', '"x"']) expect(parseRefund(bad)).toBeUndefined()
  })
})
