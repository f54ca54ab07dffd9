// Reads a DevTools trace (JSON as page.tracing writes it) and tells where the
// longest tasks of the page's main thread went: each task's own time by the
// kind of work (script by function, style, layout, paint, collection).
import { readFile } from 'node:fs/promises'

// Time that is a task's own work, not a wrapper around it.
const WRAPPERS = new Set(['ThreadControllerImpl::RunTask', 'RunTask', 'ThreadPool_RunTask', 'SequenceManager::DoIdleWork'])

function label(e) {
  const d = e.args?.data ?? e.args?.beginData
  if ((e.name === 'FunctionCall' || e.name === 'TimerFire' || e.name === 'FireAnimationFrame') && d)
    return `${e.name} ${d.functionName || ''} ${(d.url || '').split('/').pop()}:${d.lineNumber ?? ''}:${d.columnNumber ?? ''}`.trim()
  return e.name
}

/** The events of the renderer main thread that holds the longest task, as complete events. */
function mainThreadEvents(events) {
  const mains = new Set(
    events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  )
  const byThread = new Map()
  const open = new Map()
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`
    if (!mains.has(key)) continue
    let list = byThread.get(key)
    if (!list) byThread.set(key, (list = []))
    if (e.ph === 'X') list.push({ name: label(e), ts: e.ts, dur: e.dur ?? 0 })
    else if (e.ph === 'B') (open.get(key) ?? open.set(key, []).get(key)).push(e)
    else if (e.ph === 'E') {
      const b = open.get(key)?.pop()
      if (b) list.push({ name: label(b), ts: b.ts, dur: e.ts - b.ts })
    }
  }
  let best = []
  let bestTask = -1
  for (const list of byThread.values()) {
    const task = Math.max(-1, ...list.filter((e) => WRAPPERS.has(e.name)).map((e) => e.dur))
    if (task > bestTask) [best, bestTask] = [list, task]
  }
  return best.sort((a, b) => a.ts - b.ts || b.dur - a.dur)
}

/**
 * The sampled script of the trace (category disabled-by-default-v8.cpu_profiler):
 * [{ ts, frame }] with frame "function file:line" of the sampled function itself.
 */
function scriptSamples(events) {
  const profiles = new Map()
  for (const e of events) {
    if (e.name === 'Profile') profiles.set(`${e.pid}:${e.id}`, { time: e.args.data.startTime, nodes: new Map(), samples: [] })
    if (e.name !== 'ProfileChunk') continue
    const p = profiles.get(`${e.pid}:${e.id}`)
    const d = e.args.data
    if (!p) continue
    for (const n of d.cpuProfile?.nodes ?? []) {
      const f = n.callFrame
      p.nodes.set(n.id, `${f.functionName || '(anonymous)'} ${(f.url || '').split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`)
    }
    const ids = d.cpuProfile?.samples ?? []
    const deltas = d.timeDeltas ?? []
    for (let i = 0; i < ids.length; i++) {
      p.time += deltas[i] ?? 0
      p.samples.push({ ts: p.time, id: ids[i] })
    }
  }
  const out = []
  for (const p of profiles.values()) for (const s of p.samples) out.push({ ts: s.ts, frame: p.nodes.get(s.id) ?? '?' })
  return out.sort((a, b) => a.ts - b.ts)
}

/** The `count` longest tasks of the trace, each with its own time by kind, longest first. */
export async function longestTasks(path, count = 3) {
  const raw = JSON.parse(await readFile(path, 'utf8'))
  const all = Array.isArray(raw) ? raw : raw.traceEvents
  const events = mainThreadEvents(all)
  const samples = scriptSamples(all)
  const tasks = events.filter((e) => e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask')
  // Nested wrappers: only the outermost is a task.
  const outer = tasks.filter((t, i) => !tasks.some((o, j) => j !== i && o.ts <= t.ts && o.ts + o.dur >= t.ts + t.dur && o.dur > t.dur))
  return outer
    .sort((a, b) => b.dur - a.dur)
    .slice(0, count)
    .map((task) => {
      const inside = events.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur)
      // Self time: an event's duration less that of the events directly in it.
      const self = new Map()
      const stack = []
      const close = (until) => {
        while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= until) {
          const done = stack.pop()
          if (!WRAPPERS.has(done.name)) self.set(done.name, (self.get(done.name) ?? 0) + done.dur - done.children)
        }
      }
      for (const e of inside) {
        close(e.ts)
        if (stack.length) stack.at(-1).children += e.dur
        stack.push({ ...e, children: 0 })
      }
      close(Infinity)
      const parts = [...self.entries()].filter(([, us]) => us >= 1000).sort((a, b) => b[1] - a[1])
      // Script by the function sampled, each sample standing for the time to the next.
      const fns = new Map()
      const within = samples.filter((x) => x.ts >= task.ts && x.ts <= task.ts + task.dur)
      for (let i = 0; i + 1 < within.length; i++)
        fns.set(within[i].frame, (fns.get(within[i].frame) ?? 0) + within[i + 1].ts - within[i].ts)
      const script = [...fns.entries()].filter(([, us]) => us >= 1000).sort((a, b) => b[1] - a[1]).slice(0, 12)
      return {
        ms: task.dur / 1000,
        parts: parts.map(([name, us]) => ({ name, ms: us / 1000 })),
        script: script.map(([name, us]) => ({ name, ms: us / 1000 })),
      }
    })
}

export const TRACE_CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'blink',
  'v8',
  'toplevel',
  'blink.user_timing',
  'disabled-by-default-v8.cpu_profiler',
]
