// Display texts of the server's enumerations that the pages show. Each gets
// three operations: value to text ("" when unknown), text to value (-1 when
// unknown) and all entries as {Key, Name} in declaration order.

export interface EnumItem {
  Key: number
  Name: string
}

function enumHelper(entries: readonly (readonly [number, string])[]) {
  const items: EnumItem[] = entries.map(([Key, Name]) => ({ Key, Name }))
  return {
    toString: (value: number): string => items.find((i) => i.Key === value)?.Name ?? '',
    toNumber: (text: string): number => items.find((i) => i.Name === text)?.Key ?? -1,
    items: (): EnumItem[] => items.map((i) => ({ ...i })),
  }
}

const systemOrderStatus = enumHelper([
  [0, '未知'],
  [1001, '订单创建'],
  [1002, '订单付款'],
  [1003, '订单收货'],
  [2002, '订单退款中'],
  [3001, '订单结算'],
  [3002, '订单冻结'],
  [3003, '全额退款'],
  [3004, '部分退款'],
  [3005, '订单失效'],
  [3006, '违规订单'],
])

const orderPayStatus = enumHelper([
  [0, '未支付'],
  [1, '支付中'],
  [2, '已支付'],
  [3, '已扣除'],
])

const changePointType = enumHelper([
  [0, '客服修改'],
  [1, '消费奖励'],
  [2, '签到奖励'],
  [3, '抽奖奖励'],
  [4, '提成奖励'],
  [5, '首次加好友奖励'],
  [6, '首次查询奖励'],
  [7, '首次付款奖励'],
  [8, '首次结算奖励'],
  [9, '推荐奖励'],
  [10, '拆红包奖励'],
  [11, '提现额外奖励'],
  [12, '发红包增加'],
  [101, '订单失效'],
  [102, '订单退款'],
  [103, '下级订单失效'],
  [104, '下级订单退款'],
  [105, '发红包扣除'],
  [1000, '提现'],
  [1001, '驳回提现'],
  [2000, '系统矫正'],
])

const tiXianVerifyStatus = enumHelper([
  [0, '未知'],
  [1, '未审核'],
  [2, '已审核'],
  [3, '没收'],
  [4, '退回'],
])

export const GetSystemOrderStatusToString = systemOrderStatus.toString
export const GetSystemOrderStatusToNumber = systemOrderStatus.toNumber
export const GetSystemOrderStatusItems = systemOrderStatus.items

export const GetOrderPayStatusToString = orderPayStatus.toString
export const GetOrderPayStatusToNumber = orderPayStatus.toNumber
export const GetOrderPayStatusItems = orderPayStatus.items

export const GetChangePointTypeToString = changePointType.toString
export const GetChangePointTypeToNumber = changePointType.toNumber
export const GetChangePointTypeItems = changePointType.items

export const GetTiXianVerifyStatusToString = tiXianVerifyStatus.toString
export const GetTiXianVerifyStatusToNumber = tiXianVerifyStatus.toNumber
export const GetTiXianVerifyStatusItems = tiXianVerifyStatus.items
