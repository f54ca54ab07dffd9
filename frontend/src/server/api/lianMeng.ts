import { getAction, getWithQuery, postAction } from './actions'
import type { OrderActionRequest } from './orders'

const C = 'LianMeng-LianMeng'

export const lianMengApi = {
  SetOrderSettlementStatus: postAction<unknown, OrderActionRequest>(`${C}/SetOrderSettlementStatus`),
  SetOrderFailureStatus: postAction<unknown, OrderActionRequest>(`${C}/SetOrderFailureStatus`),
  CloseLoginQrCode: getWithQuery(`${C}/CloseLoginQrCode?sessionId=`),
  GetLianMengNickNames: getAction(`${C}/GetLianMengNickNames`),
  GetList: getAction(`${C}/GetList`),
  GetAll: postAction(`${C}/GetAll`),
  Remove: getWithQuery(`${C}/Remove?lianMengId=`),
}
