// Test controls: scripted answers for the next calls of an action, and a log
// of every request the server received. Reached under "/__test/".
//
//   POST   /__test/script  {action, times?, code?, message?, status?, body?, delayMs?}
//   GET    /__test/script  the scripts still pending
//   DELETE /__test/script  drop every pending script
//   GET    /__test/log     the received requests, oldest first
//   DELETE /__test/log     empty the log
//   POST   /__test/hold    {action, after?} the calls of an action after the
//                          next `after` (0 unless given) wait, unanswered, as
//                          on a slow line, until released
//   GET    /__test/hold    the held actions and how many calls wait in each
//   POST   /__test/release {action} answers the waiting calls and ends the hold
//   POST   /__test/reset   reseed the data, drop scripts and log, release holds

const MAX_LOG = 2000

export function createControl() {
  /** action -> list of pending scripts, each with its remaining count. */
  const scripts = new Map()
  let log = []
  /** action -> {after: calls still let through, waiting: [resolve]} */
  const holds = new Map()

  function validate(s) {
    if (!s || typeof s !== 'object') return 'script must be a JSON object'
    if (typeof s.action !== 'string' || !s.action) return 'action is required'
    if (s.times !== undefined && (!Number.isInteger(s.times) || s.times < 1)) return 'times must be a positive integer'
    if (s.code !== undefined && !Number.isInteger(s.code)) return 'code must be an integer'
    if (s.status !== undefined && (!Number.isInteger(s.status) || s.status < 100 || s.status > 599))
      return 'status must be an HTTP status code'
    if (s.delayMs !== undefined && (!Number.isFinite(s.delayMs) || s.delayMs < 0)) return 'delayMs must be >= 0'
    if (s.body !== undefined && typeof s.body !== 'string') return 'body must be a text'
    if (s.message !== undefined && typeof s.message !== 'string') return 'message must be a text'
    if (s.code === undefined && s.status === undefined && s.body === undefined && s.delayMs === undefined)
      return 'script changes nothing: give code, status, body or delayMs'
    return null
  }

  return {
    addScript(s) {
      const problem = validate(s)
      if (problem) return problem
      const key = s.action
      const list = scripts.get(key) ?? []
      list.push({ ...s, times: s.times ?? 1 })
      scripts.set(key, list)
      return null
    },
    /** Takes one use of the first pending script of the action, if any. */
    takeScript(action) {
      const key = action
      const list = scripts.get(key)
      if (!list || list.length === 0) return null
      const s = list[0]
      s.times -= 1
      if (s.times <= 0) list.shift()
      if (list.length === 0) scripts.delete(key)
      const { times: _left, ...rest } = s
      return rest
    },
    pendingScripts() {
      return [...scripts.values()].flat()
    },
    clearScripts() {
      scripts.clear()
    },
    hold(h) {
      if (!h || typeof h !== 'object' || typeof h.action !== 'string' || !h.action) return 'action is required'
      if (h.after !== undefined && (!Number.isInteger(h.after) || h.after < 0)) return 'after must be an integer >= 0'
      if (holds.has(h.action)) return `${h.action} is already held`
      holds.set(h.action, { after: h.after ?? 0, waiting: [] })
      return null
    },
    /** Resolves at once unless the action is held; a held call resolves on its release. */
    passHold(action) {
      const h = holds.get(action)
      if (!h) return Promise.resolve()
      if (h.after > 0) {
        h.after -= 1
        return Promise.resolve()
      }
      return new Promise((resolve) => h.waiting.push(resolve))
    },
    heldCalls() {
      return [...holds].map(([action, h]) => ({ action, waiting: h.waiting.length }))
    },
    /** Ends the hold of the action (of every action without one); the count of calls let go. */
    release(action) {
      let released = 0
      for (const [key, h] of holds) {
        if (action !== undefined && key !== action) continue
        holds.delete(key)
        released += h.waiting.length
        for (const resolve of h.waiting) resolve()
      }
      return released
    },
    record(entry) {
      log.push(entry)
      if (log.length > MAX_LOG) log = log.slice(-MAX_LOG)
    },
    entries() {
      return log
    },
    clearLog() {
      log = []
    },
  }
}
