// The mark of a robot's network: its picture's class (marks/marks.css) and
// its hover text.
import './marks/marks.css'

export interface RobotMark {
  kind: 'wechat' | 'wecom' | 'qq' | 'other'
  title: string
}

const MARKS: Record<number, RobotMark> = {
  0: { kind: 'wechat', title: '个人微信' },
  1: { kind: 'wecom', title: '企业微信' },
  2: { kind: 'qq', title: 'QQ' },
}
const OTHER: RobotMark = { kind: 'other', title: '其他' }

export function robotMark(type: number): RobotMark {
  return MARKS[type] ?? OTHER
}

/** The box of a mark asked for at `size` px: the logo fills its box edge to edge, so it is drawn two pixels larger to match the round tiles. */
export function robotMarkPx(type: number, size: number): number {
  return type === 0 ? size + 2 : size
}
