// Session store figures in the real web view (the host under Xvfb, the
// stand-in server), each beside a bare reference measured in the same run:
//   1. start with 10,000 stored sessions, 1,100 of them starred: ms until the
//      three lists are computed, beside the same host reads issued alone;
//   2. a poll merge of 500 known sessions with new messages: ms per merge,
//      beside the host's batch write of the same 500 rows alone, and the
//      page's memory before and after;
//   3. a start whose server pull names all 10,000 stored customers (8,600 of
//      them beyond what the start reads from the store): ms until the recent
//      list holds them all, beside the server's answer fetched and its rows
//      written in one batch, alone.
// Prints figures; never fails on a time.
//
//   cd tests/e2e && QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node ../../bench/sessions_bench.mjs
import { execFileSync } from 'node:child_process'
import { startHost } from '../tests/e2e/lib/host.mjs'
import { startStandIn } from '../tests/e2e/lib/standin.mjs'
import { openMainWindow } from '../tests/e2e/lib/mainWindow.mjs'
import { scriptSessions, serverSessions } from '../tests/e2e/lib/sessionSeed.mjs'
const STORED = 10_000
const STARRED = 1_100
const MERGED = 500
const ROUNDS = 5
const PULL_ROUNDS = 3
const FIRST = 1_900_000_000_000

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (ms) => ms.toFixed(1).padStart(8) + ' ms'

// Resident memory of the web engine's renderer processes under the host, in
// MiB. Renderers are forked by the zygote, so they show the zygote's command
// line: they are the web-engine processes two or more levels below the host.
function rendererRssMiB(hostPid) {
  let total = 0
  const walk = (pid, depth) => {
    let kids = []
    try {
      kids = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
    } catch {}
    for (const k of kids) {
      try {
        const cmd = execFileSync('cat', [`/proc/${k}/cmdline`], { encoding: 'utf8' })
        if (depth >= 1 && cmd.includes('QtWebEngineProcess')) {
          const m = /VmRSS:\s+(\d+)/.exec(execFileSync('cat', [`/proc/${k}/status`], { encoding: 'utf8' }))
          if (m) total += Number(m[1]) / 1024
        }
      } catch {}
      walk(k, depth + 1)
    }
  }
  walk(hostPid, 0)
  return total
}

const server = await startStandIn()
// A slow pull may take minutes in one page call.
const host = await startHost({ timeout: 600_000 })
try {
  const main = await openMainWindow(host, server)
  await main.evaluate(async () => (await window.__pages.sessionStore()).initialize())

  // 10,000 stored rows; the starred ones written first, so they lie beyond the three local pages.
  await main.evaluate(
    async (stored, starred, first) => {
      const now = Date.now()
      const row = (i) => ({
        Id: 0, UserId: String(first + i), UserHeadUrl: '', UserNick: '客户' + i, UserUserName: 'u' + i, RobotId: '5001',
        RobotUserName: 'r', RobotNick: '返利小助手', RobotRobotType: 0, RobotHeadUrl: '', SessionOrder: now - i * 1000,
        NewMsgType: 1, NewMsgContent: '消息' + i, NewMsgTime: now - i * 1000, UpdateTime: 0, IsStar: i < starred,
        StarTime: i < starred ? now : 0, CsimRelpyTime: 0, NewMsgModelId: String(i),
      })
      for (let i = 0; i < stored; i += 1000) {
        const models = Array.from({ length: Math.min(1000, stored - i) }, (_, k) => row(i + k))
        await window.__shell.invoke('plugin:user_session_store|updata_batch', { models })
      }
    },
    STORED,
    STARRED,
    FIRST,
  )

  // Reference: the start's host reads alone, from the page, in the start's order.
  const readsAlone = []
  for (let r = 0; r < ROUNDS; r++) {
    readsAlone.push(
      await main.evaluate(async () => {
        const call = (c, a = {}) => window.__shell.invoke('plugin:user_session_store|' + c, a)
        const t0 = performance.now()
        await call('is_init')
        await call('clear_user')
        for (let i = 0; i < 3; i++) if ((await call('get_page_all', { index: i })).length === 0) break
        for (let i = 0; i < 11; i++) if ((await call('get_user_bystar', { index: i })).length === 0) break
        return performance.now() - t0
      }),
    )
  }

  // The start of a separate store: initialize, then the three lists.
  const starts = []
  let sizes
  for (let r = 0; r < ROUNDS; r++) {
    const got = await main.evaluate(async () => {
      const s = await window.__pages.freshSessionStore()
      const t0 = performance.now()
      await s.initialize()
      const sizes = [s.sessions.length, s.waitSessions.length, s.historySessions.length, s.starSessions.length]
      const ms = performance.now() - t0
      s.dispose()
      return { ms, sizes }
    })
    starts.push(got.ms)
    sizes = got.sizes
  }

  // Poll merges on a separate store, loaded the same way.
  await main.evaluate(async () => {
    window.__benchStore = await window.__pages.freshSessionStore()
    await window.__benchStore.initialize()
  })
  const cdp = await main.createCDPSession()
  const memory = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    const m = await main.metrics()
    return { heap: m.JSHeapUsedSize / 1048576, rss: rendererRssMiB(host.proc.pid) }
  }
  const before = await memory()
  const merge = await main.evaluate(
    async (count, rounds) => {
      const s = window.__benchStore
      const known = s.sessions.slice(0, count)
      const list = (round) =>
        known.map((x) => ({
          User: { Id: Number(x.UserId), HeadUrl: '', Nick: x.User.Nick, UserName: x.User.UserName },
          Robot: { Id: 5001, Username: 'r', Nick: '返利小助手', RobotType: 0, HeadUrl: '' },
          Order: Date.now(),
          NewMessage: { Message: `第${round}轮`, SendTime: new Date(Date.now() + round), MsgType: 1, ModelId: round },
          CsUserId: 0,
          UnreadCount: 0,
        }))
      // Reference: the host's batch write of the same rows, alone. Merge and
      // write alternate round by round, so that drift of the machine's load
      // falls on both alike.
      const rows = await Promise.all(known.map((x) => window.__shell.invoke('plugin:user_session_store|get_user_byid', { userId: x.UserId })))
      const merges = []
      const lists = []
      const batches = []
      for (let r = 1; r <= rounds; r++) {
        const l = list(r)
        const t0 = performance.now()
        await s.mergePolled(l)
        const t1 = performance.now()
        // The lists as the views read them after the merge.
        void [s.waitSessions.length, s.historySessions.length, s.starSessions.length]
        merges.push(t1 - t0)
        lists.push(performance.now() - t1)
        const t2 = performance.now()
        await window.__shell.invoke('plugin:user_session_store|updata_batch', { models: rows })
        batches.push(performance.now() - t2)
      }
      return { merges, lists, batches }
    },
    MERGED,
    ROUNDS,
  )
  const afterMerges = await memory()
  await main.evaluate(() => window.__benchStore.dispose())

  // The pull: every GetSessions answers the 10,000 stored customers; the
  // page's own store stops polling first so that it takes none of them.
  await main.evaluate(async () => (await window.__pages.sessionStore()).dispose())
  await scriptSessions(server, serverSessions(STORED, { firstId: FIRST }), 100)
  const pulled = []
  const pullAlone = []
  for (let r = 0; r < PULL_ROUNDS; r++) {
    pulled.push(
      await main.evaluate(async (n) => {
        const s = await window.__pages.freshSessionStore()
        const t0 = performance.now()
        await s.initialize()
        await new Promise((resolve) => {
          const tick = () => (s.historySessions.length >= n ? resolve() : setTimeout(tick, 5))
          tick()
        })
        const ms = performance.now() - t0
        s.dispose()
        return ms
      }, STORED),
    )
    pullAlone.push(
      await main.evaluate(async () => {
        const t0 = performance.now()
        const answer = await window.__pages.api.customerApi.GetSessions({ CursorId: '' })
        const models = answer.Sessions.map((x) => ({
          Id: 0, UserId: String(x.User.Id), UserHeadUrl: x.User.HeadUrl, UserNick: x.User.Nick, UserUserName: x.User.UserName,
          RobotId: String(x.Robot.Id), RobotUserName: x.Robot.Username, RobotNick: x.Robot.Nick, RobotRobotType: x.Robot.RobotType,
          RobotHeadUrl: x.Robot.HeadUrl, SessionOrder: Number(x.Order), NewMsgType: 1, NewMsgContent: x.NewMessage.Message,
          NewMsgTime: Number(x.NewMessage.SendTime), UpdateTime: 0, IsStar: false, StarTime: 0, CsimRelpyTime: 0, NewMsgModelId: '0',
        }))
        await window.__shell.invoke('plugin:user_session_store|updata_batch', { models })
        return performance.now() - t0
      }),
    )
  }

  console.log(`session store, real web view, ${STORED} stored sessions (${STARRED} starred), median of ${ROUNDS}`)
  console.log(`  start until the three lists are computed ${fmt(median(starts))}   (sessions, waiting, recent, starred: ${sizes.join(', ')})`)
  console.log(`  the same host reads alone                ${fmt(median(readsAlone))}   ratio ${(median(starts) / median(readsAlone)).toFixed(2)}x`)
  console.log(`  poll merge of ${MERGED} known sessions         ${fmt(median(merge.merges))}   then the three lists ${fmt(median(merge.lists)).trim()}`)
  console.log(`  the host's batch write of 500 rows alone ${fmt(median(merge.batches))}`)
  console.log(`  start with a pull of ${STORED} stored customers  ${fmt(median(pulled))}   (median of ${PULL_ROUNDS})   until the recent list holds them all`)
  const pullBare = median(readsAlone) + median(pullAlone)
  console.log(`  the answer fetched and batch-written alone ${fmt(median(pullAlone))}   with the start's reads ${fmt(pullBare).trim()}, ratio ${(median(pulled) / pullBare).toFixed(2)}x`)
  console.log(`  page JS heap before/after ${ROUNDS} merges      ${before.heap.toFixed(1)} / ${afterMerges.heap.toFixed(1)} MiB; renderers' resident memory ${before.rss.toFixed(0)} / ${afterMerges.rss.toFixed(0)} MiB`)
} finally {
  await host.close()
  await server.stop()
}
