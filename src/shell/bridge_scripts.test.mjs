// The page's side of the command road, run as the host installs it: the page
// world (page_side.js with bridge.js inside) and the channel world
// (channel_side.js) as two script worlds that share one window, with the web
// channel and the host's replies played by the test.
import { readFileSync } from 'node:fs'
import vm from 'node:vm'
import { describe, expect, it } from 'vitest'

const APP_ORIGIN = 'http://localhost:4321'

const read = (name) => readFileSync(new URL(name, import.meta.url), 'utf8')

// Each blank filled in as the host does: in order, the inserted file last.
function script(name, blanks) {
  let text = read(name)
  for (const [blank, value] of blanks) {
    expect(text).toContain(blank)
    text = text.replaceAll(blank, () => value)
  }
  return text
}

// A message channel whose messages arrive only when the test says so: each
// delivery is one task of the page.
function manualTicks() {
  const waiting = []
  class ManualChannel {
    constructor() {
      this.port1 = { onmessage: null }
      this.port2 = { postMessage: () => waiting.push(this.port1) }
    }
  }
  return {
    MessageChannel: ManualChannel,
    waiting: () => waiting.length,
    run() {
      const port = waiting.shift()
      port.onmessage({ data: null })
    },
    runAll() {
      while (waiting.length > 0) this.run()
    },
  }
}

// An XMLHttpRequest that answers from a table of address -> { status, body } |
// 'error', as the host's reply scheme does: the address alone gives the whole
// body, "?part=<i>&of=<n>" its part i of n, cut as the host cuts. Every
// request sent is recorded in `answers.sent`; each is answered in a task of
// its own, the last sent first, so that nothing rests on parts coming in order.
function requestsFrom(answers) {
  answers.sent = []
  return class FakeRequest {
    open(method, address) {
      this.method = method
      this.address = address
    }
    send() {
      answers.sent.push(this.address)
      const [base, query] = this.address.split('?')
      const answer = answers[base]
      const delay = 100 - answers.sent.length
      setTimeout(() => {
        if (answer === undefined || answer === 'error') return this.onerror()
        this.status = answer.status
        let body = answer.body ?? ''
        if (query !== undefined) {
          const { part, of } = Object.fromEntries(new URLSearchParams(query))
          const size = Math.ceil(body.length / Number(of))
          body = body.slice(Number(part) * size, (Number(part) + 1) * size)
        }
        this.responseText = body
        this.onload()
      }, delay)
    }
  }
}

// The web engine's Worker over a script made into a Blob: the script runs
// in a context of its own, with the page's fake XMLHttpRequest, and each
// message either way arrives in a task of its own. `log` records what the
// worker posts; `broken` makes it fail to start, as a worker the engine
// refuses does.
function workersFrom(answers, log, { broken = false } = {}) {
  class FakeBlob {
    constructor(parts) {
      this.text = parts.join('')
    }
  }
  const FakeURL = { createObjectURL: (blob) => blob }
  class FakeWorker {
    constructor(blob) {
      if (broken) {
        setTimeout(() => this.onerror?.({ preventDefault() {} }))
        return
      }
      const self = {
        postMessage: (data) => {
          log.push(data)
          const copy = structuredClone(data)
          setTimeout(() => this.onmessage?.({ data: copy }))
        },
      }
      this.scope = vm.createContext({ self, XMLHttpRequest: requestsFrom(answers), console })
      vm.runInContext(blob.text, this.scope)
      this.self = self
    }
    postMessage(data) {
      if (broken) return
      const copy = structuredClone(data)
      setTimeout(() => this.self.onmessage({ data: copy }))
    }
  }
  return { Worker: FakeWorker, Blob: FakeBlob, URL: FakeURL }
}

// One window of the given origin with its two worlds. `run()` installs the
// scripts; the channel world's QWebChannel hands over `bridge`, the host's
// object, which records every property the page writes.
function makeWindow({ origin = APP_ORIGIN, pieceChars = 1024, answers = {}, workers } = {}) {
  const window = new EventTarget()
  const ticks = manualTicks()
  const written = []
  const hostListeners = []
  const bridge = {
    label: 'main',
    message: { connect: (fn) => hostListeners.push(fn) },
  }
  for (const property of ['call', 'part', 'lastPart']) {
    Object.defineProperty(bridge, property, { set: (text) => written.push([property, text]) })
  }
  let channelsMade = 0
  function QWebChannel(transport, ready) {
    expect(transport).toBe(fakeTransport)
    channelsMade += 1
    ready({ objects: { shell_bridge: bridge } })
  }
  const fakeTransport = {}
  const shared = { location: { origin }, CustomEvent, crypto, console }
  window.window = window
  const pageWorld = vm.createContext(
    Object.assign(window, shared, { MessageChannel: ticks.MessageChannel, XMLHttpRequest: requestsFrom(answers) }, workers ?? {}),
  )
  const channelWorld = vm.createContext({ ...shared, window, QWebChannel, qt: { webChannelTransport: fakeTransport } })
  const appOrigin = JSON.stringify(APP_ORIGIN)
  const runPage = () =>
    vm.runInContext(
      script('page_side.js', [
        ['__SHELL_APP_ORIGIN__', appOrigin],
        ['__SHELL_CALL_PIECE_CHARS__', String(pieceChars)],
        ['/* insert: bridge.js */', read('bridge.js')],
      ]),
      pageWorld,
    )
  const runChannel = () =>
    vm.runInContext(
      script('channel_side.js', [
        ['__SHELL_APP_ORIGIN__', appOrigin],
        ['/* insert: qwebchannel.js */', ''],
      ]),
      channelWorld,
    )
  return {
    window,
    ticks,
    written,
    channelsMade: () => channelsMade,
    runPage,
    runChannel,
    // Both at document start; the channel comes up after the page's world.
    run() {
      runPage()
      runChannel()
    },
    // The host sends a message to the page.
    hostSends: (message) => hostListeners.forEach((fn) => fn(JSON.stringify(message))),
    shell: () => window.__shell,
  }
}

const calls = (written) => written.filter(([kind]) => kind === 'call').map(([, text]) => JSON.parse(text))

// A page of the app whose one call the host answers with the value kept at
// `address`; `workers` stands in for the page's Worker, if any.
function callAnsweredAt(address, answers, workers) {
  const w = makeWindow({ answers, workers })
  w.run()
  const got = w.shell().invoke('plugin:a|big', {})
  w.hostSends({ kind: 'reply', id: calls(w.written)[0].id, ok: true, valueAt: address })
  return got
}

describe('a page of the app', () => {
  it('gets the window label and a ready bridge once the channel is up', async () => {
    const w = makeWindow()
    w.run()
    await w.shell().ready
    expect(w.shell().label).toBe('main')
    expect(w.channelsMade()).toBe(1)
  })

  it('sends calls made before the channel was up once it is, in order', async () => {
    const w = makeWindow()
    w.runPage()
    void w.shell().invoke('plugin:a|one', { n: 1 })
    void w.shell().invoke('plugin:a|two')
    expect(w.written).toEqual([])
    expect(() => w.shell().label).toThrow('the window label is not known before the bridge is ready')
    w.runChannel()
    expect(calls(w.written).map(({ cmd, args }) => [cmd, args])).toEqual([
      ['plugin:a|one', { n: 1 }],
      ['plugin:a|two', {}],
    ])
    expect(w.shell().label).toBe('main')
  })

  it('settles a call with the reply of its id and ignores replies of other ids', async () => {
    const w = makeWindow()
    w.run()
    const good = w.shell().invoke('plugin:a|good', {})
    const bad = w.shell().invoke('plugin:a|bad', {})
    const [goodCall, badCall] = calls(w.written)
    expect(goodCall.id).not.toBe(badCall.id)
    w.hostSends({ kind: 'reply', id: 'not.ours', ok: true, value: 'stray' })
    w.hostSends({ kind: 'reply', id: badCall.id, ok: false, value: 'it failed' })
    w.hostSends({ kind: 'reply', id: goodCall.id, ok: true, value: { rows: [1, 2] } })
    await expect(good).resolves.toEqual({ rows: [1, 2] })
    await expect(bad).rejects.toBe('it failed')
  })

  const fetchCases = [
    ['a value', { status: 200, body: '{"big":true}' }, { value: { big: true } }],
    ['a failed status', { status: 404, body: '' }, { error: 'the reply could not be fetched: status 404' }],
    ['a body that is no JSON', { status: 200, body: '{"big":' }, { error: 'the reply could not be fetched: the value is not JSON' }],
    ['a body of null', { status: 200, body: 'null' }, { error: 'the reply could not be fetched: the value is not JSON' }],
    ['nothing served', 'error', { error: 'the reply could not be fetched: nothing was served' }],
  ]
  it.each(fetchCases.flatMap((c) => [
    ['on the page', ...c],
    ['in a worker', ...c],
  ]))('fetches a large value from where it waits %s: %s', async (where, _, answer, expected) => {
    const address = 'shell-reply://localhost/' + 'a'.repeat(32)
    const answers = { [address]: answer }
    const posted = []
    const workers = where === 'in a worker' ? workersFrom(answers, posted) : undefined
    const got = callAnsweredAt(address, answers, workers).then((value) => ({ value }), (error) => ({ error }))
    expect(await got).toEqual(expected)
    expect(posted.length > 0).toBe(where === 'in a worker')
  })

  // Long enough to come in pieces (the bridge's longText is 2^18).
  const LONG = 'a "quoted" \\ line\n😀 返利 '.repeat(40000)

  it('hands over the long strings of a value from the worker in pieces, a task each, and the value whole', async () => {
    const address = 'shell-reply://localhost/' + 'c'.repeat(32)
    const value = {
      Code: 0,
      Result: { Results: [{ Id: '9007199254740993', Message: LONG }, { Id: '2', Message: 'short' }, { Id: '3', Message: LONG + 'x' }] },
      Other: [LONG.slice(7)],
      Bytes: Array.from({ length: 50000 }, (_, i) => i % 256),
    }
    // As the host keeps it: ASCII, every character beyond it escaped.
    const kept = JSON.stringify(value).replace(/[^\x00-\x7f]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'))
    const answers = { [address]: { status: 200, body: kept } }
    const posted = []
    const got = callAnsweredAt(address, answers, workersFrom(answers, posted))
    expect(await got).toEqual(value)
    // The rest came first, without the long strings; no message held one whole.
    const [rest, ...pieces] = posted
    expect(rest.rest.length).toBeLessThan(LONG.length)
    expect(rest.holes.map((h) => h.length).sort()).toEqual([LONG.length - 7, LONG.length, LONG.length + 1].sort())
    expect(pieces.length).toBeGreaterThan(3 * 2)
    expect(pieces.every((m) => m.piece.length <= 1 << 15)).toBe(true)
  })

  it.each([
    ['a value that is one long string', LONG],
    ['a value without long strings', { rows: Array.from({ length: 2000 }, (_, i) => ({ i, t: 'row ' + i })) }],
  ])('hands over %s from the worker as it was', async (_, value) => {
    const address = 'shell-reply://localhost/' + 'd'.repeat(32)
    const answers = { [address]: { status: 200, body: JSON.stringify(value) } }
    const posted = []
    const got = callAnsweredAt(address, answers, workersFrom(answers, posted))
    expect(await got).toEqual(value)
    expect(posted.length > 1).toBe(typeof value === 'string')
    // A value without long strings is parsed on the page alone, not first in the worker too.
    if (typeof value !== 'string') expect(posted).toEqual([{ id: 1, text: JSON.stringify(value) }])
  })

  // A window whose calls the host answers, one after the other, with the value kept at an address.
  function windowAnswering(answers, workers) {
    const w = makeWindow({ answers, workers })
    w.run()
    let answered = 0
    w.fetch = (address) => {
      const got = w.shell().invoke('plugin:a|big', {})
      w.hostSends({ kind: 'reply', id: calls(w.written)[answered++].id, ok: true, valueAt: address })
      return got
    }
    return w
  }
  const headers = (posted) => posted.filter((m) => m.holes !== undefined)
  const isHigh = (c) => c >= 0xd800 && c <= 0xdbff

  it('names a long string that comes again rather than sending it, and keeps its pieces', async () => {
    const first = 'shell-reply://localhost/' + 'f'.repeat(32)
    const again = 'shell-reply://localhost/' + 'g'.repeat(32)
    // A character beyond U+FFFF stands across the worker's first cut.
    const long = "x".repeat((1 << 15) - 1) + "😀" + LONG
    const answers = {
      [first]: { status: 200, body: JSON.stringify({ Result: [{ NewMsgContent: long }] }) },
      [again]: { status: 200, body: JSON.stringify({ Result: [{ NewMsgContent: long, Other: long }, { NewMsgContent: 'short' }] }) },
    }
    const posted = []
    const w = windowAnswering(answers, workersFrom(answers, posted))
    expect(await w.fetch(first)).toEqual({ Result: [{ NewMsgContent: long }] })
    const sentFirst = posted.length
    expect(await w.fetch(again)).toEqual({ Result: [{ NewMsgContent: long, Other: long }, { NewMsgContent: 'short' }] })
    // The second answer came as its rest alone.
    expect(posted.length).toBe(sentFirst + 1)
    const [made, named] = headers(posted)
    expect(named.holes.map((h) => h.same)).toEqual([made.holes[0].long, made.holes[0].long])
    const pieces = w.shell().textPieces(long)
    expect(pieces.join('')).toBe(long)
    expect(pieces.length).toBeGreaterThan(1)
    expect(pieces.some((p) => isHigh(p.charCodeAt(p.length - 1)))).toBe(false)
    expect(w.shell().textPieces(long + 'x')).toBe(null)
    expect(w.shell().textPieces('short')).toBe(null)
  })

  it('keeps its latest long strings up to a bound, forgets older ones, and sends a forgotten one anew', async () => {
    // Three texts of 12M characters: the third passes the bound of 2^25.
    const address = (c) => 'shell-reply://localhost/' + c.repeat(32)
    const texts = { h: 'h'.repeat(12 << 20), i: 'i'.repeat(12 << 20), j: 'j'.repeat(12 << 20) }
    const answers = {}
    for (const [c, text] of Object.entries(texts)) answers[address(c)] = { status: 200, body: JSON.stringify({ t: text }) }
    const posted = []
    const w = windowAnswering(answers, workersFrom(answers, posted))
    for (const c of ['h', 'i', 'j', 'h', 'j']) expect((await w.fetch(address(c))).t === texts[c]).toBe(true)
    const [h, i, j, hAgain, jAgain] = headers(posted)
    expect([h.forget, i.forget, j.forget]).toEqual([[], [], [h.holes[0].long]])
    expect(hAgain.holes[0].long).toBeGreaterThan(j.holes[0].long)
    expect(hAgain.forget).toEqual([i.holes[0].long])
    expect(jAgain.holes[0].same).toBe(j.holes[0].long)
    expect(w.shell().textPieces(texts.i)).toBe(null)
    expect(w.shell().textPieces(texts.h).join('') === texts.h).toBe(true)
  }, 60_000)

  it('sends a long string of a reply back to the host in its pieces, and the host joins the call exactly', async () => {
    const address = 'shell-reply://localhost/' + 'k'.repeat(32)
    const long = '返利 "x" \\ 😀'.repeat(70_000)
    const answers = { [address]: { status: 200, body: JSON.stringify({ NewMsgContent: long }) } }
    const w = windowAnswering(answers, workersFrom(answers, []))
    const { NewMsgContent } = await w.fetch(address)
    const pieces = w.shell().textPieces(NewMsgContent)
    expect(pieces.length).toBeGreaterThan(1)
    // The pieces are what is read: no slice of the whole text is made.
    const sliced = []
    vm.runInContext(
      `const slice = String.prototype.slice
      String.prototype.slice = function (...a) {
        if (this.length === ${long.length}) sliced.push(a)
        return slice.apply(this, a)
      }`,
      Object.assign(w.window, { sliced }),
    )
    void w.shell().invoke('plugin:a|update', { models: [{ UserId: '1', NewMsgContent }] })
    w.ticks.runAll()
    const parts = w.written.filter(([kind]) => kind === 'part' || kind === 'lastPart').map(([, text]) => text.slice(text.indexOf('\n') + 1))
    expect(JSON.parse(parts.join('')).args).toEqual({ models: [{ UserId: '1', NewMsgContent: long }] })
    expect(sliced).toEqual([])
  })

  it('fetches a value on the page when the worker cannot start', async () => {
    const address = 'shell-reply://localhost/' + 'e'.repeat(32)
    const answers = { [address]: { status: 200, body: '{"still":"here"}' } }
    const posted = []
    const first = callAnsweredAt(address, answers, workersFrom(answers, posted, { broken: true }))
    await expect(first).resolves.toEqual({ still: 'here' })
    expect(answers.sent).toHaveLength(8)
  })

  it('fetches a large value in parts at once, each part once, and joins them in order', async () => {
    const address = 'shell-reply://localhost/' + 'b'.repeat(32)
    const value = { datas: Array.from({ length: 100 }, (_, i) => i), readLen: 100 }
    const answers = { [address]: { status: 200, body: JSON.stringify(value) } }
    const got = callAnsweredAt(address, answers)
    // Every part is asked for before any has come.
    await Promise.resolve()
    const asked = [...answers.sent]
    expect(asked.length).toBeGreaterThan(1)
    expect(new Set(asked).size).toBe(asked.length)
    expect(asked).toEqual(asked.map((_, i) => `${address}?part=${i}&of=${asked.length}`))
    expect(await got).toEqual(value)
    expect(answers.sent).toEqual(asked)
  })

  it('hands events to their listeners, by target, until they stop listening', async () => {
    const w = makeWindow()
    w.run()
    const heard = []
    const offAll = await w.shell().listen('moved', (e) => heard.push(['all', e]))
    await w.shell().listen('moved', (e) => heard.push(['main', e.payload]), { target: 'main' })
    w.hostSends({ kind: 'event', event: 'moved', payload: 1, windowLabel: 'w2', target: 'main' })
    w.hostSends({ kind: 'event', event: 'moved', payload: 2, windowLabel: 'w2', target: 'other' })
    offAll()
    w.hostSends({ kind: 'event', event: 'moved', payload: 3, windowLabel: 'w2' })
    expect(heard).toEqual([
      ['all', { event: 'moved', payload: 1, windowLabel: 'w2' }],
      ['main', 1],
      ['all', { event: 'moved', payload: 2, windowLabel: 'w2' }],
      ['main', 3],
    ])
  })

  it('takes host messages only from the channel world, and an unreadable one harms nothing', async () => {
    const w = makeWindow()
    w.run()
    const call = w.shell().invoke('plugin:a|x', {})
    w.window.dispatchEvent(new CustomEvent('shell-bridge:in', { detail: '{not json' }))
    w.hostSends({ kind: 'reply', id: calls(w.written)[0].id, ok: true, value: 7 })
    await expect(call).resolves.toBe(7)
  })
})

describe('a call longer than a piece', () => {
  // Cut back from the pieces as the host puts them together.
  function joined(written) {
    const byName = new Map()
    for (const [kind, text] of written) {
      if (kind === 'call') continue
      const newline = text.indexOf('\n')
      const [name, index] = text.slice(0, newline).split(' ')
      if (!byName.has(name)) byName.set(name, [])
      byName.get(name).push({ kind, index: Number(index), body: text.slice(newline + 1) })
    }
    return byName
  }

  it('crosses in pieces, one a task, that the host joins into the call', () => {
    const w = makeWindow({ pieceChars: 100 })
    w.run()
    void w.shell().invoke('plugin:a|long', { text: 'y'.repeat(450) })
    // Only the first piece goes at once; each further piece waits for a task.
    expect(w.written.map(([kind]) => kind)).toEqual(['part'])
    expect(w.ticks.waiting()).toBe(1)
    w.ticks.runAll()
    const [[name, pieces]] = joined(w.written)
    expect(name).toMatch(/^[0-9a-z]+\.0$/)
    const whole = pieces.map((p) => p.body).join('')
    const count = Math.ceil(whole.length / 100)
    expect(pieces.map((p) => [p.kind, p.index])).toEqual(
      Array.from({ length: count }, (_, i) => [i === count - 1 ? 'lastPart' : 'part', i]),
    )
    expect(pieces.every((p) => p.body.length <= 100)).toBe(true)
    const call = JSON.parse(whole)
    expect(call.cmd).toBe('plugin:a|long')
    expect(call.args.text).toBe('y'.repeat(450))
  })

  it('never cuts between the halves of a character beyond U+FFFF', () => {
    const w = makeWindow({ pieceChars: 7 })
    w.run()
    const text = 'x😀'.repeat(40)
    void w.shell().invoke('plugin:a|wide', { text })
    w.ticks.runAll()
    const [[, pieces]] = joined(w.written)
    for (const { body } of pieces) {
      const last = body.charCodeAt(body.length - 1)
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false)
    }
    expect(JSON.parse(pieces.map((p) => p.body).join('')).args.text).toBe(text)
  })

  it('keeps later calls behind it, so that the host takes every call in order', () => {
    const w = makeWindow({ pieceChars: 64 })
    w.run()
    void w.shell().invoke('plugin:a|first', { text: 'a'.repeat(200) })
    void w.shell().invoke('plugin:a|small', {})
    void w.shell().invoke('plugin:a|second', { text: 'b'.repeat(200) })
    w.ticks.runAll()
    const order = []
    const pieces = joined(w.written)
    for (const [kind, text] of w.written) {
      if (kind === 'call') order.push(JSON.parse(text).cmd)
      if (kind === 'lastPart') {
        const name = text.slice(0, text.indexOf(' '))
        order.push(JSON.parse(pieces.get(name).map((p) => p.body).join('')).cmd)
      }
    }
    expect(order).toEqual(['plugin:a|first', 'plugin:a|small', 'plugin:a|second'])
    // Each long call has a name of its own.
    const names = [...pieces.keys()]
    expect(names).toHaveLength(2)
    expect(names[0].split('.')[0]).toBe(names[1].split('.')[0])
    expect(names.map((n) => n.split('.')[1])).toEqual(['0', '1'])
  })

  it('escapes a long string of a call piece by piece, and the host joins the call exactly', () => {
    const piece = 4096
    const w = makeWindow({ pieceChars: piece })
    w.run()
    const long = 'a "quoted" \\ line\n😀 返利 \u0001'.repeat(20000)
    const args = {
      models: [{ UserId: '9007199254740993', NewMsgContent: long }, { UserId: '2', NewMsgContent: 'short' }],
      bytes: Array.from({ length: 50000 }, (_, i) => i % 256),
      tail: long.slice(1),
    }
    // The longest text the page's JSON.stringify makes, in any one task.
    vm.runInContext(
      `const stringify = JSON.stringify
      globalThis.longestStringified = 0
      JSON.stringify = function (...a) {
        const text = stringify.apply(JSON, a)
        longestStringified = Math.max(longestStringified, text.length)
        return text
      }`,
      w.window,
    )
    void w.shell().invoke('plugin:a|batch', args)
    void w.shell().invoke('plugin:a|after', {})
    // One piece a task: no task escapes the long string whole.
    expect(w.written).toHaveLength(1)
    let tasks = 0
    while (w.ticks.waiting() > 0) {
      w.ticks.run()
      tasks += 1
    }
    const byName = joined(w.written)
    expect(byName.size).toBe(1)
    const [pieces] = byName.values()
    expect(pieces.length).toBe(tasks + 1)
    for (const { body } of pieces) {
      expect(body.length).toBeLessThanOrEqual(6 * piece)
      const last = body.charCodeAt(body.length - 1)
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false)
    }
    const call = JSON.parse(pieces.map((p) => p.body).join(''))
    expect(call.cmd).toBe('plugin:a|batch')
    expect(call.args).toEqual(args)
    expect(calls(w.written).map((c) => c.cmd)).toEqual(['plugin:a|after'])
    expect(w.window.longestStringified).toBeLessThan(long.length)
  })

  it('goes whole up to exactly a piece, and in pieces from one character more', () => {
    const piece = 4096
    const w = makeWindow({ pieceChars: piece })
    w.run()
    // Ids 1 to 3 are of one length, so the call's text grows by its argument alone.
    void w.shell().invoke('plugin:a|edge', { s: '' })
    const bare = w.written[0][1].length
    void w.shell().invoke('plugin:a|edge', { s: 'q'.repeat(piece - bare) })
    void w.shell().invoke('plugin:a|edge', { s: 'q'.repeat(piece - bare + 1) })
    w.ticks.runAll()
    expect(w.written.map(([kind, text]) => [kind, kind === 'call' ? text.length : undefined])).toEqual([
      ['call', bare],
      ['call', piece],
      ['part', undefined],
      ['lastPart', undefined],
    ])
  })
})

describe('a page of another site', () => {
  it('gets no bridge, opens no channel and takes no part in the road', () => {
    const w = makeWindow({ origin: 'http://127.0.0.1:9999' })
    w.run()
    expect(w.window.__shell).toBeUndefined()
    expect(w.window.__shellConnect).toBeUndefined()
    expect(w.channelsMade()).toBe(0)
    w.window.dispatchEvent(new CustomEvent('shell-bridge:out', { detail: '{"id":"x"}' }))
    expect(w.written).toEqual([])
  })
})
