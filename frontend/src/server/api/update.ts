import { getAction } from './actions'

const C = 'ApplicationUpdate-Update'

export interface ServiceVersionInfo {
  /** Four dotted numbers. */
  Version: string
}

export const updateApi = {
  GetServiceVersionInfo: getAction<ServiceVersionInfo>(`${C}/GetServiceVersionInfo`),
  IsPreview: getAction(`${C}/IsPreview`),
  SetPreviewMode: getAction(`${C}/SetPreviewMode`),
  CancelPreviewMode: getAction(`${C}/CancelPreviewMode`),
  GetNewVersionInfo: getAction(`${C}/GetNewVersionInfo`),
  GetHistoryInfos: getAction(`${C}/GetHistoryInfos`),
  IsUpdate: getAction(`${C}/IsUpdate`),
  GetUpdateAppList: getAction(`${C}/GetUpdateAppList`),
  UpdateApp: getAction(`${C}/UpdateApp`),
  IsItUpdating: getAction(`${C}/IsItUpdating`),
  GetUpdatingState: getAction(`${C}/GetUpdatingState`),
  IsForceUpdate: getAction(`${C}/IsForceUpdate`),
  IsRemindDayUpdate: getAction(`${C}/IsRemindDayUpdate`),
  CheckHealth: getAction(`${C}/CheckHealth`),
}
