// Opening an address from a message: only http and https, through the
// shell's opener; anything else is refused with a toast.
import { open } from '@/shell/opener'
import { pageServices } from '@/common/pageGlobals'
import { openableUrl } from './content/shareParsers'

export const INVALID_URL = '无效地址'

export function openOutside(url?: string | null): void {
  const target = openableUrl(url)
  if (!target) {
    pageServices().$message.error(INVALID_URL)
    return
  }
  open(target).catch((e) => {
    console.error('open link:', e)
    pageServices().$message.error(INVALID_URL)
  })
}
