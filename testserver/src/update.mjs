// Stand-in update endpoint: an HTTPS server (test certificate in ../certs,
// issued by ../certs/ca.pem) that serves the update manifest and the package
// of the release set through the test control, whole, tampered or cut.
//
//   GET  <https>/qdvorlanimv3/updater.json     the manifest (404 until a release is set)
//   GET  <https>/packages/<file>               the package
//   POST <http>/__test/update  {version, notes?, pubDate?, package, signature, serve?, bytesPerSecond?}
//        package and signature are paths of the files the packaging script wrote;
//        serve: "good" (default), "tampered" (one byte changed) or "cut" (half, then the
//        connection drops); bytesPerSecond slows the package down
//   GET  <http>/__test/update                   the release and how often each file was fetched
//   DELETE <http>/__test/update                 no release
import { readFileSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:https'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const certs = join(dirname(fileURLToPath(import.meta.url)), '..', 'certs')
export const MANIFEST_PATH = '/qdvorlanimv3/updater.json'
const SERVE_MODES = ['good', 'tampered', 'cut']
const PLATFORM = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : 'unknown'}`

function sendJson(res, status, value) {
  const body = JSON.stringify(value)
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) })
  res.end(body)
}

async function readRelease(body) {
  let r
  try {
    r = JSON.parse(body.toString('utf8'))
  } catch {
    throw new Error('body is not JSON')
  }
  if (typeof r?.version !== 'string' || !r.version) throw new Error('version is required')
  if (typeof r.package !== 'string' || typeof r.signature !== 'string')
    throw new Error('package and signature (file paths) are required')
  const serve = r.serve ?? 'good'
  if (!SERVE_MODES.includes(serve)) throw new Error(`serve must be one of ${SERVE_MODES.join(', ')}`)
  if (r.bytesPerSecond !== undefined && !(Number.isFinite(r.bytesPerSecond) && r.bytesPerSecond > 0))
    throw new Error('bytesPerSecond must be > 0')
  const [bytes, signature] = await Promise.all([readFile(r.package), readFile(r.signature, 'utf8')])
  return {
    version: r.version,
    notes: r.notes ?? '',
    pubDate: r.pubDate ?? new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    name: basename(r.package),
    bytes,
    signature,
    serve,
    bytesPerSecond: r.bytesPerSecond,
  }
}

/** Resolves once the bytes have been handed to the connection. */
const write = (res, bytes) => new Promise((resolve) => res.write(bytes, () => resolve()))

/** Sends the bytes at about `rate` bytes a second, in pieces of a tenth of that. */
async function trickle(res, bytes, rate) {
  const piece = Math.max(1, Math.floor(rate / 10))
  for (let at = 0; at < bytes.length && !res.destroyed; at += piece) {
    await write(res, bytes.subarray(at, at + piece))
    await new Promise((r) => setTimeout(r, 100))
  }
}

export async function startUpdateServer({ port, host = '127.0.0.1' }) {
  let release = null
  const fetched = { manifest: 0, package: 0 }

  const server = createServer(
    { cert: readFileSync(join(certs, 'localhost.pem')), key: readFileSync(join(certs, 'localhost-key.pem')) },
    async (req, res) => {
      const url = new URL(req.url ?? '/', 'https://stand-in')
      if (req.method === 'GET' && url.pathname === MANIFEST_PATH && release) {
        fetched.manifest += 1
        const origin = `https://${req.headers.host}`
        return sendJson(res, 200, {
          version: release.version,
          notes: release.notes,
          pub_date: release.pubDate,
          platforms: {
            [PLATFORM]: {
              url: `${origin}/packages/${encodeURIComponent(release.name)}`,
              signature: Buffer.from(release.signature).toString('base64'),
            },
          },
        })
      }
      if (req.method === 'GET' && release && url.pathname === `/packages/${encodeURIComponent(release.name)}`) {
        fetched.package += 1
        let bytes = release.bytes
        if (release.serve === 'tampered') {
          bytes = Buffer.from(bytes)
          bytes[bytes.length >> 1] ^= 0x55
        }
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length })
        const sent = release.serve === 'cut' ? bytes.subarray(0, bytes.length >> 1) : bytes
        if (release.bytesPerSecond) await trickle(res, sent, release.bytesPerSecond)
        else await write(res, sent)
        // Cut: the bytes sent so far reach the client, then the connection drops.
        if (release.serve === 'cut') return res.destroy()
        return res.end()
      }
      sendJson(res, 404, { error: 'not found' })
    },
  )
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, host, () => {
      server.off('error', reject)
      resolve()
    })
  })

  return {
    url: `https://localhost:${server.address().port}`,
    /** The plain server's /__test/update control; true when it answered. */
    async handleControl(req, res, url, body) {
      if (url.pathname !== '/__test/update') return false
      if (req.method === 'POST') {
        try {
          release = await readRelease(body)
        } catch (e) {
          sendJson(res, 400, { error: e.message })
          return true
        }
        fetched.manifest = 0
        fetched.package = 0
      } else if (req.method === 'DELETE') {
        release = null
      } else if (req.method !== 'GET') {
        sendJson(res, 405, { error: `no control ${req.method} ${url.pathname}` })
        return true
      }
      const { bytes: _b, signature: _s, ...shown } = release ?? {}
      sendJson(res, 200, { release: release ? { ...shown, size: release.bytes.length } : null, fetched })
      return true
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}
