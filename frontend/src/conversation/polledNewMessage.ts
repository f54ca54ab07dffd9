// The newest message a poll brings for a session, and its merge: a session
// takes it only when something of it changed.
import { toRaw } from 'vue'
import { newMsgTimeMs, type SessionRow } from '@/bridges/sessionRow'
import { textPieces } from '@/shell/textPieces'
import { timeOf, type ChatSession, type SessionNewMessage } from './chatSession'

// The newest messages made from rows whose text came from the host in
// pieces (textPieces), by those pieces: the bridge hands a text it handed
// before over as the same string with the same pieces.
const piecedMessages = new WeakMap<SessionNewMessage, readonly string[]>()

/** The newest message of a row, as a poll merge writes it into a session. */
export function newMessageOfRow(row: SessionRow): SessionNewMessage {
  const n = {
    Message: row.NewMsgContent,
    SendTime: new Date(newMsgTimeMs(row.NewMsgTime)),
    MsgType: row.NewMsgType,
    ModelId: row.NewMsgModelId || '0',
  }
  const pieces = textPieces(n.Message)
  if (pieces.length > 1) piecedMessages.set(n, pieces)
  return n
}

/**
 * Whether the text of `n` is that of `o`. A text in pieces is read against
 * no other string: the web view would first make one flat copy of it, a
 * tenth of a second for 16 MB. It is the same when it has the same pieces;
 * otherwise it counts as changed, and the row is drawn once more.
 */
function sameMessageText(o: SessionNewMessage, n: SessionNewMessage): boolean {
  const pieces = piecedMessages.get(n)
  return pieces === undefined ? o.Message === n.Message : piecedMessages.get(toRaw(o)) === pieces
}

/**
 * Replaces a session's newest message only when something of it changed (no
 * needless redraw). `current` is where the present one is read: the raw
 * session, for a caller that writes through its reactive proxy.
 */
export function mergeNewMessage(s: ChatSession, n: SessionNewMessage, current: ChatSession = s): boolean {
  const o = current.NewMessage
  if (o && o.MsgType === n.MsgType && o.ModelId === n.ModelId && timeOf(o.SendTime) === timeOf(n.SendTime) && sameMessageText(o, n))
    return false
  s.NewMessage = n
  return true
}
