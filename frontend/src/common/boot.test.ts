import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import { pageStorage } from './pageStorage'
import { serverHostNow } from './serverHost'
import { bootPage } from './boot'

let host: PageHost
beforeEach(() => {
  host = makePageHost()
  vi.stubGlobal('window', { __shell: host.shell })
  vi.stubGlobal('sessionStorage', host.session)
  pageStorage.dropMemoryCopies()
})
afterEach(() => vi.unstubAllGlobals())

// Hook modules that record when they are loaded and initialised.
function recordingModules(names: string[], log: string[]) {
  return names.map(
    (name) =>
      [
        name,
        async () => {
          log.push('load ' + name)
          return name === 'withInit' ? { __initializeModule: () => log.push('init ' + name) } : {}
        },
      ] as const,
  )
}

describe('bootPage', () => {
  it.each<[string, Record<string, string>]>([
    ['no agent id', {}],
    ['an empty agent id', { __currentClientId: '', __currentLoginToken: 't' }],
  ])('with %s copies nothing and starts no hook', async (_n, runtime) => {
    for (const [k, v] of Object.entries(runtime)) host.runtime.set(k, v)
    const log: string[] = []
    expect(await bootPage(recordingModules(['a', 'withInit'], log))).toBe(false)
    await new Promise((r) => setTimeout(r, 0))
    expect(log).toEqual([])
    expect(host.session.length).toBe(0)
  })

  it('copies the sign-in values, loads the server address and starts the hooks in order', async () => {
    host.runtime.set('__currentClientId', '1001')
    host.runtime.set('__currentLoginToken', 'tok-abc')
    host.runtime.set('__currentLoginHost', 'http://srv:5080')
    host.runtime.set('current_setServer_host', 'http://srv:5080')
    const log: string[] = []
    expect(await bootPage(recordingModules(['first', 'withInit', 'last'], log))).toBe(true)
    expect(host.session.getItem('currentClientId')).toBe('{"context":"1001"}')
    expect(host.session.getItem('currentLoginToken')).toBe('{"context":"tok-abc"}')
    expect(host.session.getItem('currentLoginHost')).toBe('{"context":"http://srv:5080"}')
    expect(serverHostNow()).toBe('http://srv:5080')
    await new Promise((r) => setTimeout(r, 0))
    expect(log).toEqual(['load first', 'load withInit', 'load last', 'init withInit'])
  })

  it('asks the host for all it reads in one round, the server address included', async () => {
    host.runtime.set('__currentClientId', '1001')
    host.runtime.set('current_setServer_host', 'http://srv:5080')
    // A host that answers nothing until told: what the page asks meanwhile is one round.
    let open: () => void = () => undefined
    const opened = new Promise<void>((r) => (open = r))
    const answer = host.shell.invoke
    const asked: string[] = []
    host.shell.invoke = (cmd, args) => {
      asked.push(`${cmd} ${String(args?.key)}`)
      return opened.then(() => answer(cmd, args))
    }
    const booted = bootPage(recordingModules([], []))
    await new Promise((r) => setTimeout(r, 0))
    const firstRound = [...asked]
    open()
    expect(await booted).toBe(true)
    expect(firstRound.sort()).toEqual(
      [
        'plugin:app_runtime_store|is_exist __currentClientId',
        'plugin:app_runtime_store|get current_setServer_host',
        'plugin:app_runtime_store|get __currentClientId',
        'plugin:app_runtime_store|get __currentLoginToken',
        'plugin:app_runtime_store|get __currentLoginHost',
      ].sort(),
    )
    expect(asked).toHaveLength(firstRound.length)
    expect(serverHostNow()).toBe('http://srv:5080')
  })

  it('a failing hook module stops neither the boot nor the others', async () => {
    host.runtime.set('__currentClientId', '1001')
    const log: string[] = []
    const modules = [
      ['broken', () => Promise.reject(new Error('no such chunk'))] as const,
      ...recordingModules(['after'], log),
    ]
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    expect(await bootPage(modules)).toBe(true)
    await new Promise((r) => setTimeout(r, 0))
    expect(log).toEqual(['load after'])
    expect(errors).toHaveBeenCalledWith('hook module broken failed:', 'no such chunk')
    errors.mockRestore()
  })
})
