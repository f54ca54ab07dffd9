// The navigation column's entries and the title bar's menus.
import type { NavKey } from '@/conversation/sessionStore'

export interface NavEntry {
  title: string
  value: NavKey
  icon: string
  iconSelected: string
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  { title: '我的', value: 'waitSession', icon: 'ChatbubblesOutline', iconSelected: 'Chatbubbles' },
  { title: '最近', value: 'historySession', icon: 'TimeOutline', iconSelected: 'Time' },
  { title: '星标', value: 'starSession', icon: 'StarOutline', iconSelected: 'Star' },
]

export const NAV_SELECTED = '#07c160'
export const NAV_IDLE = '#ababab'
export const BADGE_RED = '#fa5151'

export const WORK_STATES = [
  { value: 0, label: '接待中', title: '接待中（会分配新客户）', colour: '#5dbd5c', icon: 'HeadsetOutline' },
  { value: 1, label: '不接待', title: '不接待（不分配新客户）', colour: '#dd546b', icon: 'RemoveCircleOutline' },
] as const

export const SOUND_OPTIONS = [
  { value: 0, label: '响铃', icon: 'VolumeHighOutline' },
  { value: 1, label: '静音', icon: 'VolumeMuteOutline' },
] as const

/** "当前服务器等待分配：" + the waiting customers of the whole server + "人". */
export function waitingHoverText(total: number): string {
  return `当前服务器等待分配：${total}人`
}
