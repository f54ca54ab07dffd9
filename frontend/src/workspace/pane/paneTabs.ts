// The conversation pane's tabs: the conversation and the customer's three records.
export const PANE_TABS = [
  { key: '1', title: '对话', icon: 'ChatbubblesOutline' },
  { key: '2', title: '订单记录', icon: 'ReceiptOutline' },
  { key: '3', title: '提现记录', icon: 'WalletOutline' },
  { key: '4', title: '积分明细', icon: 'StarHalfOutline' },
] as const
export type PaneTabKey = (typeof PANE_TABS)[number]['key']
