// Hostile input on the page road, in the real web views: messages the host
// cannot read, nesting that would overflow a recursive copy, pages that leave
// the app, text that would make textToHtml quadratic, and methods the local
// web server does not know.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { mkdtemp, writeFile } from 'node:fs/promises'
import { createServer, request } from 'node:http'
import { createGzip } from 'node:zlib'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import puppeteer from 'puppeteer-core'
import { startHost } from './lib/host.mjs'
import { saveArtifact } from './lib/screenshot.mjs'
import { invoke, loadPagesHandle, navigate, postOnChannel, settle, sleep, waitUntil } from './lib/page.mjs'

const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
// 1.5 MB of characters beyond ASCII, some beyond U+FFFF: a reply too large for the channel.
const CJK_BODY = '汉字😀'.repeat(150_000)

// `bytes` zero bytes as gzip, written in pieces (about 1 MiB for 1 GiB).
function gzipOfZeros(bytes) {
  return new Promise((ok, fail) => {
    const gz = createGzip({ level: 9 })
    const out = []
    gz.on('data', (d) => out.push(d))
    gz.on('end', () => ok(Buffer.concat(out)))
    gz.on('error', fail)
    const piece = Buffer.alloc(1 << 20)
    let left = bytes / piece.length
    const more = () => {
      while (left > 0) {
        left--
        if (!gz.write(piece)) return gz.once('drain', more)
      }
      gz.end()
    }
    more()
  })
}

function listen(handler) {
  const srv = createServer(handler)
  return new Promise((ok, fail) => {
    srv.on('error', fail)
    srv.listen(0, '127.0.0.1', () => ok(srv))
  })
}

// A raw HTTP/1.1 request to the local web server; the status line of the answer.
function statusOf(port, method, path) {
  return new Promise((ok, fail) => {
    const req = request({ host: 'localhost', port, method, path, headers: { Connection: 'close' } }, (res) => {
      res.resume()
      res.on('end', () => ok(`${res.statusCode} ${res.headers['content-type']}`))
    })
    req.on('error', fail)
    req.end()
  })
}

// As the bridge fetches: the engine's fetch API takes no scheme but the web's own.
const fetchFrom = (frame, url) =>
  frame.evaluate(
    (u) =>
      new Promise((resolve) => {
        const r = new XMLHttpRequest()
        r.open('GET', u)
        r.onload = () => resolve({ status: r.status, text: r.responseText })
        r.onerror = () => resolve({ error: 'nothing' })
        r.send()
      }),
    url,
  )

describe('hostile input on the page road', { timeout: 240_000 }, () => {
  let host
  let login
  let appPort
  let slow
  let slowAnswered = 0
  let foreign
  let large

  before(async () => {
    host = await startHost()
    login = await host.pageFor(LOGIN_URL)
    appPort = Number(LOGIN_URL.exec(login.url())[1])
    await login.waitForFunction(() => typeof window.__shell?.invoke === 'function', { polling: 100, timeout: 10_000 })
    // Answers after 2 s, with a body a foreign page must never see.
    slow = await listen((req, res) => {
      setTimeout(() => {
        res.end('slow-secret-body')
        slowAnswered++
      }, 2000)
    })
    // Answers larger than the host takes in, or than a page can be handed.
    const bomb = await gzipOfZeros(1 << 30)
    large = await listen((req, res) => {
      const url = new URL(req.url, 'http://x')
      if (url.pathname === '/bomb') {
        res.writeHead(200, { 'Content-Encoding': 'gzip', 'Content-Length': bomb.length })
        return res.end(bomb)
      }
      if (url.pathname === '/cjk') {
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' })
        return res.end(CJK_BODY)
      }
      // Control characters: six bytes each in a reply's JSON text.
      res.end(Buffer.alloc(Number(url.searchParams.get('n')), 1))
    })
    foreign = await listen((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
      res.end('<!doctype html><title>elsewhere</title>')
    })
    // They stand for sites elsewhere; on loopback the web view reaches them
    // only as the origins of a signed-in server.
    const origins = [slow, large, foreign].map((s) => `http://127.0.0.1:${s.address().port}`)
    await invoke(login, 'shell:webview|set_server_origins', { addresses: origins })
  })

  after(async () => {
    slow?.close()
    foreign?.close()
    large?.close()
    if (host) {
      await saveArtifact('hostile-pages-host.log', host.output())
      await host.close()
    }
  })

  it('answers a call whose arguments cannot be read with an error text', async () => {
    const r = await settle(login, 'plugin:app_runtime_store|set', { key: 'k', value: 'a\ud800b' })
    assert.equal(r.ok, false)
    assert.match(r.error, /^invalid call: the message cannot be read: .*surrogate/)
    assert.equal(await invoke(login, 'plugin:app_runtime_store|is_exist', { key: 'k' }), false)
  })

  it('refuses a message nested 70,000 levels deep and keeps running', async () => {
    const deep = '['.repeat(70_000) + ']'.repeat(70_000)
    await postOnChannel(login, `{"id":"raw-1","cmd":"plugin:app_runtime_store|set","args":{"key":"k","value":${deep}}}`)
    const reply = await waitUntil(
      () => login.evaluate(() => window.__channelSeen.find((d) => d.includes('raw-1'))),
      'the reply to the deep message',
    )
    assert.match(reply, /nested deeper than 512 levels/)
    assert.equal(host.proc.exitCode, null)
    assert.equal(await invoke(login, 'plugin:app_runtime_store|is_exist', { key: 'k' }), false)
  })

  it('turns long runs of "[" into text in linear time', async () => {
    await loadPagesHandle(login, 10_000)
    const times = await login.evaluate(() => {
      const time = (text) => {
        const t0 = performance.now()
        const html = window.__pages.textToHtml(text, true)
        return { ms: performance.now() - t0, same: html === text }
      }
      return { brackets: time('['.repeat(100_000)), plain: time('ab '.repeat(100_000)), emoji: window.__pages.textToHtml('[[微笑]') }
    })
    assert.equal(times.brackets.same, true)
    assert.match(times.emoji, /^\[<img class="emote-img"/)
    // Quadratic work took seconds here; linear work takes about what plain text of that size takes.
    assert.ok(times.brackets.ms < 50 * times.plain.ms + 100, JSON.stringify(times))
  })

  it('answers a fetch too large to take in or to hand over with an error, and keeps every window', async () => {
    const base = `http://127.0.0.1:${large.address().port}`
    const cases = [
      { path: '/bomb', error: /^the answer is larger than 67108864 bytes once decoded$/ },
      // The largest answer a fetch takes in, 96 MiB as a reply's text: the page fetches it whole.
      { path: `/controls?n=${16 << 20}`, length: 16 << 20 },
      { path: `/controls?n=${10 << 20}`, length: 10 << 20 },
    ]
    for (const c of cases) {
      const got = await login.evaluate(
        (url) =>
          window.__shell.invoke('shell:http|fetch', { url }).then(
            (r) => ({ length: r.body.length }),
            (e) => ({ error: String(e) }),
          ),
        base + c.path,
      )
      if (c.error) assert.match(got.error ?? '', c.error, c.path)
      else assert.deepEqual(got, { length: c.length }, c.path)
      assert.equal(await invoke(login, 'plugin:app_runtime_store|is_exist', { key: 'k' }), false)
    }
    assert.equal(host.proc.exitCode, null)
  })

  it('hands a large reply over once, by a fetch only the app\'s pages may make, and small ones on the channel', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'vorlan-big-reply-'))
    const bytes = randomBytes(5 << 20)
    const path = join(dir, 'big.bin')
    await writeFile(path, bytes)
    const slice = (length) => ({ path, offset: 0, length })
    const sha = (b) => createHash('sha256').update(b).digest('hex')
    await login.evaluate(() => {
      // What the page makes of an answer: its length and the digest of its bytes.
      window.__digest = async (answer) => {
        const got = new Uint8Array(await crypto.subtle.digest('SHA-256', Uint8Array.from(answer.datas)))
        return { readLen: answer.readLen, length: answer.datas.length, sha: Array.from(got, (b) => b.toString(16).padStart(2, '0')).join('') }
      }
      window.__heardIn = []
      window.addEventListener('shell-bridge:in', (e) => window.__heardIn.push(String(e.detail)))
    })
    const heard = () => login.evaluate(() => window.__heardIn.splice(0).map((t) => JSON.parse(t)).filter((m) => m.kind === 'reply'))

    // Through the bridge: the answer arrives whole and right; the channel carries only where it waits.
    const big = await login.evaluate((args) => window.__shell.invoke('plugin:vorlan|fragment_read_file', args).then(window.__digest), slice(5 << 20))
    assert.deepEqual(big, { readLen: 5 << 20, length: 5 << 20, sha: sha(bytes) })
    const [bigReply] = await heard()
    assert.equal(bigReply.ok, true)
    assert.equal('value' in bigReply, false)
    assert.match(bigReply.valueAt, /^shell-reply:\/\/localhost\/[0-9a-f]{32}$/)

    // A small reply still rides in its message.
    const small = await login.evaluate((args) => window.__shell.invoke('plugin:vorlan|fragment_read_file', args).then(window.__digest), slice(1000))
    assert.deepEqual(small, { readLen: 1000, length: 1000, sha: sha(bytes.subarray(0, 1000)) })
    const [smallReply] = await heard()
    assert.equal(smallReply.valueAt, undefined)
    assert.equal(smallReply.value.datas.length, 1000)

    // A call posted past the bridge leaves its value waiting: a page of another
    // site gets nothing of it, the app's page gets it once, an unknown token nothing.
    await postOnChannel(login, JSON.stringify({ id: 'raw-big', cmd: 'plugin:vorlan|fragment_read_file', args: slice(5 << 20) }))
    const raw = JSON.parse(
      await waitUntil(() => login.evaluate(() => window.__channelSeen.find((d) => d.includes('"raw-big"'))), 'the reply to the raw call'),
    )
    assert.match(raw.valueAt, /^shell-reply:\/\/localhost\/[0-9a-f]{32}$/)
    const foreignUrl = `http://127.0.0.1:${foreign.address().port}/`
    await login.evaluate((url) => {
      const frame = document.createElement('iframe')
      frame.src = url
      document.body.appendChild(frame)
    }, foreignUrl)
    const elsewhere = await waitUntil(async () => login.frames().find((f) => f.url() === foreignUrl), 'the foreign frame')
    await elsewhere.waitForFunction(() => document.title === 'elsewhere', { timeout: 10_000 })
    const unknown = raw.valueAt.replace(/[0-9a-f]{32}$/, '0'.repeat(32))
    // A part is asked for as the bridge asks: "?part=<i>&of=<n>".
    const part = raw.valueAt + '?part=0&of=2'
    for (const url of [raw.valueAt, part, unknown]) assert.deepEqual(await fetchFrom(elsewhere, url), { error: 'nothing' }, url)
    const first = await fetchFrom(login.mainFrame(), raw.valueAt)
    assert.equal(first.status, 200)
    const answer = JSON.parse(first.text)
    assert.equal(answer.readLen, 5 << 20)
    assert.ok(Buffer.from(answer.datas).equals(bytes))
    for (const url of [raw.valueAt, part, unknown]) assert.deepEqual(await fetchFrom(login.mainFrame(), url), { error: 'nothing' }, url)
    await login.evaluate(() => document.querySelector('iframe')?.remove())

    // A value the page cannot fetch still settles its call, with a text that
    // says so: the call is answered, as the host would, with a token never given.
    const failed = await login.evaluate((args) => {
      const answer = (e) => {
        window.removeEventListener('shell-bridge:out', answer)
        const { id } = JSON.parse(e.detail)
        const reply = { kind: 'reply', id, ok: true, valueAt: 'shell-reply://localhost/' + '1'.repeat(32) }
        window.dispatchEvent(new CustomEvent('shell-bridge:in', { detail: JSON.stringify(reply) }))
      }
      window.addEventListener('shell-bridge:out', answer)
      return window.__shell.invoke('plugin:vorlan|fragment_read_file', args).then(
        (got) => ({ got }),
        (e) => ({ error: e }),
      )
    }, slice(10))
    assert.deepEqual(failed, { error: 'the reply could not be fetched: nothing was served' })

    // Past the largest value a page fetches, the call is answered with an error.
    const full = join(dir, 'full.bin')
    await writeFile(full, Buffer.alloc(64 << 20, 255))
    const refused = await login.evaluate(
      (p) => window.__shell.invoke('plugin:vorlan|fragment_read_file', { path: p, offset: 0, length: 64 << 20 }).then(() => ({}), (e) => ({ error: e })),
      full,
    )
    const size = 4 * (64 << 20) - 1 + '{"datas":[],"readLen":67108864}'.length
    assert.equal(refused.error, `the reply is too large for the page: ${size} bytes (at most 268435456)`)
    assert.equal(host.proc.exitCode, null)
  })

  it('keeps a large reply as ASCII JSON that reads as the text it was', async () => {
    const url = `http://127.0.0.1:${large.address().port}/cjk`
    const same = await login.evaluate(
      (u, expected) => window.__shell.invoke('shell:http|fetch', { url: u }).then((r) => r.body === expected),
      url,
      CJK_BODY,
    )
    assert.equal(same, true)
    await postOnChannel(login, JSON.stringify({ id: 'raw-cjk', cmd: 'shell:http|fetch', args: { url } }))
    const raw = JSON.parse(
      await waitUntil(() => login.evaluate(() => window.__channelSeen.find((d) => d.includes('"raw-cjk"'))), 'the reply to the raw fetch'),
    )
    const kept = await fetchFrom(login.mainFrame(), raw.valueAt)
    assert.equal(kept.status, 200)
    assert.match(kept.text, /^[\x00-\x7f]*$/)
    assert.equal(JSON.parse(kept.text).body, CJK_BODY)
  })

  it('takes a call of megabytes in pieces, whole and in order, and drops one whose pieces are out of order', async () => {
    // Characters beyond U+FFFF all along, so that some stand where the text is cut.
    const big = 'x😀'.repeat(400_000)
    const heard = await login.evaluate(async (payload) => {
      const got = []
      let pieces = 0
      const counted = () => pieces++
      window.addEventListener('shell-bridge:part', counted)
      const offs = await Promise.all(['road-big', 'road-small'].map((e) => window.__shell.listen(e, (m) => got.push([m.event, m.payload]))))
      // Not awaited in between: the small call is made while the large one is still crossing.
      await Promise.all([window.__shell.emit('road-big', payload), window.__shell.emit('road-small', 'after')])
      await new Promise((r) => setTimeout(r, 200))
      offs.forEach((off) => off())
      window.removeEventListener('shell-bridge:part', counted)
      return { pieces, order: got.map(([e]) => e), same: got.find(([e]) => e === 'road-big')?.[1] === payload }
    }, big)
    assert.ok(heard.pieces >= 2, JSON.stringify(heard))
    assert.deepEqual({ order: heard.order, same: heard.same }, { order: ['road-big', 'road-small'], same: true })

    // A piece out of its place is dropped with its call; the next call still runs.
    const call = JSON.stringify({ id: 'raw-pieces', cmd: 'plugin:app_runtime_store|set', args: { key: 'k', value: 'v' } })
    await login.evaluate((text) => {
      const piece = (kind, head, t) => window.dispatchEvent(new CustomEvent('shell-bridge:' + kind, { detail: head + '\n' + t }))
      piece('part', 'stray 0', text.slice(0, 20))
      piece('lastPart', 'stray 2', text.slice(20))
      piece('lastPart', 'never-begun 1', text)
    }, call)
    assert.equal(await invoke(login, 'plugin:app_runtime_store|is_exist', { key: 'k' }), false)
    assert.equal(await login.evaluate(() => (window.__channelSeen ?? []).some((d) => d.includes('"raw-pieces"'))), false)
    assert.match(host.stderr, /dropped a call that came in pieces out of order/)
  })

  it('frees the values a window left waiting when it closes', async () => {
    const path = join(await mkdtemp(join(tmpdir(), 'vorlan-big-reply-')), 'big.bin')
    await writeFile(path, randomBytes(2 << 20))
    await invoke(login, 'shell:window|create', { label: 'leaver', url: 'splashscreen.html?w=leaver', width: 240, height: 338 })
    const leaver = await host.pageFor(/splashscreen\.html\?w=leaver$/)
    await leaver.waitForFunction(() => typeof window.__shell?.invoke === 'function', { polling: 100, timeout: 10_000 })
    await postOnChannel(leaver, JSON.stringify({ id: 'raw-leaver', cmd: 'plugin:vorlan|fragment_read_file', args: { path, offset: 0, length: 2 << 20 } }))
    const raw = JSON.parse(
      await waitUntil(() => leaver.evaluate(() => window.__channelSeen.find((d) => d.includes('"raw-leaver"'))), 'the reply to the raw call'),
    )
    assert.match(raw.valueAt, /^shell-reply:\/\/localhost\/[0-9a-f]{32}$/)
    await leaver.evaluate(() => void window.__shell.invoke('shell:window|close', {})).catch(() => {})
    await waitUntil(async () => !(await invoke(login, 'shell:window|labels', {})).includes('leaver'), 'the window to close')
    assert.deepEqual(await fetchFrom(login.mainFrame(), raw.valueAt), { error: 'nothing' })
  })

  it('answers methods it does not know, as any other', async () => {
    for (const method of ['PROPFIND', 'MKCOL', 'REPORT']) {
      assert.equal(await statusOf(appPort, method, '/'), '200 text/html', method)
    }
    // The window still loads its pages.
    assert.equal(await login.evaluate(() => fetch('/index.html').then((r) => r.status)), 200)
  })

  // Runs last: it takes the sign-in window to another origin.
  it('keeps a page that leaves the app from its replies and from the app\'s events', async () => {
    const foreignUrl = `http://127.0.0.1:${foreign.address().port}/`

    // The page itself cannot take its window elsewhere.
    const slowUrl = `http://127.0.0.1:${slow.address().port}/`
    await login.evaluate((url) => {
      window.__slow = window.__shell.invoke('shell:http|fetch', { url }).then((r) => r.body)
    }, slowUrl)
    await login.evaluate((url) => (location.href = url), foreignUrl)
    await sleep(500)
    // The driver's handle on the page does not outlive the refused navigation: take it anew.
    const again = await puppeteer.connect({ browserURL: `http://127.0.0.1:${host.port}`, defaultViewport: null })
    login = await (await again.waitForTarget((t) => t.type() === 'page' && LOGIN_URL.test(t.url()))).page()
    assert.match(login.url(), LOGIN_URL)
    assert.equal(await login.evaluate(() => window.__slow), 'slow-secret-body')

    // Taken there from outside, the foreign page has no bridge and hears nothing.
    const answeredBefore = slowAnswered
    const part = join(await mkdtemp(join(tmpdir(), 'vorlan-part-')), 'part.txt')
    await writeFile(part, 'a part')
    // A reply and an event (the part's progress, sent to every window) both come after the page left.
    await login.evaluate(
      (url, filePath) => {
        window.__shell.invoke('shell:http|fetch', { url })
        window.__shell.invoke('plugin:vorlan|fragment_upload_file', { id: 1, url, filePath, headers: {} })
      },
      slowUrl,
      part,
    )
    await navigate(login, foreignUrl)
    assert.equal(await login.evaluate(() => location.origin), new URL(foreignUrl).origin)
    assert.equal(await login.evaluate(() => typeof window.__shell), 'undefined')
    assert.equal(await login.evaluate(() => typeof window.qt), 'undefined')
    await login.evaluate(() => {
      window.__heard = []
      window.addEventListener('shell-bridge:in', (e) => window.__heard.push(String(e.detail)))
    })
    await waitUntil(() => slowAnswered >= answeredBefore + 2, 'the slow answers')
    // The host's answer follows the server's at once; give it a moment to arrive.
    await sleep(500)
    const heard = await login.evaluate(() => window.__heard.join('\n'))
    assert.ok(!heard.includes('slow-secret-body'), heard)
    await again.disconnect()
  })
})
