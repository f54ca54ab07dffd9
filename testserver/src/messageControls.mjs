// Test controls for a customer's history: any records at all, so that a
// test can show every message type and hostile contents.
//
//   POST /__test/messages {userId, records: [{MsgType?, Message?, IsRobotSend?, ...}], files?}
//        replaces the customer's history with these records (oldest first;
//        missing fields take defaults, times one second apart ending now;
//        Order and Sequence follow the times) and brings the session and
//        the unread count (the customer's messages after the agent's last) up to date; `files` maps file ids to
//        {contentType, text} or {contentType, base64} for GetNoLogin;
//        answers {ids: [record Id...], msgIds: [...]}
import { dateText, idText } from './data.mjs'

const MAX_RECORDS = 5000

let made = 0

function putFiles(store, files) {
  for (const [id, f] of Object.entries(files ?? {})) {
    if (!f || typeof f.contentType !== 'string') throw new Error(`file ${id} needs a contentType`)
    const bytes = typeof f.base64 === 'string' ? Buffer.from(f.base64, 'base64') : Buffer.from(String(f.text ?? ''), 'utf8')
    store.files.set(id, { name: id, contentType: f.contentType, bytes })
  }
}

function setHistory(store, b) {
  const customer = store.customers.get(idText(b.userId))
  if (!customer) throw new Error('no such customer')
  if (!Array.isArray(b.records) || b.records.length > MAX_RECORDS) throw new Error(`records must be a list of at most ${MAX_RECORDS}`)
  putFiles(store, b.files)
  const robot = store.robots.get(customer.robot)
  const now = Date.now()
  const list = b.records.map((r, i) => {
    made += 1
    const sent = now - (b.records.length - 1 - i) * 1000
    return {
      Id: String(800_000_000 + made),
      QdUserId: r.IsRobotSend ? store.agents[0].Id : 0,
      UserId: String(customer.Id),
      Robot: { ...robot },
      MsgId: `history-${made}`,
      MsgType: 1,
      Message: '',
      AnalysisMessage: '',
      IsRobotSend: false,
      Other: '',
      SendDateTime: dateText(sent),
      IsRevoke: false,
      CreateTime: dateText(sent),
      ...r,
      // The order scheme of every stored message: Unix seconds, then the
      // conversation's running number.
      Order: Math.floor(sent / 1000),
      Sequence: i + 1,
    }
  })
  store.setHistory(customer.Id, list)
  return { ids: list.map((m) => m.Id), msgIds: list.map((m) => m.MsgId) }
}

export async function handleMessageControl(req, res, url, body, state, json) {
  if (url.pathname !== '/__test/messages') return false
  if (req.method !== 'POST') {
    json(res, 405, { error: 'POST only' })
    return true
  }
  try {
    json(res, 200, setHistory(state().store, JSON.parse(body.toString('utf8'))))
  } catch (e) {
    json(res, 400, { error: e instanceof SyntaxError ? 'body is not JSON' : e.message })
  }
  return true
}
