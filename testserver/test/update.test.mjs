import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { get } from 'node:https'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startServer } from '../src/main.mjs'

const ca = readFileSync(new URL('../certs/ca.pem', import.meta.url))
let srv
let dir
const pkg = Buffer.from(Array.from({ length: 5000 }, (_, i) => i % 251))

// An HTTPS GET trusting only the test CA: {status, body, aborted}.
function fetchTls(url) {
  return new Promise((resolve, reject) => {
    get(url, { ca }, (res) => {
      const parts = []
      let aborted = false
      res.on('data', (d) => parts.push(d))
      res.on('aborted', () => (aborted = true))
      res.on('error', () => (aborted = true))
      res.on('close', () => resolve({ status: res.statusCode, body: Buffer.concat(parts), aborted: aborted || !res.complete }))
    }).on('error', reject)
  })
}

async function setRelease(serve) {
  const res = await fetch(`${srv.url}/__test/update`, {
    method: 'POST',
    body: JSON.stringify({ version: '2.0.35', notes: '新版本', package: join(dir, 'p.tar.gz'), signature: join(dir, 'p.minisig'), serve }),
  })
  assert.equal(res.status, 200)
}

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'standin-update-'))
  await writeFile(join(dir, 'p.tar.gz'), pkg)
  await writeFile(join(dir, 'p.minisig'), 'untrusted comment: test\n')
  srv = await startServer({ port: 0, updatePort: 0 })
})
after(async () => {
  await srv.close()
  await rm(dir, { recursive: true, force: true })
})

test('the manifest names the package and its signature, over the test certificate', async () => {
  assert.equal((await fetchTls(`${srv.updateUrl}/qdvorlanimv3/updater.json`)).status, 404)
  await setRelease()
  const r = await fetchTls(`${srv.updateUrl}/qdvorlanimv3/updater.json`)
  const m = JSON.parse(r.body)
  assert.equal(m.version, '2.0.35')
  assert.equal(m.notes, '新版本')
  assert.match(m.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/)
  const [entry] = Object.values(m.platforms)
  assert.equal(entry.url, `${srv.updateUrl}/packages/p.tar.gz`)
  assert.equal(Buffer.from(entry.signature, 'base64').toString(), 'untrusted comment: test\n')
})

test('the package is served whole, tampered or cut', async () => {
  const cases = [
    { serve: 'good', check: (r) => assert.deepEqual([r.aborted, r.body.equals(pkg)], [false, true]) },
    {
      serve: 'tampered',
      check: (r) => {
        assert.equal(r.body.length, pkg.length)
        assert.equal([...r.body].filter((b, i) => b !== pkg[i]).length, 1)
      },
    },
    { serve: 'cut', check: (r) => assert.deepEqual([r.aborted, r.body.length < pkg.length], [true, true]) },
  ]
  for (const c of cases) {
    await setRelease(c.serve)
    c.check(await fetchTls(`${srv.updateUrl}/packages/p.tar.gz`))
  }
  const state = await (await fetch(`${srv.url}/__test/update`)).json()
  assert.deepEqual([state.release.serve, state.fetched.package], ['cut', 1])
})
