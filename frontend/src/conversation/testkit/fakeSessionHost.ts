// The host's session database as the pages' tests see it: the write rules of
// the real store (a stored row keeps all but its reply time in a batch; a
// batch with one new id twice fails whole; a concurrent second insert of a
// new id fails on the unique index), each reply a turn of the event loop later.
import mitt from 'mitt'
import type { UserSessionStore } from '@/bridges/userSessionStore'
import type { SessionRow } from '@/conversation/chatSession'
import { completeRow } from '@/bridges/userSessionStore'

export const NOT_FOUND = 'RecordNotFound Error: 未找到记录'
export const UNIQUE = 'Execution Error: UNIQUE constraint failed: user_session.user_id'

export interface FakeSessionHost extends UserSessionStore {
  rows: Map<string, SessionRow>
  calls: string[]
}

const tick = () => new Promise((r) => setTimeout(r, 0))

export function fakeSessionHost(initial: SessionRow[] = []): FakeSessionHost {
  const rows = new Map<string, SessionRow>()
  let nextId = 1
  let clock = 1
  const calls: string[] = []
  const put = (r: SessionRow, id?: number) => {
    const stored = { ...r, Id: id ?? nextId++, UpdateTime: clock++ }
    rows.set(r.UserId, stored)
    return { ...stored }
  }
  initial.forEach((r) => put(r))
  const ordered = (list: SessionRow[]) => list.sort((a, b) => b.UpdateTime - a.UpdateTime)
  const page = (list: SessionRow[], index: number) => ordered(list).slice(index * 100, index * 100 + 100).map((r) => ({ ...r }))
  const call = async <T>(name: string, body: () => T): Promise<T> => {
    calls.push(name)
    await tick()
    return body()
  }
  return {
    rows,
    calls,
    init_connect: () => call('init_connect', () => undefined),
    clearUser: () => call('clear_user', () => null),
    getAll: () => call('get_all', () => ordered([...rows.values()]).map((r) => ({ ...r }))),
    getPageAll: (index) => call('get_page_all ' + index, () => page([...rows.values()], index)),
    getUserByStar: (index) => call('get_user_bystar ' + index, () => page([...rows.values()].filter((r) => r.IsStar), index)),
    getUserById: (id) => call('get_user_byid', () => (rows.has(id) ? { ...rows.get(id)! } : undefined)),
    getRecordedByIds: (ids) =>
      call('get_recorded_byids', () =>
        ids.flatMap((id) => {
          const r = rows.get(id)
          return r ? [{ UserId: r.UserId, IsStar: r.IsStar, StarTime: r.StarTime, CsimRelpyTime: r.CsimRelpyTime }] : []
        }),
      ),
    async updataSession(row) {
      calls.push('updata_session')
      // Lookup, then write a turn later: two overlapping inserts of one new id collide.
      const found = rows.get(row.UserId)
      await tick()
      if (!found && rows.has(row.UserId)) throw UNIQUE
      return put(completeRow(row), found?.Id)
    },
    updataBatch: (models) =>
      call('updata_batch', () => {
        const before = new Map(rows)
        const seenNew = new Set<string>()
        for (const m of models) {
          const found = before.get(m.UserId)
          if (found) {
            put({ ...found, CsimRelpyTime: m.CsimRelpyTime }, found.Id)
            continue
          }
          if (seenNew.has(m.UserId)) {
            rows.clear()
            before.forEach((v, k) => rows.set(k, v))
            throw UNIQUE
          }
          seenNew.add(m.UserId)
          put(completeRow(m))
        }
        return 0
      }),
    updateMsg: (d) =>
      call('update_msg', () => {
        const found = rows.get(d.UserId)
        if (!found) throw NOT_FOUND
        const { NewMsgType, NewMsgContent, NewMsgTime, SessionOrder } = d
        return put({ ...found, NewMsgType, NewMsgContent, NewMsgTime, SessionOrder }, found.Id)
      }),
    removeUser: (id) => call('remove_user', () => (rows.delete(id), null)),
    removeUserBatch: (ids) => call('remove_user', () => (ids.forEach((id) => rows.delete(id)), null)),
    setStar: (id, isStar) =>
      call('set_star', () => {
        const found = rows.get(id)
        if (!found) throw NOT_FOUND
        return put({ ...found, IsStar: isStar, StarTime: clock }, found.Id)
      }),
    updateCsimReplyTime: (id, time) =>
      call('update_csim_reply_time', () => {
        const found = rows.get(id)
        if (!found) return false
        put({ ...found, CsimRelpyTime: time }, found.Id)
        return true
      }),
  }
}

/** The link's emitters and a record of every command the store sends. */
export function fakeSessionLink() {
  const sent: { cmd: string; value: unknown }[] = []
  const rec = (cmd: string) => (value: unknown) => (sent.push({ cmd, value: JSON.parse(JSON.stringify(value)) }), true)
  const emitter = mitt<import('@/server/imLink').ImLinkEvents>()
  return {
    sent,
    emitter,
    /** Live messages as the link raises one run of them: each alone, then the run. */
    deliver(...run: import('@/server/proto/messages').CsImReceiveUserMessage[]) {
      for (const m of run) emitter.emit('receiveUserMessage', m)
      emitter.emit('receiveUserMessages', run)
    },
    emitterImCommonNotice: mitt<import('@/server/imLink').ImNoticeEvents>(),
    wsSelectSession: rec('SelectSession'),
    wsLeaveSession: rec('LeaveSession'),
    wsFinishSession: rec('FinishSession'),
    wsSubscribeNewMessages: rec('SubscribeReceiveNewMsg'),
    wsRemoveUserSession: (v: unknown) => (rec('RemoveUserSession')(v), Promise.resolve({ Code: 0, Error: '', RequestId: '' })),
  }
}
