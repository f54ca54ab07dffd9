// The host's session database (plugin "user_session_store"): one call, one
// host command. The page fills in what the host requires of every row.
import { invoke, pluginCommand } from '@/shell'
import { agentFile } from '@/common/agentFolder'
import { newMsgTimeMs, type SessionRow } from './sessionRow'

const PLUGIN = 'user_session_store'
const cmd = (name: string) => pluginCommand(PLUGIN, name)

export const SESSION_DB_FILE = 'sessionv3.db'

/** The newest message of a session, as `update_msg` takes it. */
export interface UpdateNewMsg {
  UserId: string
  NewMsgType: number
  NewMsgContent: string
  NewMsgTime: number
  SessionOrder: number
  NewMsgModelId: string
}

/** A row as the host must read it: star and reply time defaulted, times in milliseconds. */
export function completeRow(row: SessionRow, nowMs = Date.now()): SessionRow {
  return {
    ...row,
    IsStar: row.IsStar ?? false,
    StarTime: row.StarTime ?? 0,
    CsimRelpyTime: row.CsimRelpyTime ? Math.round(row.CsimRelpyTime) : 0,
    UpdateTime: nowMs,
    NewMsgTime: newMsgTimeMs(row.NewMsgTime),
  }
}

/** What the agent recorded of a stored customer, which a new row of him keeps. */
export type RecordedMarks = Pick<SessionRow, 'UserId' | 'IsStar' | 'StarTime' | 'CsimRelpyTime'>

export interface UserSessionStore {
  /**
   * Opens "sessionv3.db" in the agent's folder unless the host has recorded
   * its path already; `again` opens it even then (the last open failed).
   */
  init_connect(again?: boolean): Promise<void>
  /** Stores every row in one transaction; the host answers 0. */
  updataBatch(models: SessionRow[]): Promise<unknown>
  /** Stores one row; answers the stored row. */
  updataSession(row: SessionRow): Promise<SessionRow>
  updateMsg(data: UpdateNewMsg): Promise<SessionRow>
  getAll(): Promise<SessionRow[]>
  /** Pages of 100 rows, newest `UpdateTime` first. */
  getPageAll(index: number): Promise<SessionRow[]>
  /** Pages of 100 starred rows. */
  getUserByStar(index: number): Promise<SessionRow[]>
  /** The stored row; none when there is none or the host fails. */
  getUserById(userId: string): Promise<SessionRow | undefined>
  /** What was recorded of many stored ids in one host call (ids without a row left out); none when the host fails. */
  getRecordedByIds(userIds: string[]): Promise<RecordedMarks[]>
  removeUser(userId: string): Promise<unknown>
  removeUserBatch(userIds: string[]): Promise<unknown>
  /** The host drops rows not written for 7 days. */
  clearUser(): Promise<unknown>
  setStar(userId: string, isStar: boolean): Promise<SessionRow>
  /** Answers false when no row has the id. */
  updateCsimReplyTime(userId: string, time: number): Promise<boolean>
}

const store: UserSessionStore = {
  async init_connect(again = false) {
    if (!again && (await invoke<boolean>(cmd('is_init')))) return
    await invoke(cmd('init_connect'), { dbPath: await agentFile(SESSION_DB_FILE) })
  },
  updataBatch: (models) => {
    const now = Date.now()
    return invoke(cmd('updata_batch'), { models: models.map((m) => completeRow(m, now)) })
  },
  updataSession: (row) => invoke<SessionRow>(cmd('updata_session'), { data: completeRow(row) }),
  updateMsg: (data) => invoke<SessionRow>(cmd('update_msg'), { data: { ...data, NewMsgTime: newMsgTimeMs(data.NewMsgTime) } }),
  getAll: () => invoke<SessionRow[]>(cmd('get_all')),
  getPageAll: (index) => invoke<SessionRow[]>(cmd('get_page_all'), { index }),
  getUserByStar: (index) => invoke<SessionRow[]>(cmd('get_user_bystar'), { index }),
  async getUserById(userId) {
    try {
      const row = await invoke<SessionRow | null>(cmd('get_user_byid'), { userId })
      return row && row.Id > 0 ? row : undefined
    } catch {
      return undefined
    }
  },
  async getRecordedByIds(userIds) {
    if (userIds.length === 0) return []
    try {
      const rows = await invoke<RecordedMarks[]>(cmd('get_recorded_byids'), { userIds })
      return Array.isArray(rows) ? rows.filter((r) => r && typeof r.UserId === 'string') : []
    } catch {
      return []
    }
  },
  removeUser: (userId) => invoke(cmd('remove_user'), { userIds: [userId] }),
  removeUserBatch: (userIds) => invoke(cmd('remove_user'), { userIds }),
  clearUser: () => invoke(cmd('clear_user')),
  setStar: (userId, isStar) => invoke<SessionRow>(cmd('set_star'), { userId, isStar }),
  updateCsimReplyTime: (userId, time) =>
    invoke<boolean>(cmd('update_csim_reply_time'), { userId, time: Math.round(time) }),
}

export function useUserSessionStore(): UserSessionStore {
  return store
}
