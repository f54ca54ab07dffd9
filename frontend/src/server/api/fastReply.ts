import { apiClient, type RequestOptions } from '../http'
import { withActionDefaults } from './actions'

const C = 'CsImV2-ImFastReply'

export interface ReplyResource {
  /** 0 = image. */
  Type: number
  FileId: string
  Name: string
  percentage?: number
}

export interface FastReplyItem {
  Id: number | string
  Message: string
  Order: number
  MenuId: number | string
  Resources: ReplyResource[] | null
}

export interface FastReplyMenu {
  Id: number | string
  Title: string
  Order: number
  Items: FastReplyItem[]
}

export interface MenuRequest {
  Title: string
}

export interface ReplyRequest {
  MenuId: number | string
  Message: string
  Resources: ReplyResource[]
}

export interface SetOrdersRequest {
  Items: { Id: number | string; Order: number }[]
}

export const fastReplyApi = {
  AddMenu: (params: MenuRequest, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/AddMenu`, params }, options),
  EditMenu: (id: number | string, params: MenuRequest, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/EditMenu?id=${id}`, params }, options),
  RemoveMenu: (id: number | string, options?: RequestOptions) =>
    apiClient.get<unknown>({ url: `${C}/RemoveMenu?id=${id}` }, options),
  AddReply: (params: ReplyRequest, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/AddReply`, params }, options),
  EditReply: (id: number | string, params: ReplyRequest, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/EditReply?id=${id}`, params }, options),
  RemoveReply: (id: number | string, options?: RequestOptions) =>
    apiClient.get<unknown>({ url: `${C}/RemoveReply?id=${id}` }, options),
  GetReplys: (options?: RequestOptions) => apiClient.get<FastReplyMenu[]>({ url: `${C}/GetReplys` }, withActionDefaults({ Retry: 10 }, options)),
  SetOrders: (params: SetOrdersRequest, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/SetOrders`, params }, options),
}
