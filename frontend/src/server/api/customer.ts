import { apiClient, type RequestOptions } from '../http'
import { withActionDefaults } from './actions'
import type { ServerRobot, ServerSession, ServerUser } from './types'

const C = 'CsImV2-ImCustomer'

export interface ServerResultAnswer {
  /** The WebSocket address. */
  ServerUrl?: string
}

export interface GetSessionsRequest {
  CursorId: string
}

export interface GetSessionsAnswer {
  Cursor: string
  Sessions: ServerSession[]
}

export interface SearchUserRequest {
  Keyword: string
  Count: number
}

export interface SearchUserHit {
  User: ServerUser
  Robot: ServerRobot
}

export interface UserDetailsInfo {
  UserId: number | string
  CurPoint: number
  CurrentAuditPoint: number
  TotalTiXianCount: number
  TotalTiXianPoint: number
  ValidInviteCount: number
  OrderCount: number
  Group?: { GroupName: string } | null
  FatherUser?: { Nick: string; UserName: string } | null
}

// Query values are appended as given, without encoding.
export const customerApi = {
  GetServerResult: (options?: RequestOptions) =>
    // A background call: its caller handles failure itself.
    apiClient.get<ServerResultAnswer>(
      { url: `${C}/GetServerResult` },
      withActionDefaults({ ErrorMessageMode: 'none' }, options),
    ),
  GetSessions: (params: GetSessionsRequest, options?: RequestOptions) =>
    apiClient.post<GetSessionsAnswer>({ url: `${C}/GetSessions`, params }, options),
  CreateSession: (userId: string | number, options?: RequestOptions) =>
    apiClient.get<ServerSession>({ url: `${C}/CreateSession?userId=${userId}` }, options),
  SearchUser: (params: SearchUserRequest, options?: RequestOptions) =>
    apiClient.post<SearchUserHit[]>({ url: `${C}/SearchUser`, params }, options),
  GetUserDetailsInfo: (userId: string | number, options?: RequestOptions) =>
    apiClient.get<UserDetailsInfo>(
      { url: `${C}/GetUserDetailsInfo?userId=${userId}` },
      withActionDefaults({ Retry: 1 }, options),
    ),
  // Offered by the server; no page calls them.
  GetSessionByUserId: (userId: string | number, options?: RequestOptions) =>
    apiClient.get<ServerSession>({ url: `${C}/GetSessionByUserId?userId=${userId}` }, options),
  EmptyCsImData: (options?: RequestOptions) => apiClient.get<unknown>({ url: `${C}/EmptyCsImData` }, options),
}
