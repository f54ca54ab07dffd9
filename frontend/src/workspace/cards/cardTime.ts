import dayjs from 'dayjs'

/** A card's time: "YYYY-MM-DD HH:mm:ss", empty for a missing or broken date. */
export function cardTime(date?: Date | null): string {
  if (!date || Number.isNaN(date.getTime())) return ''
  return dayjs(date).format('YYYY-MM-DD HH:mm:ss')
}
