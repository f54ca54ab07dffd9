// Store "sendRecords": the agent's messages whose send is in flight, shown at
// once by the conversation view, which hears of each through the page-wide
// events "addSendMessage" and "updateSendMessage".
import { defineStore } from 'pinia'
import { globalEvent } from '@/common/hooks/useGlobalEvent'
import type { MsgRecord } from './msgRecord'

/** What a send record takes from its session. */
export interface SendSession {
  UserId: string
  User: { Id: { toString(): string } | string; UserName: string; Nick: string; HeadUrl: string }
  Robot: { Id: { toString(): string } | string; Username: string; Nick: string; RobotType: number; HeadUrl: string }
}

// A send record is found by its trace id: the echo replaces its `MsgId`
// with the server's, while `TaraceId` keeps the trace id throughout.
const isSend = (r: MsgRecord, traceId: string) => r.TaraceId === traceId || r.MsgId === traceId

export const useSendRecordsStore = defineStore('sendRecords', () => {
  // Plain records: the view keeps its own copy and is told of every change.
  const records: MsgRecord[] = []

  /** Makes the record of a new send, lets `fill` set its content, keeps it and announces it. */
  function addMessage(traceId: string, session: SendSession, fill: (r: MsgRecord) => void): MsgRecord {
    const now = Date.now()
    const r = session.Robot
    const record: MsgRecord = {
      Id: traceId,
      MsgId: traceId,
      QdUserId: '',
      UserId: session.UserId,
      Robot: { Id: r.Id.toString(), Username: r.Username, Nick: r.Nick, RobotType: r.RobotType, HeadUrl: r.HeadUrl },
      MsgType: 1,
      Message: '',
      AnalysisMessage: '',
      IsRobotSend: true,
      Other: '',
      SendDateTime: new Date(now),
      CreateTime: new Date(now),
      Order: now,
      IsRevoke: false,
      TaraceId: traceId,
      UpdateView: 1,
      IsHistory: false,
      Sequence: 0,
    }
    fill(record)
    records.push(record)
    globalEvent.emit('addSendMessage', record)
    return record
  }

  /**
   * Applies `change` to the record of the trace id, raises its `UpdateView`
   * and announces it. Listeners find their copy by `TaraceId`.
   */
  function updateMessage(traceId: string, change: (r: MsgRecord) => void): MsgRecord | undefined {
    const record = records.find((r) => isSend(r, traceId))
    if (!record) return undefined
    change(record)
    record.UpdateView += 1
    globalEvent.emit('updateSendMessage', record)
    return record
  }

  function removeMessage(traceId: string): void {
    const i = records.findIndex((r) => isSend(r, traceId))
    if (i >= 0) records.splice(i, 1)
  }

  function getSendRecords(userId: string): MsgRecord[] {
    return records.filter((r) => r.UserId === userId)
  }

  return { addMessage, updateMessage, removeMessage, getSendRecords }
})
