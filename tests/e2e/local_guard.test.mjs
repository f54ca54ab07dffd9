// Addresses on this machine in what customers send: the web view must not
// fetch them. A canary server on loopback stands for a local service; the
// customer's picture, video cover, link and mini-program thumbnails and
// contact avatars point at it and at the client's own port. The stand-in
// server, on loopback too, is the signed-in server: its pictures and its
// WebSocket link still work.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { LOGIN_URL, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'
import { FILES } from './lib/conversationSeed.mjs'

const ZHANG = '1700000000001'
const LIST = '[data-test=message-list]'
const BLOCKED = 'net::ERR_BLOCKED_BY_CLIENT'
const json = (v) => JSON.stringify(v)

// A local service that must see nothing, neither requests nor WebSocket handshakes.
async function startCanary() {
  const seen = []
  const srv = createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`)
    res.writeHead(200, { 'Content-Type': 'image/svg+xml' })
    res.end('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>')
  })
  srv.on('upgrade', (req, socket) => {
    seen.push(`UPGRADE ${req.url}`)
    socket.destroy()
  })
  await new Promise((r) => srv.listen(0, '127.0.0.1', r))
  // Connections the engine keeps alive would hold close() open.
  const stop = () => new Promise((r) => (srv.close(r), srv.closeAllConnections()))
  return { port: srv.address().port, seen, stop }
}

// The customer's cards, each pointing at a local address (`at` makes one).
function localRecords(at) {
  return [
    { MsgId: 'loc-pic', MsgType: 2, Message: json({ ImagePath: at('pic.png'), ThumbImagePath: at('thumb.png') }) },
    { MsgId: 'loc-video', MsgType: 3, Message: json({ VideoPath: at('video.mp4'), VideoImagePath: at('cover.png') }) },
    {
      MsgId: 'loc-link',
      MsgType: 4,
      Message: `[链接=${json({ title: '本机链接', desc: '缩略图在本机', image_url: at('link.png'), url: 'https://shop.example/x' })}]`,
    },
    {
      MsgId: 'loc-link-xml',
      MsgType: 4,
      Message: `<msg><appmsg><title>本机链接二</title><des>d</des><thumburl>${at('thumburl.png')}</thumburl><url>https://shop.example/y</url></appmsg></msg>`,
    },
    {
      MsgId: 'loc-mini',
      MsgType: 5,
      Message:
        '<msg><appmsg><title>t</title><sourcedisplayname>本机小程序</sourcedisplayname><des>d</des>' +
        `<url>https://mp.example/p</url><weappinfo><weappiconurl>${at('weapp.png')}</weappiconurl></weappinfo></appmsg></msg>`,
    },
    { MsgId: 'loc-card', MsgType: 8, Message: json({ avatar: at('avatar.png'), source: '本机名片' }) },
    { MsgId: 'loc-card-xml', MsgType: 8, Message: `<msg smallheadimgurl="${at('head.png')}" nickname="本机名片二" username="v1"/>` },
  ]
}

describe('local addresses in customer messages', { timeout: 180_000 }, () => {
  let server
  let host
  let main
  let canary
  let appPort
  const requests = new Map() // address -> its failure text or "loaded"; '' until it ends

  before(async () => {
    canary = await startCanary()
    server = await startStandIn()
    host = await startHost()
    const login = await host.pageFor(LOGIN_URL)
    appPort = Number(LOGIN_URL.exec(login.url())[1])
    const forms = [
      (p) => `http://127.0.0.1:${canary.port}/${p}`,
      (p) => `http://localhost:${canary.port}/${p}`,
      (p) => `http://127.1:${canary.port}/${p}`,
      (p) => `http://[::ffff:127.0.0.1]:${canary.port}/${p}`,
      (p) => `http://127.0.0.1:${appPort}/index.html?${p}`,
    ]
    const records = forms.flatMap((at, i) => localRecords(at).map((r) => ({ ...r, MsgId: `${r.MsgId}-${i}` })))
    // One picture of the signed-in server, last.
    records.push({ MsgId: 'server-pic', MsgType: 2, Message: json({ ImagePath: 'pic-wide', ThumbImagePath: 'pic-wide' }) })
    await server.control('POST', 'messages', { userId: Number(ZHANG), records, files: FILES })
    main = await openMainWindow(host, server)
    main.on('request', (r) => requests.set(r.url(), ''))
    main.on('requestfailed', (r) => requests.set(r.url(), r.failure()?.errorText ?? '?'))
    main.on('requestfinished', (r) => requests.set(r.url(), 'loaded'))
    await waitUntil(async () => (await server.control('GET', 'ws/connections')).connections.some((c) => c.authenticated), 'the link', 30_000)
  })

  after(async () => {
    if (host) {
      await saveArtifact('local-guard-host.log', host.output())
      await host.close()
    }
    await server?.stop()
    await canary?.stop()
  })

  it('the cards pointing at local services load nothing; the server picture loads', async () => {
    await main.waitForSelector(`[data-test=session-item][data-user-id="${ZHANG}"]`, { timeout: 30_000 })
    await main.click(`[data-test=session-item][data-user-id="${ZHANG}"]`)
    await waitUntil(
      async () => (await main.$$eval(`${LIST} [data-list-msg-id]`, (els) => els.length)) === 36 && !(await main.$('[data-test=list-loading]')),
      'the 36 cards',
      20_000,
    )
    await waitUntil(
      async () => (await main.$eval(`${LIST} [data-list-msg-id="server-pic"] img`, (i) => i.naturalWidth).catch(() => 0)) > 0,
      "the server's picture to load",
    )
    // The shown picture of each local card, in the forms every card passes on unchanged.
    const names = ['thumb.png', 'cover.png', 'link.png', 'thumburl.png', 'weapp.png', 'avatar.png', 'head.png']
    const shown = [`http://127.0.0.1:${canary.port}/`, `http://localhost:${canary.port}/`, `http://127.0.0.1:${appPort}/index.html?`].flatMap((at) =>
      names.map((n) => at + n),
    )
    await waitUntil(async () => shown.every((u) => requests.get(u)), 'every local card to try its picture', 20_000)
    const tried = [...requests.keys()].filter((u) => u.includes(`:${canary.port}/`) || u.includes(`:${appPort}/index.html?`))
    await waitUntil(async () => tried.every((u) => requests.get(u) !== ''), 'every local request to end')
    await saveScreenshot(main, 'local-guard-cards')
    for (const u of tried) assert.equal(requests.get(u), BLOCKED, u)
    assert.deepEqual(canary.seen, [])
  })

  it("scripts reach neither the canary nor the server's port under another name; the server's origins stay open", async () => {
    const outcome = await main.evaluate(
      async ({ canaryPort, serverUrl }) => {
        // An opaque answer (status 0) is one that arrived; a refused request rejects.
        const fetched = async (url) => fetch(url, { mode: 'no-cors' }).then((r) => `status ${r.status}`, (e) => e.name)
        const socket = (url) =>
          new Promise((resolve) => {
            const ws = new WebSocket(url)
            ws.onopen = () => (ws.close(), resolve('open'))
            ws.onerror = () => resolve('error')
          })
        const server = new URL(serverUrl)
        return {
          canaryFetch: await fetched(`http://127.0.0.1:${canaryPort}/fetch`),
          canarySocket: await socket(`ws://127.0.0.1:${canaryPort}/ws`),
          otherName: await fetched(`http://localhost:${server.port}/api/none`),
          server: await fetched(`${serverUrl}/api/Resources-Resources/GetNoLogin?fileId=pic-icon`),
          serverSocket: await socket(`ws://${server.host}/ws`),
        }
      },
      { canaryPort: canary.port, serverUrl: server.url },
    )
    assert.deepEqual(outcome, { canaryFetch: 'TypeError', canarySocket: 'error', otherName: 'TypeError', server: 'status 0', serverSocket: 'open' })
    assert.deepEqual(canary.seen, [])
  })

  // The engine asks its request gate about a redirect's new address only
  // after it has told the network to follow it; the relay below it, where
  // the connection is made, is what keeps the redirected request in.
  it('an allowed local origin that redirects to another local address gets nothing from it', async () => {
    // A handed-over origin on loopback that sends every request on to a
    // canary of its own (so that the other cases' canary stays clean), by
    // its address and by the name "localhost". The follow races the gate,
    // so many requests at once: without the relay some of them arrive.
    const target = await startCanary()
    const sent = []
    const redirector = createServer((req, res) => {
      sent.push(req.url)
      const host = sent.length % 2 ? '127.0.0.1' : 'localhost'
      res.writeHead(302, { Location: `http://${host}:${target.port}/redirected${req.url}` })
      res.end()
    })
    await new Promise((r) => redirector.listen(0, '127.0.0.1', r))
    const at = `http://127.0.0.1:${redirector.address().port}`
    const starts = Array.from({ length: 40 }, (_, i) => `/start-${i}`)
    try {
      const standIn = new URL(server.url)
      const outcomes = await main.evaluate(
        async (addresses, urls) => {
          await window.__shell.invoke('shell:webview|set_server_origins', { addresses })
          // A request the gate cuts after it went out may never settle.
          const settled = (url) => {
            const abort = new AbortController()
            setTimeout(() => abort.abort(), 10_000)
            return fetch(url, { mode: 'no-cors', signal: abort.signal }).then((r) => `status ${r.status}`, (e) => e.name)
          }
          return Promise.all(urls.map(settled))
        },
        [standIn.origin, `ws://${standIn.host}/ws`, at],
        starts.map((p) => at + p),
      )
      assert.deepEqual(target.seen, [])
      assert.deepEqual(outcomes, starts.map(() => 'TypeError'))
      assert.deepEqual(sent.toSorted(), starts.toSorted())
    } finally {
      await new Promise((r) => (redirector.close(r), redirector.closeAllConnections()))
      await target.stop()
    }
  })

  it('the link goes on: a live message from the server shows in the open conversation', async () => {
    await server.control('POST', 'ws/customer-message', { userId: Number(ZHANG), text: '链接还在' })
    await waitUntil(
      async () => (await main.$$eval(`${LIST} [data-test=text-bubble]`, (els) => els.map((e) => e.textContent.trim()))).includes('链接还在'),
      'the live message',
    )
    assert.deepEqual(canary.seen, [])
    assert.match(host.stderr, /refused a request to a local address: http:\/\/127\.0\.0\.1:\d+\/thumb\.png/)
  })
})
