// Opening an address with the system's default handler (shell:opener). Only
// mailto:, tel:, http:// and https:// addresses are handed on; the host
// refuses others with an error text.
import { invoke, shellCommand } from './index'

export async function open(url: string): Promise<void> {
  await invoke(shellCommand('opener', 'open'), { url })
}
