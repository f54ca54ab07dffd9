import { getWithQuery, postAction } from './actions'
import type { DateValue, OkAnswer, PagedAnswer } from './types'

const C = 'User-TiXianFunction'

export interface TiXianRecordsRequest {
  SearchType: 3
  PageIndex: number
  PageSize: number
  /** The customer id. */
  Keyword: string
}

export interface TiXianRecordInfo {
  Id: number | string
  ApplyTime: DateValue
  VerifyTime: DateValue
  VerifyStatus: number
  CashAmount: number
  Remark: string
}

export type TiXianRecordsAnswer = PagedAnswer<{ TiXianRecordInfos: TiXianRecordInfo[] }>

export interface RejectedRequest {
  Id: number | string
  Cause: string
  /** No new withdrawal may be asked before this date. */
  LimitDateTime?: Date | string | null
}

export interface ForfeitureRequest {
  Id: number | string
  Cause: string
}

export interface RemarkRequest {
  Id: number | string
  Remark: string
}

export const withdrawalsApi = {
  GetTiXianRecords: postAction<TiXianRecordsAnswer, TiXianRecordsRequest>(`${C}/GetTiXianRecords`),
  Audit: getWithQuery<OkAnswer>(`${C}/Audit?id=`),
  Rejected: postAction<OkAnswer, RejectedRequest>(`${C}/Rejected`),
  Forfeiture: postAction<OkAnswer, ForfeitureRequest>(`${C}/Forfeiture`),
  UpdateNotAuditRemark: postAction<boolean, RemarkRequest>(`${C}/UpdateNotAuditRemark`),
  GetTiXianRecordStatistics: postAction(`${C}/GetTiXianRecordStatistics`),
  GetTiXianRecordsByIdStatistics: postAction(`${C}/GetTiXianRecordsByIdStatistics`),
  GetTiXianRecordsById: postAction(`${C}/GetTiXianRecordsById`),
  SetTiXianLimit: postAction(`${C}/SetTiXianLimit`),
  DelTiXianLimit: postAction(`${C}/DelTiXianLimit`),
  NoPaymentAudit: getWithQuery(`${C}/NoPaymentAudit?id=`),
}
