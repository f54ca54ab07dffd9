// Written out by hand rather than through a date library's format: a
// conversation formats one time per card when it opens.
const two = (n: number) => (n < 10 ? '0' : '') + n

/** A card's time: "YYYY-MM-DD HH:mm:ss" in local time, empty for a missing or broken date. */
export function cardTime(date?: Date | null): string {
  if (!date || Number.isNaN(date.getTime())) return ''
  const y = String(date.getFullYear()).padStart(4, '0')
  return `${y}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}
