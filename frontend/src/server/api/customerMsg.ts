import { apiClient, type RequestOptions } from '../http'
import { withActionDefaults } from './actions'
import type { MessageRecord } from './types'

const C = 'CsImV2-ImCustomerMsg'

export interface GetRecordsRequest {
  UserId: string
  Count: number
  NextId: string
}

export interface GetRecordsAnswer {
  Results: MessageRecord[]
}

export interface SearchMessageByUserRequest {
  UserId: string
  Keyword: string
  Count: number
  Index: number
  /** Dates travel in their JSON text form. */
  Start: Date | string
  End: Date | string
}

/** 2 = around the message, 0 = older, 1 = newer. */
export type ContextDirection = 0 | 1 | 2

export interface GetContextMessageRequest {
  Start: Date | string
  End: Date | string
  Count: number
  UserId: string
  MsgId: string
  Direction: ContextDirection
}

export const customerMsgApi = {
  GetRecordsByUserId: (params: GetRecordsRequest, options?: RequestOptions) =>
    apiClient.post<GetRecordsAnswer>(
      { url: `${C}/GetRecordsByUserId`, params },
      withActionDefaults({ Retry: 3 }, options),
    ),
  SearchMessageByUser: (params: SearchMessageByUserRequest, options?: RequestOptions) =>
    apiClient.post<MessageRecord[]>({ url: `${C}/SearchMessageByUser`, params }, options),
  GetContextMessageByUser: (params: GetContextMessageRequest, options?: RequestOptions) =>
    apiClient.post<MessageRecord[]>({ url: `${C}/GetContextMessageByUser`, params }, options),
  SearchMessage: (params: Record<string, unknown>, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/SearchMessage`, params }, options),
}
