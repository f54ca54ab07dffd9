// The shell's own services, called from pages in the real web views over the
// same road as commands ("shell:" + service + "|" + operation).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { promisify } from 'node:util'
import { existsSync } from 'node:fs'
import { mkdtemp, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { deflateSync } from 'node:zlib'
import { startHost } from './lib/host.mjs'
import { saveArtifact } from './lib/screenshot.mjs'
import { navigate, waitUntil } from './lib/page.mjs'

const execFileP = promisify(execFile)
const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/

async function call(page, cmd, args) {
  await page.waitForFunction(() => typeof window.__shell?.invoke === 'function', { polling: 100, timeout: 10_000 })
  return page.evaluate(
    (c, a) =>
      window.__shell.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: typeof error === 'string' ? error : `not a text: ${String(error)}` }),
      ),
    cmd,
    args,
  )
}
async function ok(page, cmd, args) {
  const r = await call(page, cmd, args)
  assert.equal(r.ok, true, `${cmd} ${JSON.stringify(args)} failed: ${r.error}`)
  return r.value
}

// The reply never arrives: the page is gone with its window.
async function closeOwnWindow(page) {
  const gone = new Promise((resolve) => page.once('close', resolve))
  // The call may race the window's end: only the page's close counts.
  await page
    .evaluate(() => {
      window.__shell.invoke('shell:window|close', {})
    })
    .catch(() => {})
  await gone
}

// ---- small media files, made here -------------------------------------------------
function crc32(buf) {
  let c = ~0
  for (const b of buf) {
    c ^= b
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1
  }
  return ~c >>> 0
}
function chunk(type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([len, body, crc])
}
function png(width, height) {
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr.set([8, 2, 0, 0, 0], 8) // 8-bit RGB
  const rows = Buffer.alloc((width * 3 + 1) * height)
  for (let y = 0; y < height; y++) rows.fill(0x40 + y, y * (width * 3 + 1) + 1, (y + 1) * (width * 3 + 1))
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  return Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))])
}
// Mono 16-bit PCM, a 440 Hz tone.
function wav(seconds, rate = 8000) {
  const samples = seconds * rate
  const b = Buffer.alloc(44 + samples * 2)
  b.write('RIFF', 0)
  b.writeUInt32LE(36 + samples * 2, 4)
  b.write('WAVEfmt ', 8)
  b.writeUInt32LE(16, 16)
  b.writeUInt16LE(1, 20)
  b.writeUInt16LE(1, 22)
  b.writeUInt32LE(rate, 24)
  b.writeUInt32LE(rate * 2, 28)
  b.writeUInt16LE(2, 32)
  b.writeUInt16LE(16, 34)
  b.write('data', 36)
  b.writeUInt32LE(samples * 2, 40)
  for (let i = 0; i < samples; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2)
  return b
}

// ---- a local HTTP server for the client ---------------------------------------------
function startTestServer() {
  const srv = createServer((req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      const body = Buffer.concat(chunks)
      if (req.url === '/gbk') {
        // "你好" in GBK
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=gbk' })
        res.end(Buffer.from([0xc4, 0xe3, 0xba, 0xc3]))
        return
      }
      if (req.url === '/slow') {
        setTimeout(() => res.end('late'), 3000)
        return
      }
      res.writeHead(201, { 'Content-Type': 'application/json', 'X-Test': 'yes' })
      res.end(
        JSON.stringify({
          method: req.method,
          url: req.url,
          auth: req.headers.authorization ?? null,
          type: req.headers['content-type'] ?? null,
          body: body.toString('latin1'),
        }),
      )
    })
  })
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)))
}

describe('shell services', { timeout: 240_000 }, () => {
  let host, page, dataDir, server, base, media

  before(async () => {
    ;[host, server, media] = await Promise.all([startHost(), startTestServer(), mkdtemp(join(tmpdir(), 'vorlan-media-'))])
    page = await host.pageFor(LOGIN_URL)
    dataDir = await ok(page, 'shell:path|app_data_dir', {})
    base = `http://127.0.0.1:${server.address().port}`
  })

  after(async () => {
    server?.close()
    if (media) await rm(media, { recursive: true, force: true })
    if (host) {
      await saveArtifact('services-host.log', host.output())
      await host.close()
    }
  })

  it('answers the data folder (inside the isolated home, ending with a separator), separator, join and version', async () => {
    assert.ok(dataDir.startsWith(host.dataDir + '/'), dataDir)
    assert.ok(dataDir.endsWith('/'), dataDir)
    assert.equal(await ok(page, 'shell:path|sep', {}), '/')
    assert.equal(await ok(page, 'shell:path|join', { paths: ['/a', 'b/', './c', '../d.txt'] }), '/a/b/d.txt')
    assert.equal(await ok(page, 'shell:process|version', {}), '2.0.34')
  })

  it('refuses paths that leave the data folder, by text, through "..", absolute and a symbolic link', async () => {
    await symlink('/etc', join(dataDir, 'etc-link'))
    const outside = [
      '/etc/passwd',
      `${dataDir}../escape.txt`,
      `${dataDir}a/../../escape.txt`,
      `${dataDir}etc-link/passwd`,
      `${dataDir.slice(0, -1)}2/x.txt`,
    ]
    for (const path of outside) {
      const r = await call(page, 'shell:fs|read_text_file', { path })
      assert.deepEqual(r, { ok: false, error: `path is outside the application data folder: ${path}` })
      const w = await call(page, 'shell:fs|write_text_file', { path, contents: 'x' })
      assert.deepEqual(w, { ok: false, error: `path is outside the application data folder: ${path}` })
    }
    assert.deepEqual(await call(page, 'shell:fs|exists', { path: 'relative.txt' }), {
      ok: false,
      error: 'path is not absolute: relative.txt',
    })
    await assert.rejects(readFile(join(host.dataDir, 'escape.txt')), { code: 'ENOENT' })
  })

  it('round-trips text and bytes, copies, and removes', async () => {
    const folder = `${dataDir}42/temps/`
    await ok(page, 'shell:fs|mkdir', { path: folder, recursive: true })
    const text = '{"isMessageRemind":true,"name":"客服 ✓"}'
    await ok(page, 'shell:fs|write_text_file', { path: `${folder}globalConfig.json`, contents: text })
    assert.equal(await ok(page, 'shell:fs|read_text_file', { path: `${folder}globalConfig.json` }), text)
    const bytes = Array.from({ length: 256 }, (_, i) => i)
    await ok(page, 'shell:fs|write_file', { path: `${folder}all.bin`, contents: bytes })
    assert.deepEqual([...(await readFile(`${folder}all.bin`))], bytes)
    await ok(page, 'shell:fs|copy_file', { from: `${folder}all.bin`, to: `${folder}copy.bin` })
    assert.deepEqual([...(await readFile(`${folder}copy.bin`))], bytes)
    assert.deepEqual(await call(page, 'shell:fs|read_text_file', { path: `${folder}all.bin` }), {
      ok: false,
      error: `file is not valid UTF-8 text: ${folder}all.bin`,
    })
    // A file the agent did not pick stays out of reach of a copy.
    assert.deepEqual(await call(page, 'shell:fs|copy_file', { from: '/etc/hostname', to: `${folder}h` }), {
      ok: false,
      error: 'path is outside the application data folder: /etc/hostname',
    })
    assert.deepEqual(await call(page, 'shell:fs|write_file', { path: `${folder}x`, contents: [1, 256] }), {
      ok: false,
      error: 'invalid args `contents` for command `write_file`: invalid value: integer `256`, expected u8',
    })
    await ok(page, 'shell:fs|remove', { path: `${folder}copy.bin` })
    assert.equal(await ok(page, 'shell:fs|exists', { path: `${folder}copy.bin` }), false)
    const missing = await call(page, 'shell:fs|read_text_file', { path: `${folder}copy.bin` })
    assert.deepEqual(missing, { ok: false, error: 'No such file or directory (os error 2)' })
    await ok(page, 'shell:fs|remove', { path: `${dataDir}42`, recursive: true })
    assert.equal(await ok(page, 'shell:fs|exists', { path: `${dataDir}42` }), false)
  })

  it('sends HTTP requests from the host and answers status, headers and body', async () => {
    const r = await ok(page, 'shell:http|fetch', {
      method: 'POST',
      url: `${base}/api/CsImV2-ImCustomer/GetSessions?x=1`,
      headers: { Authorization: 'tok-1' },
      body: '{"a":1}',
      timeout: 5000,
    })
    assert.equal(r.status, 201)
    assert.equal(r.headers['x-test'], 'yes')
    assert.deepEqual(JSON.parse(r.body), {
      method: 'POST',
      url: '/api/CsImV2-ImCustomer/GetSessions?x=1',
      auth: 'tok-1',
      type: 'application/json',
      body: '{"a":1}',
    })
    const form = await ok(page, 'shell:http|fetch', {
      method: 'POST',
      url: `${base}/upload`,
      form: { file: { bytes: [104, 105], name: 'img.png' } },
    })
    const sent = JSON.parse(form.body)
    assert.match(sent.type, /^multipart\/form-data; boundary=/)
    // A body is read by the charset its answer names.
    assert.equal((await ok(page, 'shell:http|fetch', { url: `${base}/gbk` })).body, '你好')
    assert.match(sent.body, /Content-Disposition: form-data; name="file"; filename="img.png"\r\nContent-Type: image\/png\r\n\r\nhi\r\n/)
  })

  it('rejects a request that outlives its time-out, and addresses other than http and https', async () => {
    const started = Date.now()
    const slow = await call(page, 'shell:http|fetch', { url: `${base}/slow`, timeout: 300 })
    assert.equal(slow.ok, false)
    assert.match(slow.error, /timed out after \d+ milliseconds/)
    assert.ok(Date.now() - started < 2500, 'the time-out did not end the request')
    for (const url of ['file:///etc/passwd', 'ftp://example.com/x', 'http:///nohost']) {
      assert.deepEqual(await call(page, 'shell:http|fetch', { url }), {
        ok: false,
        error: `address not allowed: ${url} (only http and https addresses)`,
      })
    }
  })

  it('delivers an event emitted by one page to the listeners of two windows, with its source', async () => {
    await ok(page, 'shell:window|create', { label: 'svc-a', url: 'splashscreen.html?w=svc-a', width: 240, height: 338 })
    const other = await host.pageFor(/\/splashscreen\.html\?w=svc-a$/)
    assert.equal(await other.evaluate(() => window.__shell.label), 'svc-a')
    const arm = (p) =>
      p.evaluate(() => {
        window.__got = []
        return window.__shell.listen('svc-probe', (e) => window.__got.push(e)).then(() => true)
      })
    await Promise.all([arm(page), arm(other)])
    await ok(page, 'shell:event|emit', { event: 'svc-probe', payload: { n: 7 } })
    for (const p of [page, other]) {
      await p.waitForFunction(() => window.__got.length === 1, { polling: 100, timeout: 10_000 })
      assert.deepEqual(await p.evaluate(() => window.__got), [{ event: 'svc-probe', payload: { n: 7 }, windowLabel: 'login' }])
    }
    await closeOwnWindow(other)
  })

  it('creates a window that appears, is found by label and reports "destroyed" when it closes', async () => {
    await page.evaluate(() => {
      window.__win = []
      for (const name of ['shell://created', 'shell://destroyed'])
        window.__shell.listen(name, (e) => window.__win.push([e.event, e.windowLabel]))
    })
    await ok(page, 'shell:window|create', {
      label: 'chatRecord-9',
      url: '#/login?probe=1',
      title: 'probe - 聊天记录',
      width: 550,
      height: 680,
      center: true,
      focus: true,
      decorations: false,
      transparent: false,
    })
    const created = await host.pageFor(/#\/login\?probe=1$/)
    assert.equal(await created.evaluate(() => window.__shell.label), 'chatRecord-9')
    assert.deepEqual([await created.evaluate(() => innerWidth), await created.evaluate(() => innerHeight)], [550, 680])
    assert.equal(await ok(page, 'shell:window|get', { label: 'chatRecord-9' }), 'chatRecord-9')
    assert.equal(await ok(page, 'shell:window|is_visible', { label: 'chatRecord-9' }), true)
    assert.deepEqual(await call(page, 'shell:window|create', { label: 'chatRecord-9' }), {
      ok: false,
      error: 'a window with label `chatRecord-9` already exists',
    })
    assert.deepEqual(await call(page, 'shell:window|create', { label: 'x', url: 'https://example.com/' }), {
      ok: false,
      error: 'window address not allowed: https://example.com/ (only pages of the app)',
    })
    await ok(created, 'shell:window|minimize', {})
    await closeOwnWindow(created)
    await page.waitForFunction(() => window.__win.some(([e, l]) => e === 'shell://destroyed' && l === 'chatRecord-9'), {
      polling: 100,
      timeout: 10_000,
    })
    assert.deepEqual(
      (await page.evaluate(() => window.__win)).filter(([, l]) => l === 'chatRecord-9'),
      [
        ['shell://created', 'chatRecord-9'],
        ['shell://destroyed', 'chatRecord-9'],
      ],
    )
    assert.equal(await ok(page, 'shell:window|get', { label: 'chatRecord-9' }), null)
  })

  it('loads an image and seeks audio (no video encoder here) through asset addresses, with byte ranges', async () => {
    const image = join(media, 'a picture 图.png')
    const sound = join(media, 'tone.wav')
    await writeFile(image, png(7, 5))
    const wavBytes = wav(120)
    await writeFile(sound, wavBytes)
    const responses = []
    const onResponse = (r) => {
      if (r.url().startsWith('asset:')) responses.push({ status: r.status(), headers: r.headers() })
    }
    page.on('response', onResponse)
    const seen = await page.evaluate(
      async (imagePath, soundPath) => {
        const src = (p) => `asset://localhost/${encodeURIComponent(p)}`
        const img = new Image()
        const loaded = new Promise((res, rej) => {
          img.onload = res
          img.onerror = () => rej(new Error('image did not load'))
        })
        img.src = src(imagePath) + '?t=1'
        await loaded
        const audio = new Audio()
        audio.preload = 'metadata'
        const meta = new Promise((res, rej) => {
          audio.onloadedmetadata = res
          audio.onerror = () => rej(new Error(`audio did not load: ${audio.error?.message}`))
        })
        audio.src = src(soundPath)
        await meta
        const seeked = new Promise((res) => (audio.onseeked = res))
        audio.currentTime = 100.25
        await seeked
        return {
          image: [img.naturalWidth, img.naturalHeight],
          duration: audio.duration,
          at: audio.currentTime,
        }
      },
      image,
      sound,
    )
    assert.deepEqual(seen.image, [7, 5])
    assert.ok(Math.abs(seen.duration - 120) < 0.01, `duration ${seen.duration}`)
    assert.ok(Math.abs(seen.at - 100.25) < 0.01, `position ${seen.at}`)
    page.off('response', onResponse)
    assert.ok(responses.some((r) => r.status === 200 && r.headers['content-type'] === 'image/png'))
    // The seek far into the file is answered by a byte range that starts there.
    const ranges = responses
      .filter((r) => r.status === 206 && r.headers['content-type'] === 'audio/wav')
      .map((r) => /^bytes (\d+)-(\d+)\/(\d+)$/.exec(r.headers['content-range']).slice(1).map(Number))
    assert.ok(
      ranges.some(([first, last, size]) => first > wavBytes.length / 2 && last === size - 1 && size === wavBytes.length),
      JSON.stringify(responses),
    )
  })

  it('refuses to open addresses outside the open pattern', async () => {
    for (const url of ['file:///etc/passwd', 'ftp://example.com/', 'javascript:alert(1)', 'https://', 'mailto:']) {
      assert.deepEqual(await call(page, 'shell:opener|open', { url }), {
        ok: false,
        error: `refused to open \`${url}\`: only mailto:, tel:, http:// and https:// addresses may be opened`,
      })
    }
  })

  it('writes and reads clipboard text, also against another program', async () => {
    await ok(page, 'shell:clipboard|write_text', { text: '复制 "this"\nline 2' })
    const out = await execFileP('xclip', ['-selection', 'clipboard', '-o'], { timeout: 10_000 })
    assert.equal(out.stdout, '复制 "this"\nline 2')

    // Another program takes the clipboard over; the page reads what it put.
    const other = spawn('xclip', ['-selection', 'clipboard', '-i', '-loops', '5'], { stdio: ['pipe', 'ignore', 'ignore'] })
    other.stdin.end('from xclip 外部')
    let text = null
    for (let i = 0; i < 50 && text !== 'from xclip 外部'; i++) {
      await new Promise((r) => setTimeout(r, 100))
      text = await ok(page, 'shell:clipboard|read_text', {})
    }
    other.kill()
    assert.equal(text, 'from xclip 外部')
  })

  // Runs last: it moves the sign-in window to another origin.
  it('serves asset addresses only to pages of the app', async () => {
    const image = join(media, 'b.png')
    await writeFile(image, png(3, 3))
    // On loopback the web view reaches other origins only as a signed-in server's.
    await page.evaluate((addresses) => window.__shell.invoke('shell:webview|set_server_origins', { addresses }), [`http://127.0.0.1:${new URL(page.url()).port}`])
    await navigate(page, `http://127.0.0.1:${new URL(page.url()).port}/#/login`)
    const loaded = await page.evaluate(
      (p) =>
        new Promise((res) => {
          const img = new Image()
          img.onload = () => res(true)
          img.onerror = () => res(false)
          img.src = `asset://localhost/${encodeURIComponent(p)}`
        }),
      image,
    )
    assert.equal(loaded, false)
  })
})

// The command lines of the processes of the group `pgid`.
async function groupCommands(pgid) {
  const out = []
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8')
      // Fields after the command's closing parenthesis: state ppid pgrp ...
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) !== pgid) continue
      out.push((await readFile(`/proc/${name}/cmdline`, 'utf8')).split('\0').join(' '))
    } catch {
      // The process ended meanwhile.
    }
  }
  return out
}

describe('sounds without a session bus', { timeout: 120_000 }, () => {
  let host, page, runtime

  before(async () => {
    // No bus address, a runtime folder without a bus in it, no dbus-launch to start one.
    runtime = await mkdtemp(join(tmpdir(), 'vorlan-run-'))
    const path = process.env.PATH.split(':')
      .filter((dir) => dir && !existsSync(join(dir, 'dbus-launch')))
      .join(':')
    host = await startHost({ env: { DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: runtime, PATH: path } })
    page = await host.pageFor(LOGIN_URL)
  })

  after(async () => {
    if (host) {
      await saveArtifact('services-no-bus-host.log', host.output())
      await host.close()
    }
    if (runtime) await rm(runtime, { recursive: true, force: true })
  })

  it('plays a sound to its end in its own processes, without trying to start a bus', async () => {
    const sound = join(runtime, 'chime.wav')
    await writeFile(sound, wav(0.5))
    const duration = await page.evaluate(async (soundPath) => {
      const audio = new Audio(`asset://localhost/${encodeURIComponent(soundPath)}`)
      const ended = new Promise((res, rej) => {
        audio.onended = res
        audio.onerror = () => rej(new Error(`the sound did not play: ${audio.error?.message}`))
      })
      await audio.play()
      await ended
      return audio.duration
    }, sound)
    assert.ok(Math.abs(duration - 0.5) < 0.01, `duration ${duration}`)
    assert.deepEqual(
      (await groupCommands(host.proc.pid)).filter((args) => args.includes('--utility-sub-type=audio.')),
      [],
      'the sound started an audio process of its own',
    )
    // A sound asks the session bus to hold off the screen saver; with no bus
    // to reach the ask fails, and it must fail without starting a bus first.
    await waitUntil(async () => /Failed to connect to the bus/.test(host.stderr), 'the ask for the session bus', 10_000)
    assert.doesNotMatch(host.stderr, /dbus-launch/)
  })
})
