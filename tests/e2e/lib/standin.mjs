// Starts the stand-in customer-service server (testserver/) on a free port
// for one test file, with its test controls at hand.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { repoRoot } from './host.mjs'

/** `updatePort` also starts the HTTPS update endpoint there (its control: control(..., 'update')). */
export async function startStandIn({ updatePort } = {}) {
  const extra = updatePort === undefined ? [] : ['--update-port', String(updatePort)]
  const proc = spawn(process.execPath, [join(repoRoot, 'testserver', 'src', 'main.mjs'), '--port', '0', ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let log = ''
  proc.stderr.setEncoding('utf8').on('data', (s) => (log += s))
  const lines = createInterface({ input: proc.stdout })
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`stand-in server did not start: ${log}`)), 15_000)
    lines.on('line', (line) => {
      const m = /^stand-in server listening on (\S+)/.exec(line)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    })
    proc.once('exit', (code) => reject(new Error(`stand-in server exited with ${code}: ${log}`)))
  })
  // One of the server's /__test/ controls; fails the test when it refuses.
  const control = async (method, path, body) => {
    const res = await fetch(`${url}/__test/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) })
    const json = await res.json()
    assert.equal(res.ok, true, `${method} ${path}: ${json.error}`)
    return json
  }
  // Signs the demo agent in over the HTTP API, as the sign-in view would; the result.
  const signIn = async () => {
    const res = await fetch(`${url}/api/UserAuthorization-User/Login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ Username: 'kefu01', Password: 'demo-pass-01', DeviceType: 'csimapp', IsSaveLogin: false, IsForce: false }),
    })
    const envelope = await res.json()
    assert.equal(envelope.Code, 0, JSON.stringify(envelope))
    return envelope.Result
  }
  return {
    url,
    control,
    signIn,
    async stop() {
      if (proc.exitCode === null) {
        const gone = new Promise((r) => proc.once('exit', r))
        proc.kill('SIGTERM')
        await gone
      }
    },
  }
}
