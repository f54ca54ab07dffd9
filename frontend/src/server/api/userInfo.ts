import { apiClient, type RequestOptions } from '../http'

const C = 'CsImV2-ImUserInfo'

export interface AgentInfo {
  Id: number | string
  Avatar: string
  Nick: string
}

export const userInfoApi = {
  GetAllUsers: (options?: RequestOptions) => apiClient.get<AgentInfo[]>({ url: `${C}/GetAllUsers` }, options),
  GetCsInfoList: (params: Record<string, unknown>, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/GetCsInfoList`, params }, options),
  RemoveCsInfo: (id: string | number, options?: RequestOptions) =>
    apiClient.get<unknown>({ url: `${C}/RemoveCsInfo?id=${id}` }, options),
  AddCsInfo: (params: Record<string, unknown>, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/AddCsInfo`, params }, options),
  EditCsInfo: (id: string | number, params: Record<string, unknown>, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/EditCsInfo?id=${id}`, params }, options),
}
