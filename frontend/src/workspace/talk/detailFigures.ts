// The details strip's eight figures, in two rows of four.
import type { UserDetailsInfo } from '@/server/api/customer'

export interface DetailFigure {
  label: string
  value: string
  /** Text of the copy button, when the figure has one. */
  copy?: string
}

const num = (v: unknown): string => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v
  return typeof n === 'number' && Number.isFinite(n) ? String(n) : '0'
}

export function detailFigures(d: UserDetailsInfo | undefined): DetailFigure[] {
  const father = d?.FatherUser
  return [
    { label: '当前余额：', value: num(d?.CurPoint) + '元' },
    { label: '正在审核：', value: num(d?.CurrentAuditPoint) + '元' },
    { label: '提现次数：', value: num(d?.TotalTiXianCount) + '次' },
    { label: '有效邀请：', value: num(d?.ValidInviteCount) + '人' },
    { label: '订单总数：', value: num(d?.OrderCount) + '笔' },
    { label: '累计提现：', value: num(d?.TotalTiXianPoint) + '元' },
    { label: '当前分组：', value: d?.Group?.GroupName || '无' },
    father ? { label: '上级信息：', value: father.Nick ?? '', copy: father.UserName ?? '' } : { label: '上级信息：', value: '无' },
  ]
}
