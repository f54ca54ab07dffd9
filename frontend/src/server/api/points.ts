import { postAction } from './actions'
import type { DateValue, PagedAnswer } from './types'

export interface PointsRecordsRequest {
  SearchType: 2
  PageIndex: number
  PageSize: number
  /** The customer id. */
  Keyword: string
}

export interface PointsRecordInfo {
  Id: number | string
  ChangeType: number
  CreateTime: DateValue
  BeforeModify: number
  ChangePoint: number
  AfterModify: number
  Description: string
}

export type PointsRecordsAnswer = PagedAnswer<{ PointsRecordInfos: PointsRecordInfo[] }>

export const pointsApi = {
  GetPointsRecords: postAction<PointsRecordsAnswer, PointsRecordsRequest>('User-PointsRecordDB/GetPointsRecords'),
}
