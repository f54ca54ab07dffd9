// Another program on the same X display (xclip) owning the clipboard.
import { spawn } from 'node:child_process'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const owners = new Set()

/** xclip owns the clipboard with `data` as `type` until another owner takes over. */
export async function xclipPut(data, type) {
  const args = ['-quiet', '-selection', 'clipboard', '-i']
  if (type) args.push('-t', type)
  const proc = spawn('xclip', args, { stdio: ['pipe', 'ignore', 'ignore'] })
  owners.add(proc)
  proc.on('exit', () => owners.delete(proc))
  proc.stdin.end(data)
  // xclip owns the selection once it has read its input.
  await sleep(300)
  return proc
}

/** Ends every xclip these helpers started. */
export function releaseClipboard() {
  for (const p of owners) p.kill()
}
