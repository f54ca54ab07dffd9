// Test controls for the session list: many customers with sessions at once,
// and scripted pages for the next GetSessions answers.
//
//   POST   /__test/sessions/seed   {count, firstId?, csUserId?, minutesApart?}
//          adds `count` customers (ids firstId, firstId+1, ...), each with one
//          message and a session; the newest is the last; answers {ids}
//   POST   /__test/sessions/pages  [{Cursor, Sessions?} | {Cursor, seeded: [from, to]}]
//          the next GetSessions calls answer these pages in order (`seeded`
//          takes the sessions of the customer ids from..to as they stand)
//   DELETE /__test/sessions/pages  drop the pages still pending
import { idText } from './data.mjs'

const MAX_SEED = 20_000

function seed(store, b) {
  const count = b.count
  if (!Number.isInteger(count) || count < 1 || count > MAX_SEED) throw new Error(`count must be 1 to ${MAX_SEED}`)
  const firstText = idText(b.firstId ?? 1_800_000_000_000)
  if (!firstText) throw new Error('firstId must be a whole number from 1 to 2^63 - 1 (a digit text past 2^53)')
  const firstId = BigInt(firstText)
  if (!idText(String(firstId + BigInt(count - 1)))) throw new Error('the last id would pass 2^63 - 1')
  const apart = (b.minutesApart ?? 1) * 60_000
  const robots = [...store.robots.keys()]
  const now = Date.now()
  const ids = []
  for (let i = 0; i < count; i++) {
    const id = String(firstId + BigInt(i))
    const robot = robots[i % robots.length]
    const sent = now - (count - i) * apart
    store.customers.set(id, { Id: id, Nick: `客户${i + 1}`, UserName: `seed_${id}`, HeadUrl: '', robot })
    store.addMessage(id, { Id: String(700_000_000 + i), MsgId: `seed-${id}`, Message: `第${i + 1}位客户的消息` }, sent)
    store.createSession(id, b.csUserId ?? 0)
    ids.push(id)
  }
  return { ids }
}

function pagesOf(store) {
  store.sessionPages ??= []
  return store.sessionPages
}

function addPages(store, b) {
  const list = Array.isArray(b) ? b : [b]
  for (const p of list) {
    if (!p || typeof p !== 'object') throw new Error('a page must be an object')
    if (p.seeded !== undefined && !(Array.isArray(p.seeded) && p.seeded.length === 2)) throw new Error('seeded must be [from, to]')
    if (p.Sessions !== undefined && !Array.isArray(p.Sessions)) throw new Error('Sessions must be a list')
  }
  pagesOf(store).push(...list)
  return { pending: pagesOf(store).length }
}

/** The next scripted GetSessions answer, or null for the normal one. */
export function takeSessionsPage(store) {
  const p = pagesOf(store).shift()
  if (!p) return null
  if (!p.seeded) return { Cursor: p.Cursor, Sessions: p.Sessions }
  const [from, to] = p.seeded.map((v) => BigInt(idText(v) ?? 0))
  const sessions = []
  for (let id = from; id <= to; id++) {
    const s = store.sessionOf(String(id))
    if (s) sessions.push(s)
  }
  return { Cursor: p.Cursor, Sessions: sessions }
}

export async function handleSessionControl(req, res, url, body, state, json) {
  if (!url.pathname.startsWith('/__test/sessions/')) return false
  const { store } = state()
  const route = `${req.method} ${url.pathname}`
  try {
    const b = body.length === 0 ? {} : JSON.parse(body.toString('utf8'))
    if (route === 'POST /__test/sessions/seed') json(res, 200, seed(store, b))
    else if (route === 'POST /__test/sessions/pages') json(res, 200, addPages(store, b))
    else if (route === 'DELETE /__test/sessions/pages') {
      pagesOf(store).length = 0
      json(res, 200, { pending: 0 })
    } else json(res, 404, { error: `no control ${route}` })
  } catch (e) {
    json(res, 400, { error: e instanceof SyntaxError ? 'body is not JSON' : e.message })
  }
  return true
}
