// The mark of a robot's network: its picture's class (marks/marks.css), its
// hover text and its box. The logo fills its box edge to edge, so it is drawn
// two pixels larger to match the weight of the round tiles.
import './marks/marks.css'

export interface RobotMark {
  kind: 'wechat' | 'wecom' | 'qq' | 'other'
  title: string
  px: string
}

const MARKS: Record<number, Pick<RobotMark, 'kind' | 'title'>> = {
  0: { kind: 'wechat', title: '个人微信' },
  1: { kind: 'wecom', title: '企业微信' },
  2: { kind: 'qq', title: 'QQ' },
}
const OTHER: Pick<RobotMark, 'kind' | 'title'> = { kind: 'other', title: '其他' }

export function robotMark(type: number, size: number): RobotMark {
  return { ...(MARKS[type] ?? OTHER), px: `${type === 0 ? size + 2 : size}px` }
}
