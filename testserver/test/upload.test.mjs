import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { startServer } from '../src/main.mjs'
import { DEMO_ACCOUNT } from '../src/data.mjs'
import { parseMultipart } from '../src/upload.mjs'

const MiB = 1048576
let srv
let token

before(async () => {
  srv = await startServer({ port: 0 })
  const r = await fetch(`${srv.url}/api/UserAuthorization-User/Login`, {
    method: 'POST',
    body: JSON.stringify({ Username: DEMO_ACCOUNT.username, Password: DEMO_ACCOUNT.password }),
  })
  token = (await r.json()).Result.Token
})
after(() => srv.close())

// The part form the host's chunked upload sends, written out by hand.
function partBody(boundary, fields, filename, bytes) {
  const chunks = []
  for (const [k, v] of fields) {
    chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${k}"\r\n\r\n${v}\r\n`))
  }
  chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${filename}"\r\n\r\n`))
  chunks.push(bytes, Buffer.from(`\r\n--${boundary}--\r\n`))
  return Buffer.concat(chunks)
}

async function uploadFile(id, filename, data) {
  const answers = []
  const total = data.length
  for (let part = 0; part * MiB < total || (total === 0 && part === 0); part++) {
    const slice = data.subarray(part * MiB, (part + 1) * MiB)
    const fields = [
      ['Filename', filename], ['PartNumber', part], ['Chunks', Math.floor(total / MiB)],
      ['Start', part * MiB], ['End', part * MiB + MiB], ['Total', total], ['Size', MiB],
    ]
    const boundary = 'bnd' + part + 'x7'
    const res = await fetch(`${srv.url}/api/Resources-Resources/ChunksUpload?id=${id}&useType=6`, {
      method: 'POST',
      headers: { Authorization: token, 'Content-Type': `multipart/form-data; boundary=${boundary}` },
      body: partBody(boundary, fields, filename, slice),
    })
    answers.push(await res.json())
    if (slice.length < MiB) break
  }
  return answers
}

test('parts of a file are joined into a stored file served by its id', async () => {
  const cases = [
    { size: 2621440, parts: 3 },
    { size: 2 * MiB, parts: 2 },
    { size: 1000, parts: 1 },
  ]
  for (const c of cases) {
    const data = Buffer.alloc(c.size)
    for (let i = 0; i < c.size; i++) data[i] = (i * 31 + c.size) & 0xff
    const id = `res-${c.size}_1700000000000.png`
    const answers = await uploadFile(id, '截图 1.png', data)
    assert.equal(answers.length, c.parts, `size ${c.size}`)
    assert.ok(answers.every((a) => a.Code === 0 && a.Result.FileId === id))
    assert.deepEqual(answers.map((a) => a.Result.Completed), [...Array(c.parts - 1).fill(false), true])
    const res = await fetch(`${srv.url}/api/Resources-Resources/GetNoLogin?fileId=${encodeURIComponent(id)}`)
    assert.equal(res.status, 200)
    assert.equal(res.headers.get('content-type'), 'image/png')
    assert.ok(Buffer.from(await res.arrayBuffer()).equals(data), `size ${c.size}: bytes differ`)
  }
})

test('a held upload lets the first parts through, waits unanswered at the next, and ends whole once released', async () => {
  const control = async (method, path, body) => (await fetch(`${srv.url}/__test/${path}`, { method, body: body && JSON.stringify(body) })).json()
  const action = 'Resources-Resources/ChunksUpload'
  assert.deepEqual((await control('POST', 'hold', { action, after: 1 })).held, [{ action, waiting: 0 }])
  assert.match((await control('POST', 'hold', { action })).error, /already held/)
  const data = Buffer.alloc(2 * MiB + 10, 7)
  const id = 'held_1700000000000.png'
  let done = false
  const upload = uploadFile(id, '慢.png', data).then((a) => ((done = true), a))
  for (let i = 0; i < 200 && (await control('GET', 'hold')).held[0].waiting === 0; i++) await new Promise((r) => setTimeout(r, 10))
  assert.deepEqual((await control('GET', 'hold')).held, [{ action, waiting: 1 }])
  await new Promise((r) => setTimeout(r, 100))
  assert.equal(done, false)
  const log = (await control('GET', 'log')).entries.filter((e) => e.action === action && e.query.id === id)
  assert.equal(log.length, 2, 'the first part was answered and the second arrived')
  assert.deepEqual(await control('POST', 'release', { action }), { released: 1 })
  const answers = await upload
  assert.deepEqual(answers.map((a) => [a.Code, a.Result.Completed]), [[0, false], [0, false], [0, true]])
  assert.deepEqual((await control('GET', 'hold')).held, [])
  const res = await fetch(`${srv.url}/api/Resources-Resources/GetNoLogin?fileId=${id}`)
  assert.ok(Buffer.from(await res.arrayBuffer()).equals(data))
  assert.deepEqual(await control('POST', 'release', { action }), { released: 0 })
})

test('a part with a missing field or inconsistent numbers is refused', async () => {
  const good = [['Filename', 'a.txt'], ['PartNumber', 0], ['Chunks', 0], ['Start', 0], ['End', MiB], ['Total', 3], ['Size', MiB]]
  const cases = [
    [good.filter(([k]) => k !== 'Total'), '缺少字段 Total'],
    [good.map(([k, v]) => [k, k === 'Start' ? 7 : v]), 'Start 与 PartNumber 不一致'],
    [good.map(([k, v]) => [k, k === 'Size' ? 'x' : v]), '字段 Size 不是数字'],
  ]
  for (const [fields, message] of cases) {
    const res = await fetch(`${srv.url}/api/Resources-Resources/ChunksUpload?id=bad.txt`, {
      method: 'POST',
      headers: { Authorization: token, 'Content-Type': 'multipart/form-data; boundary=zz' },
      body: partBody('zz', fields, 'a.txt', Buffer.from('abc')),
    })
    const j = await res.json()
    assert.deepEqual([j.Code, j.Message], [1, message])
  }
  const missing = await fetch(`${srv.url}/api/Resources-Resources/GetNoLogin?fileId=bad.txt`)
  assert.equal(missing.status, 404)
})

test('multipart reader takes the extended filename form and FormData bodies', async () => {
  const body = Buffer.from(
    '--b\r\nContent-Disposition: form-data; name="file"; filename="x"; filename*=UTF-8\'\'%E5%9B%BE.png\r\n\r\nAB\r\n--b--\r\n',
  )
  const [p] = parseMultipart(body, 'multipart/form-data; boundary=b')
  assert.deepEqual([p.name, p.filename, p.data.toString()], ['file', '图.png', 'AB'])

  const fd = new FormData()
  fd.append('Filename', 'f.txt')
  fd.append('file', new Blob(['hello']), 'f.txt')
  const req = new Request('http://x/', { method: 'POST', body: fd })
  const parts = parseMultipart(Buffer.from(await req.arrayBuffer()), req.headers.get('content-type'))
  assert.deepEqual(parts.map((x) => [x.name, x.data.toString()]), [['Filename', 'f.txt'], ['file', 'hello']])
})

test('npm start form prints its address and the demo account', async () => {
  const main = fileURLToPath(new URL('../src/main.mjs', import.meta.url))
  const child = spawn(process.execPath, [main, '--port', '0', '--host', '127.0.0.1'])
  try {
    const out = await new Promise((resolve, reject) => {
      let text = ''
      child.stdout.on('data', (d) => {
        text += d
        if (text.includes('demo account')) resolve(text)
      })
      child.on('exit', (code) => reject(new Error('exited ' + code)))
    })
    const url = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out)[1]
    assert.match(out, new RegExp(`demo account: ${DEMO_ACCOUNT.username} / ${DEMO_ACCOUNT.password}`))
    const r = await fetch(`${url}/api/CsImV2-ImSystemConfig/GetConfig`)
    assert.equal((await r.json()).Code, 401)
  } finally {
    child.kill()
  }
})
