// Starts the stand-in server (testserver/) as a child process on a free port
// for the pages' tests, and talks to its test controls.
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'

const MAIN = fileURLToPath(new URL('../../../../testserver/src/main.mjs', import.meta.url))

export async function startStandIn() {
  const child = spawn(process.execPath, [MAIN, '--port', '0', '--host', '127.0.0.1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const url = await new Promise((resolve, reject) => {
    let out = ''
    let err = ''
    child.stdout.on('data', (d) => {
      out += d
      const m = /listening on (http:\/\/\S+)/.exec(out)
      if (m) resolve(m[1])
    })
    child.stderr.on('data', (d) => (err += d))
    child.on('exit', (code) => reject(new Error(`stand-in server exited (${code}): ${err}`)))
  })
  const control = async (method, path, body) => {
    const res = await fetch(`${url}/__test/${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await res.json()
    if (!res.ok) throw new Error(`control ${method} ${path}: ${json.error}`)
    return json
  }
  return {
    url,
    script: (s) => control('POST', 'script', s),
    log: async () => (await control('GET', 'log')).entries,
    clearLog: () => control('DELETE', 'log'),
    reset: () => control('POST', 'reset'),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve()
        child.once('exit', () => resolve())
        child.kill()
      }),
  }
}
