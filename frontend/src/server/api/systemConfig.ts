import { apiClient, type RequestOptions } from '../http'

const C = 'CsImV2-ImSystemConfig'

export interface SystemConfig {
  IsChatDetailed: boolean
}

export const systemConfigApi = {
  GetConfig: (options?: RequestOptions) => apiClient.get<SystemConfig>({ url: `${C}/GetConfig` }, options),
  SetConfig: (params: Partial<SystemConfig> & Record<string, unknown>, options?: RequestOptions) =>
    apiClient.post<unknown>({ url: `${C}/SetConfig`, params }, options),
}
