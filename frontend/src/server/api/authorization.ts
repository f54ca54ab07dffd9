import { getAction, getWithQuery, postAction, postWithQuery } from './actions'

const C = 'UserAuthorization-User'

export interface LoginRequest {
  Username: string
  Password: string
  DeviceType: 'csimapp'
  /** The remember-password choice. */
  IsSaveLogin: boolean
  IsForce: false
}

/** The sign-in result, kept whole as JSON text by the sign-in. */
export interface LoginResult {
  UserId: number | string
  Token: string
  [key: string]: unknown
}

const post = (action: string) => postAction(`${C}/${action}`)
const get = (action: string) => getAction(`${C}/${action}`)

export const authorizationApi = {
  Login: postAction<LoginResult, LoginRequest>(`${C}/Login`),
  AddRole: post('AddRole'),
  AddUser: post('AddUser'),
  EditSelfAvatar: post('EditSelfAvatar'),
  EditUser: post('EditUser'),
  GetUserInfoAll: post('GetUserInfoAll'),
  ForgotPassWord: post('ForgotPassWord'),
  RegisterCloudUser: post('RegisterCloudUser'),
  RegisterAdmin: post('RegisterAdmin'),
  BindingCloud: post('BindingCloud'),
  SendCode: post('SendCode'),
  VerificationSlider: post('VerificationSlider'),
  SetRoleUIIntercept: post('SetRoleUIIntercept'),
  SetUserPassword: post('SetUserPassword'),
  SetSelfPassword: post('SetSelfPassword'),
  SetSelfNick: post('SetSelfNick'),
  CreateTempToken: post('CreateTempToken'),
  GetTempTokenList: post('GetTempTokenList'),
  VerifyTempToken: post('VerifyTempToken'),
  CheckTempTokenExist: post('CheckTempTokenExist'),
  GetLoginRecord: post('GetLoginRecord'),
  DisableUser: getWithQuery(`${C}/DisableUser?userid=`),
  EnableUser: getWithQuery(`${C}/EnableUser?userid=`),
  GetApiInfos: get('GetApiInfos'),
  GetLoginUIIntercepts: get('GetLoginUIIntercepts'),
  GetRoleAll: get('GetRoleAll'),
  GetRoleApiIntercept: getWithQuery(`${C}/GetRoleApiIntercept?roleId=`),
  GetRoleUIIntercepts: getWithQuery(`${C}/GetRoleUIIntercepts?roleId=`),
  GetUserInfo: get('GetUserInfo'),
  IsFirst: get('IsFirst'),
  GetLoginResultByToken: get('GetLoginResultByToken'),
  Logout: get('Logout'),
  IsBindingCloud: get('IsBindingCloud'),
  CreateSliderVerificationChannel: get('CreateSliderVerificationChannel'),
  RemoveRole: getWithQuery(`${C}/RemoveRole?id=`),
  SetRoleApiIntercept: postWithQuery(`${C}/SetRoleApiIntercept?roleId=`),
  ResetToken: getWithQuery(`${C}/ResetToken?id=`),
  RemoveTempToken: getWithQuery(`${C}/RemoveTempToken?id=`),
  GetOemInfo: get('GetOemInfo'),
  IsCloudLogin: get('IsCloudLogin'),
  GetDetailsUserInfo: get('GetDetailsUserInfo'),
}
