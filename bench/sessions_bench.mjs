// Session store figures at N sessions held, in the real main window (the
// host under Xvfb, the stand-in server), each beside a bare reference
// measured in the same run, and the growth of each from one size to the next:
//   1. the start-up pull of N server sessions: ms from the main window's page
//      until its recent list holds them all (or the text that refused them),
//      beside the same answer fetched and its rows batch-written alone;
//   2. a poll merge of 500 held sessions with new messages, until the three
//      lists are read again (and until the next frame is drawn), beside the
//      host's batch write of the same 500 rows alone; merge and write
//      alternate round by round.
// A store that the pull did not fill is filled by merges of 5,000, so that
// the merge is timed at N held either way. Prints figures; never fails on a time.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/sessions_bench.mjs --sessions 1000,10000,50000
// VORLAN_BIN names another build's program (a baseline) to measure.
import { startHost } from '../tests/e2e/lib/host.mjs'
import { startStandIn } from '../tests/e2e/lib/standin.mjs'
import { openMainWindow } from '../tests/e2e/lib/mainWindow.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name)
  return i >= 0 ? process.argv[i + 1] : fallback
}
const SIZES = arg('--sessions', '10000').split(',').map(Number)
const ROUNDS = Number(arg('--rounds', '5'))
const MERGED = 500
const FIRST = 1_800_000_000_000
const SEED_CHUNK = 20_000

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

async function measure(n) {
  const server = await startStandIn()
  const host = await startHost({ timeout: 900_000 })
  try {
    for (let i = 0; i < n; i += SEED_CHUNK)
      await server.control('POST', 'sessions/seed', { count: Math.min(SEED_CHUNK, n - i), firstId: FIRST + i })
    const main = await openMainWindow(host, server)
    // 1. The page's own start-up pull, from its handle on.
    const pull = await main.evaluate(async (n) => {
      const s = await window.__pages.sessionStore()
      const t0 = performance.now()
      // A refused pull leaves the list as it is: given up on after 60 s without growth.
      let grew = t0
      let held = s.historySessions.length
      while (held < n && performance.now() - grew < 60_000) {
        await new Promise((r) => setTimeout(r, 5))
        if (s.historySessions.length !== held) [held, grew] = [s.historySessions.length, performance.now()]
      }
      return { ms: performance.now() - t0, held }
    }, n)
    const pullAlone = await main.evaluate(async () => {
      const t0 = performance.now()
      let answer
      try {
        answer = await window.__pages.api.customerApi.GetSessions({ CursorId: '' }, { ErrorMessageMode: 'none' })
      } catch (e) {
        return { refused: String(e?.message ?? e) }
      }
      const models = answer.Sessions.map((x) => ({
        Id: 0, UserId: String(x.User.Id), UserHeadUrl: x.User.HeadUrl, UserNick: x.User.Nick, UserUserName: x.User.UserName,
        RobotId: String(x.Robot.Id), RobotUserName: x.Robot.Username, RobotNick: x.Robot.Nick, RobotRobotType: x.Robot.RobotType,
        RobotHeadUrl: x.Robot.HeadUrl, SessionOrder: Number(x.Order), NewMsgType: 1, NewMsgContent: x.NewMessage.Message,
        NewMsgTime: Number(x.NewMessage.SendTime), UpdateTime: 0, IsStar: false, StarTime: 0, CsimRelpyTime: 0, NewMsgModelId: '0',
      }))
      await window.__shell.invoke('plugin:user_session_store|updata_batch', { models })
      return { ms: performance.now() - t0, sessions: models.length }
    })

    // 2. Merges on the page's store, the lists drawn by its views.
    const merge = await main.evaluate(
      async (n, first, count, rounds) => {
        const s = await window.__pages.sessionStore()
        const server = (i, round) => ({
          User: { Id: first + i, HeadUrl: '', Nick: `客户${i + 1}`, UserName: `seed_${first + i}` },
          Robot: { Id: 5001, Username: 'r', Nick: '返利小助手', RobotType: 0, HeadUrl: '' },
          Order: Date.now(),
          NewMessage: { Message: `第${round}轮`, SendTime: new Date(Date.now() + round), MsgType: 1, ModelId: round },
          CsUserId: 0,
          UnreadCount: 0,
        })
        const filled = s.historySessions.length < n
        for (let i = s.historySessions.length; i < n; i += 5000)
          await s.mergePolled(Array.from({ length: Math.min(5000, n - i) }, (_, k) => server(i + k, 0)))
        const held = s.historySessions.length
        // Spread over the list, not only its newest end.
        const picked = Array.from({ length: count }, (_, k) => Math.floor((k * n) / count))
        // The same rows as the merge writes, for the bare batch write.
        const rows = picked.map((i) => {
          const x = server(i, 0)
          return {
            Id: 0, UserId: String(x.User.Id), UserHeadUrl: '', UserNick: x.User.Nick, UserUserName: x.User.UserName, RobotId: '5001',
            RobotUserName: 'r', RobotNick: '返利小助手', RobotRobotType: 0, RobotHeadUrl: '', SessionOrder: x.Order, NewMsgType: 1,
            NewMsgContent: x.NewMessage.Message, NewMsgTime: x.NewMessage.SendTime.getTime(), UpdateTime: 0, IsStar: false, StarTime: 0,
            CsimRelpyTime: 0, NewMsgModelId: '0',
          }
        })
        const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        const merges = []
        const drawn = []
        const batches = []
        const frames = []
        for (let r = 1; r <= rounds; r++) {
          const list = picked.map((i) => server(i, r))
          await frame()
          const t0 = performance.now()
          await s.mergePolled(list)
          void [s.waitSessions.length, s.historySessions.length, s.starSessions.length]
          merges.push(performance.now() - t0)
          await frame()
          drawn.push(performance.now() - t0)
          const t1 = performance.now()
          await window.__shell.invoke('plugin:user_session_store|updata_batch', { models: rows })
          batches.push(performance.now() - t1)
          const t2 = performance.now()
          await frame()
          frames.push(performance.now() - t2)
        }
        return { filled, held, merges, drawn, batches, frames }
      },
      n,
      FIRST,
      MERGED,
      ROUNDS,
    )
    return { n, pull, pullAlone, merge }
  } finally {
    await host.close()
    await server.stop()
  }
}

const results = []
for (const n of SIZES) results.push(await measure(n))

const f = (ms) => `${ms.toFixed(1)} ms`
const rows = results.map(({ n, pull, pullAlone, merge }) => {
  const m = median(merge.merges)
  const d = median(merge.drawn)
  const b = median(merge.batches)
  const fr = median(merge.frames)
  return {
    n,
    pull: pull.held >= n ? pull.ms : undefined,
    pullHeld: pull.held,
    pullAlone: pullAlone.ms,
    refused: pullAlone.refused,
    merge: m,
    drawn: d,
    batch: b,
    frame: fr,
    filledByMerges: merge.filled,
  }
})
console.log(`session store, real web view, ${process.env.VORLAN_BIN ?? 'this tree\'s build'}; medians of ${ROUNDS} rounds`)
rows.forEach((r, i) => {
  const prev = rows[i - 1]
  const growth = (key) => (prev && prev[key] && r[key] ? `  x${(r[key] / prev[key]).toFixed(2)} from ${prev.n}` : '')
  console.log(`N = ${r.n}`)
  if (r.pull !== undefined)
    console.log(`  start-up pull until the recent list holds ${r.n}: ${f(r.pull)}   bare (answer fetched, rows written) ${r.pullAlone !== undefined ? f(r.pullAlone) : 'refused: ' + r.refused}   ratio ${r.pullAlone ? (r.pull / r.pullAlone).toFixed(2) + 'x' : '-'}${growth('pull')}`)
  else console.log(`  start-up pull: the list holds ${r.pullHeld} of ${r.n}; bare fetch: ${r.refused ?? f(r.pullAlone)}`)
  console.log(`  poll merge of ${MERGED} until the three lists are read again: ${f(r.merge)}   bare (the batch write alone) ${f(r.batch)}   ratio ${(r.merge / r.batch).toFixed(2)}x${growth('merge')}`)
  console.log(`  the same until the next frame is drawn: ${f(r.drawn)}   bare (batch write, then a frame) ${f(r.batch + r.frame)}   ratio ${(r.drawn / (r.batch + r.frame)).toFixed(2)}x${growth('drawn')}${r.filledByMerges ? '   (store filled by merges)' : ''}`)
})
console.log('JSON ' + JSON.stringify(rows))
