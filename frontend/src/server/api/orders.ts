import { getWithQuery, postAction } from './actions'
import type { DateValue, PagedAnswer } from './types'

const C = 'User-LianMengOrderDB'

export interface UserOrdersRequest {
  SearchType: -1
  PageIndex: number
  PageSize: number
  UserId: string
  SystemOrderStatus: 0
  Keyword: string
  IsRebateCalculateDetail: true
}

export interface UserOrder {
  Id: number | string
  LianMengType: number
  OrderId: string
  UserId: string
  Title: string
  ItemImage: string
  SystemOrderStatus: number
  PayStatus: number
  PayPrice: number
  UserCommission: number
  TotalCommissionActual: number
  RebateCalculateInfo: string
  PayTime: DateValue
  ConfirmTime: DateValue
  ThawingTime: DateValue
  /** JSON text with refundCreateTime, refundFee, showRefundStatus. */
  RefundData: string
}

export interface OrderActionRequest {
  LianMengType: number
  /** The order record's `Id`. */
  OrderId: number | string
}

export const ordersApi = {
  GetUserOrders: postAction<PagedAnswer<UserOrder>, UserOrdersRequest>(`${C}/GetUserOrders`),
  UnBindUser: postAction<boolean, OrderActionRequest>(`${C}/UnBindUser`),
  BindUser: postAction(`${C}/BindUser`),
  GetOrders: postAction(`${C}/GetOrders`),
  GetSimpleOrders: postAction(`${C}/GetSimpleOrders`),
  GetTeamSimpleOrders: postAction(`${C}/GetTeamSimpleOrders`),
  RecordCmsQueryInfo: postAction(`${C}/RecordCmsQueryInfo`),
  QueryAllLianMengOrders: postAction(`${C}/QueryAllLianMengOrders`),
  LatestOrders: getWithQuery(`${C}/LatestOrders?num=`),
}
