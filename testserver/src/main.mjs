#!/usr/bin/env node
// Stand-in customer-service server. One node:http server carries the HTTP
// API ("/api/...") and the test controls ("/__test/..."); the WebSocket half
// attaches to the same server through `server.on('upgrade', ...)`.
import { readFileSync, renameSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { pathToFileURL } from 'node:url'
import { createStore, DEMO_ACCOUNT } from './data.mjs'
import { createControl } from './control.mjs'
import { CONTROL_MAX_BODY, createHttpApi, readBody, send, sendEnvelope } from './http.mjs'
import { attachWs } from './ws.mjs'
import { handleSessionControl } from './sessionControls.mjs'
import { handleMessageControl } from './messageControls.mjs'
import { startUpdateServer } from './update.mjs'

// The pages may call the API straight from the web view (a page origin of
// http://localhost:<port>), so the answers allow any origin.
const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
  'Access-Control-Max-Age': '600',
}

// "/head/<file id>/<size>": a head image in any size the client asks for.
function serveHead(store, url, res) {
  const [, , name] = url.pathname.split('/')
  const file = store.files.get(decodeURIComponent(name ?? ''))
  if (!file) return send(res, 404, 'file not found', { 'Content-Type': 'text/plain; charset=utf-8' })
  send(res, 200, file.bytes, { 'Content-Type': file.contentType, 'Cache-Control': 'no-cache' })
}

function json(res, status, value) {
  send(res, status, JSON.stringify(value), { 'Content-Type': 'application/json; charset=utf-8' })
}

// The saved state in `file`; none when there is no file (or it does not parse).
function readState(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'))
  } catch (e) {
    if (e.code !== 'ENOENT') console.error(`ignoring the saved state in ${file}: ${e.message}`)
    return undefined
  }
}

// Written whole and renamed into place, so a crash never leaves half a file.
function writeState(file, store) {
  writeFileSync(file + '.tmp', JSON.stringify(store.snapshot()))
  renameSync(file + '.tmp', file)
}

/**
 * Starts the server. Answers {server, url, state, close}; `state()` gives the
 * current {store, control} so that other halves share the same data. With
 * `stateFile`, tokens and sessions are kept in that file across restarts.
 * `updatePort` (optional) also starts the HTTPS update endpoint on that port
 * (0: any free one); its control is /__test/update on this server.
 */
const NOT_JSON = Symbol('not JSON')

function jsonOf(body) {
  try {
    return JSON.parse(body.toString('utf8'))
  } catch {
    return NOT_JSON
  }
}

export async function startServer({ port = 5080, host = '127.0.0.1', stateFile, updatePort } = {}) {
  const control = createControl()
  // Made once the server listens: the seeded head images name its address.
  let baseUrl = ''
  const newStore = (saved) => {
    const s = createStore(Date.now(), { saved, baseUrl, onChange: () => stateFile && writeState(stateFile, s) })
    if (stateFile) writeState(stateFile, s)
    return s
  }
  let store = null
  // `push` lets an HTTP action announce a change over the WebSocket.
  const state = () => ({ store, control, push: (command, typeName, message) => ws?.broadcast(command, typeName, message) ?? 0 })
  const api = createHttpApi(state)

  let ws = null
  const update = updatePort === undefined ? null : await startUpdateServer({ port: updatePort, host })
  async function handleControl(req, res, url, body) {
    if (ws && (await ws.handleControl(req, res, url, body))) return
    if (await handleSessionControl(req, res, url, body, state, json)) return
    if (await handleMessageControl(req, res, url, body, state, json)) return
    if (update && (await update.handleControl(req, res, url, body))) return
    const route = `${req.method} ${url.pathname}`
    switch (route) {
      case 'POST /__test/script': {
        const s = jsonOf(body)
        if (s === NOT_JSON) return json(res, 400, { error: 'body is not JSON' })
        const list = Array.isArray(s) ? s : [s]
        for (const one of list) {
          const problem = control.addScript(one)
          if (problem) return json(res, 400, { error: problem })
        }
        return json(res, 200, { pending: control.pendingScripts() })
      }
      case 'GET /__test/script':
        return json(res, 200, { pending: control.pendingScripts() })
      case 'DELETE /__test/script':
        control.clearScripts()
        return json(res, 200, { pending: [] })
      case 'GET /__test/log':
        return json(res, 200, { entries: control.entries() })
      case 'DELETE /__test/log':
        control.clearLog()
        return json(res, 200, { entries: [] })
      case 'POST /__test/hold': {
        const h = jsonOf(body)
        if (h === NOT_JSON) return json(res, 400, { error: 'body is not JSON' })
        const problem = control.hold(h)
        if (problem) return json(res, 400, { error: problem })
        return json(res, 200, { held: control.heldCalls() })
      }
      case 'GET /__test/hold':
        return json(res, 200, { held: control.heldCalls() })
      case 'POST /__test/release': {
        const r = jsonOf(body)
        if (r === NOT_JSON) return json(res, 400, { error: 'body is not JSON' })
        if (typeof r?.action !== 'string' || !r.action) return json(res, 400, { error: 'action is required' })
        return json(res, 200, { released: control.release(r.action) })
      }
      case 'POST /__test/reset':
        store = newStore()
        control.clearScripts()
        control.clearLog()
        control.release()
        ws?.reset()
        return json(res, 200, { ok: true })
      default:
        return json(res, 404, { error: `no control ${route}` })
    }
  }

  const server = createServer(async (req, res) => {
    for (const [k, v] of Object.entries(CORS)) res.setHeader(k, v)
    try {
      const url = new URL(req.url ?? '/', 'http://stand-in')
      if (req.method === 'OPTIONS') return send(res, 204, '')
      const isControl = url.pathname.startsWith('/__test/')
      const body = await readBody(req, isControl ? CONTROL_MAX_BODY : undefined)
      if (isControl) return await handleControl(req, res, url, body)
      if (url.pathname.startsWith('/api/')) return await api(req, res, url, body)
      if (req.method === 'GET' && url.pathname.startsWith('/head/')) return serveHead(store, url, res)
      return send(res, 404, 'not found', { 'Content-Type': 'text/plain; charset=utf-8' })
    } catch (e) {
      if (!res.headersSent) sendEnvelope(res, e.code === 413 ? 413 : 500, null, e.message, e.code === 413 ? 413 : 500)
      else res.destroy()
    }
  })

  ws = attachWs(server, state, json)

  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, host, () => {
      server.off('error', reject)
      resolve()
    })
  })
  const addr = server.address()
  const shownHost = addr.family === 'IPv6' ? `[${addr.address}]` : addr.address
  const url = `http://${shownHost}:${addr.port}`
  // Head images are addressed on the loopback name the client loads as it is.
  baseUrl = `http://${addr.family === 'IPv6' || addr.address === '0.0.0.0' ? '127.0.0.1' : addr.address}:${addr.port}`
  store = newStore(stateFile ? readState(stateFile) : undefined)
  return {
    server,
    url,
    port: addr.port,
    updateUrl: update?.url,
    state,
    close: () =>
      new Promise((resolve) => {
        ws.close()
        update?.close()
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}

export function parseArgs(argv) {
  const opts = { port: 5080, host: '127.0.0.1' }
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i]
    const [flag, inline] = a.includes('=') ? a.split(/=(.*)/s, 2) : [a, undefined]
    const value = () => {
      const v = inline ?? argv[++i]
      if (v === undefined) throw new Error(`${flag} needs a value`)
      return v
    }
    if (flag === '--port') {
      const p = Number(value())
      if (!Number.isInteger(p) || p < 0 || p > 65535) throw new Error('--port must be 0 to 65535')
      opts.port = p
    } else if (flag === '--update-port') {
      const p = Number(value())
      if (!Number.isInteger(p) || p < 0 || p > 65535) throw new Error('--update-port must be 0 to 65535')
      opts.updatePort = p
    } else if (flag === '--host') {
      opts.host = value()
    } else if (flag === '--state') {
      opts.stateFile = value()
    } else {
      throw new Error(`unknown option ${a}`)
    }
  }
  return opts
}

async function main() {
  let opts
  try {
    opts = parseArgs(process.argv.slice(2))
  } catch (e) {
    console.error(`${e.message}\nusage: node src/main.mjs [--port 5080] [--host 127.0.0.1] [--state file] [--update-port 5443]`)
    process.exit(2)
  }
  const running = await startServer(opts)
  // The first line is read by test harnesses: keep its form.
  console.log(`stand-in server listening on ${running.url}`)
  console.log(`demo account: ${DEMO_ACCOUNT.username} / ${DEMO_ACCOUNT.password}`)
  console.log(`test controls: ${running.url}/__test/script, ${running.url}/__test/log`)
  if (running.updateUrl) console.log(`update endpoint listening on ${running.updateUrl}`)
  const stop = () => running.close().then(() => process.exit(0))
  process.on('SIGINT', stop)
  process.on('SIGTERM', stop)
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) main()
