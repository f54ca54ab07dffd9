// "last_read_time.txt" in the agent's folder: the Unix seconds at which the
// last start-up pull of the server's sessions finished.
import { agentFile } from '@/common/agentFolder'
import { exists, readTextFile, writeTextFile } from '@/shell/fs'

export const LAST_READ_TIME_FILE = 'last_read_time.txt'

/** The leading decimal number of a text; 0 when it does not begin with one. */
export function parseLastTime(text: string): number {
  const m = /^\d+/.exec(text)
  return m ? Number(m[0]) : 0
}

export interface ReadSessionTime {
  readLastTime(): Promise<number>
  saveLastTime(nowMs?: number): Promise<void>
}

const readTime: ReadSessionTime = {
  async readLastTime() {
    const path = await agentFile(LAST_READ_TIME_FILE)
    if (!(await exists(path))) return 0
    try {
      return parseLastTime(await readTextFile(path))
    } catch {
      return 0
    }
  },
  async saveLastTime(nowMs = Date.now()) {
    await writeTextFile(await agentFile(LAST_READ_TIME_FILE), String(Math.floor(nowMs / 1000)))
  },
}

export function useReadSessionTime(): ReadSessionTime {
  return readTime
}
