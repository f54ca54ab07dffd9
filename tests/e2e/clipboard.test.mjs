// The clipboard plugin against the real system clipboard: another program
// (xclip) on the same X display puts data on it and reads what the host put.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { inflateSync } from 'node:zlib'
import { startHost } from './lib/host.mjs'
import { saveArtifact } from './lib/screenshot.mjs'
import { releaseClipboard, xclipPut } from './lib/clipboard.mjs'
import { encodePng, gradientPngBase64 } from './lib/png.mjs'

const LOGIN_URL = /^http:\/\/localhost:(\d+)\/(index\.html)?#\/login$/
const NOT_AVAILABLE =
  'The clipboard contents were not available in the requested format or the clipboard is empty.'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// --- reading PNGs, so the test checks pixels without the host's help ---
/** { width, height, bitDepth, colorType, chunks, pixels } of an RGBA PNG. */
function decodePng(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature')
  let pos = 8
  const chunks = []
  const idat = []
  let width, height, bitDepth, colorType
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos)
    const type = buf.toString('latin1', pos + 4, pos + 8)
    const data = buf.subarray(pos + 8, pos + 8 + len)
    chunks.push(type)
    if (type === 'IHDR') {
      width = data.readUInt32BE(0)
      height = data.readUInt32BE(4)
      bitDepth = data[8]
      colorType = data[9]
    }
    if (type === 'IDAT') idat.push(data)
    pos += 12 + len
  }
  const raw = inflateSync(Buffer.concat(idat))
  const stride = width * 4
  const pixels = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x]
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0
      const p = a + b - c
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c)
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c
      const pred = [0, a, b, (a + b) >> 1, paeth][filter]
      pixels[y * stride + x] = (v + pred) & 0xff
    }
  }
  return { width, height, bitDepth, colorType, chunks, pixels: [...pixels] }
}

// --- the other program ---
const xclipGet = (type) =>
  execFileSync('xclip', ['-selection', 'clipboard', '-o', ...(type ? ['-t', type] : [])], { timeout: 10_000 })

async function invoke(page, cmd, args = {}) {
  return page.evaluate(
    (c, a) =>
      window.__shell.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    cmd,
    args,
  )
}
const clip = (page, name, args) => invoke(page, `plugin:clipboard|${name}`, args)

describe('clipboard', { timeout: 240_000 }, () => {
  let host
  let page
  let dir

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'vorlan-clip-'))
    host = await startHost()
    page = await host.pageFor(LOGIN_URL)
    await page.waitForFunction(() => typeof window.__shell?.listen === 'function', { polling: 100, timeout: 10_000 })
    // Every monitor event this page hears, in order.
    await page.evaluate(async () => {
      window.__monitor = []
      for (const topic of ['status', 'update', 'error']) {
        await window.__shell.listen(`plugin:clipboard://clipboard-monitor/${topic}`, (e) =>
          window.__monitor.push(`${topic}:${e.payload}`),
        )
      }
    })
  })

  after(async () => {
    releaseClipboard()
    if (host) {
      await saveArtifact('clipboard-host.log', host.output())
      await host.close()
    }
    if (dir) await rm(dir, { recursive: true, force: true })
  })

  const monitorEvents = () => page.evaluate(() => window.__monitor.slice())
  async function expectEvents(want) {
    const deadline = Date.now() + 5000
    while ((await monitorEvents()).length < want.length && Date.now() < deadline) await sleep(50)
    await sleep(300) // room for anything extra to arrive
    assert.deepEqual(await monitorEvents(), want)
  }

  it('round-trips text with the other program', async () => {
    assert.deepEqual(await clip(page, 'write_text', { text: '你好 clipboard' }), { ok: true, value: null })
    assert.equal(xclipGet().toString('utf8'), '你好 clipboard')
    assert.deepEqual(await clip(page, 'read_text'), { ok: true, value: '你好 clipboard' })
    assert.deepEqual(await clip(page, 'read_image'), { ok: false, error: NOT_AVAILABLE })

    await xclipPut('从别处复制的文字', 'UTF8_STRING')
    assert.deepEqual(await clip(page, 'read_text'), { ok: true, value: '从别处复制的文字' })
  })

  it('fails every read after clear', async () => {
    await clip(page, 'write_text', { text: 'x' })
    assert.deepEqual(await clip(page, 'clear'), { ok: true, value: null })
    assert.deepEqual(await clip(page, 'read_text'), { ok: false, error: NOT_AVAILABLE })
    assert.deepEqual(await clip(page, 'read_image'), { ok: false, error: NOT_AVAILABLE })
    assert.deepEqual(await clip(page, 'read_files'), { ok: false, error: 'No files in clipboard' })
  })

  it('reads an image the other program copied, as PNG text and bytes', async () => {
    const pixels = [255, 0, 0, 255, 0, 0, 255, 128]
    await xclipPut(encodePng(2, 1, pixels), 'image/png')
    const text = await clip(page, 'read_image')
    assert.equal(text.ok, true, JSON.stringify(text))
    assert.match(text.value, /^[A-Za-z0-9+/]+=*$/)
    const png = decodePng(Buffer.from(text.value, 'base64'))
    assert.deepEqual([png.width, png.height, png.bitDepth, png.colorType], [2, 1, 8, 6])
    assert.deepEqual(png.pixels, pixels)
    assert.deepEqual(png.chunks, ['IHDR', 'IDAT', 'IEND'])
    const bytes = await clip(page, 'read_image_binary')
    assert.deepEqual(bytes.value, [...Buffer.from(text.value, 'base64')])
  })

  it('writes an image the other program can read back with the same pixels', async () => {
    const pixels = [10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 0, 1, 2, 3, 4]
    const b64 = encodePng(2, 2, pixels).toString('base64')
    const unpadded = b64.replace(/=+$/, '')
    if (unpadded !== b64) {
      assert.deepEqual(await clip(page, 'write_image', { base64Image: b64 }), { ok: false, error: 'Invalid padding' })
    }
    assert.deepEqual(await clip(page, 'write_image', { base64Image: unpadded }), { ok: true, value: null })
    const back = decodePng(xclipGet('image/png'))
    assert.deepEqual([back.width, back.height], [2, 2])
    assert.deepEqual(back.pixels, pixels)
    const read = await clip(page, 'read_image')
    assert.deepEqual(decodePng(Buffer.from(read.value, 'base64')).pixels, pixels)
  })

  it('decodes a large picture off the event loop: calls made meanwhile are answered first', async () => {
    const width = 4000
    const height = 4000
    const text = gradientPngBase64(width, height)
    const order = await page.evaluate(async (base64Image) => {
      const done = []
      await Promise.all([
        window.__shell.invoke('plugin:clipboard|write_image', { base64Image }).then((v) => done.push(['write_image', v])),
        window.__shell.invoke('plugin:app_runtime_store|is_exist', { key: 'nothing' }).then((v) => done.push(['is_exist', v])),
        // A clipboard command keeps its place behind the write.
        window.__shell.invoke('plugin:clipboard|read_text').catch((e) => done.push(['read_text', e])),
      ])
      return done
    }, text)
    assert.deepEqual(order, [
      ['is_exist', false],
      ['write_image', null],
      ['read_text', NOT_AVAILABLE],
    ])
    const back = xclipGet('image/png')
    assert.deepEqual([back.readUInt32BE(16), back.readUInt32BE(20)], [width, height])
  })

  it('refuses bytes that are no image and leaves the clipboard as it was', async () => {
    await clip(page, 'write_text', { text: 'kept' })
    const notImage = Buffer.from('just some text, not a picture').toString('base64').replace(/=+$/, '')
    assert.deepEqual(await clip(page, 'write_image', { base64Image: notImage }), {
      ok: false,
      error: 'The image format could not be determined',
    })
    assert.deepEqual(await clip(page, 'read_text'), { ok: true, value: 'kept' })
  })

  it('reads the file list the other program copied, in its order', async () => {
    const a = join(dir, 'first file.txt')
    const b = join(dir, '图片.png')
    await writeFile(a, 'a')
    await writeFile(b, 'b')
    const uri = (p) => 'file://' + p.split('/').map(encodeURIComponent).join('/')
    await xclipPut(`${uri(a)}\r\n${uri(b)}\r\n`, 'text/uri-list')
    assert.deepEqual(await clip(page, 'read_files'), { ok: true, value: [a, b] })
    await xclipPut('plain words', 'UTF8_STRING')
    assert.deepEqual(await clip(page, 'read_files'), { ok: false, error: 'No files in clipboard' })
  })

  it('reports clipboard changes while the monitor runs, and a stop at the next change', async () => {
    await page.evaluate(() => (window.__monitor.length = 0))
    assert.deepEqual(await clip(page, 'is_monitor_running'), { ok: true, value: false })
    assert.deepEqual(await clip(page, 'start_monitor'), { ok: true, value: null })
    assert.deepEqual(await clip(page, 'start_monitor'), { ok: true, value: null })
    assert.deepEqual(await clip(page, 'is_monitor_running'), { ok: true, value: true })
    await clip(page, 'write_text', { text: 'own change' })
    await expectEvents(['status:true', 'status:true', 'update:clipboard update'])
    await xclipPut('foreign change', 'UTF8_STRING')
    await expectEvents(['status:true', 'status:true', 'update:clipboard update', 'update:clipboard update'])

    await page.evaluate(() => (window.__monitor.length = 0))
    await clip(page, 'stop_monitor')
    assert.deepEqual(await clip(page, 'is_monitor_running'), { ok: true, value: false })
    await expectEvents(['status:false'])
    await xclipPut('after stop', 'UTF8_STRING')
    await expectEvents(['status:false', 'status:false'])
    await clip(page, 'write_text', { text: 'nobody listens' })
    await expectEvents(['status:false', 'status:false'])
  })

  it('runs two monitor threads after start-stop-start before a change', async () => {
    await page.evaluate(() => (window.__monitor.length = 0))
    await clip(page, 'start_monitor')
    await clip(page, 'stop_monitor')
    await clip(page, 'start_monitor')
    await xclipPut('one change', 'UTF8_STRING')
    const started = ['status:true', 'status:false', 'status:true', 'update:clipboard update', 'update:clipboard update']
    await expectEvents(started)
    await clip(page, 'stop_monitor')
    await clip(page, 'clear')
    await expectEvents([...started, 'status:false', 'status:false', 'status:false'])
  })
})
