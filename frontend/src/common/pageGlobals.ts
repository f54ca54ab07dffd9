// The widget library's toast, dialog, notification and loading-bar services,
// published by AppProvider once the app is mounted.
import type { DialogApi, LoadingBarApi, MessageApi, NotificationApi } from 'naive-ui'

export interface PageServices {
  $message: MessageApi
  $dialog: DialogApi
  $notification: NotificationApi
  $loadingBar: LoadingBarApi
}

declare global {
  interface Window {
    $message?: MessageApi
    $dialog?: DialogApi
    $notification?: NotificationApi
    $loadingBar?: LoadingBarApi
  }
}

let services: PageServices | undefined

export function publishPageServices(s: PageServices): void {
  services = s
  Object.assign(window, s)
}

/** The services; fails before AppProvider has mounted. */
export function pageServices(): PageServices {
  if (!services) throw new Error('page services are not ready: AppProvider has not mounted')
  return services
}
