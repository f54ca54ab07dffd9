import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import { pageStorage, getToken } from './pageStorage'
import { loadServerHost, serverHostNow, setServerHost } from './serverHost'
import { useRuntimeStore } from '@/bridges/runtimeStore'

let host: PageHost

beforeEach(async () => {
  host = makePageHost()
  vi.stubGlobal('window', { __shell: host.shell })
  vi.stubGlobal('sessionStorage', host.session)
  pageStorage.dropMemoryCopies()
  // Forget the address of an earlier test: an empty host value loaded.
  await loadServerHost()
})
afterEach(() => vi.unstubAllGlobals())

describe('pageStorage', () => {
  it.each<[string, unknown, string]>([
    ['text', 'abc', '{"context":"abc"}'],
    ['number', 7, '{"context":7}'],
    ['object', { a: [1] }, '{"context":{"a":[1]}}'],
    ['missing value', undefined, '{}'],
  ])('stores a %s as {"context": value}', (_n, value, stored) => {
    pageStorage.setStorage('k', value)
    expect(host.session.getItem('k')).toBe(stored)
    pageStorage.dropMemoryCopies()
    expect(pageStorage.getStorage('k')).toEqual(value)
  })

  it('a key never set answers nothing and stores "{}"', () => {
    expect(pageStorage.getStorage('never')).toBeUndefined()
    expect(host.session.getItem('never')).toBe('{}')
  })

  it.each<[string | null, string | undefined]>([
    ['{"context":"tok-1"}', 'tok-1'],
    ['{"context":""}', undefined],
    [null, undefined],
    ['not json', undefined],
  ])('getToken reads "currentLoginToken" %j', (stored, expected) => {
    if (stored !== null) host.session.setItem('currentLoginToken', stored)
    expect(getToken()).toBe(expected)
  })
})

describe('server address', () => {
  it('setServerHost writes the runtime value, memory and session copy', async () => {
    await setServerHost('http://srv:1/')
    expect(host.runtime.get('current_setServer_host')).toBe('http://srv:1/')
    expect(host.session.getItem('__currentServerHost')).toBe('{"context":"http://srv:1/"}')
    expect(serverHostNow()).toBe('http://srv:1/')
  })

  it('loadServerHost takes what the runtime store holds now', async () => {
    host.runtime.set('current_setServer_host', 'http://other:2')
    expect(await loadServerHost()).toBe('http://other:2')
    expect(serverHostNow()).toBe('http://other:2')
  })

  it('serverHostNow falls back to the session copy, then to "" with a background load', async () => {
    host.session.setItem('__currentServerHost', '{"context":"http://kept:3"}')
    expect(serverHostNow()).toBe('http://kept:3')

    // Nothing in memory (an empty value loaded) and nothing in session storage.
    await loadServerHost()
    host.session.clear()
    pageStorage.dropMemoryCopies()
    host.runtime.set('current_setServer_host', 'http://late:4')
    expect(serverHostNow()).toBe('')
    await vi.waitFor(() => expect(serverHostNow()).toBe('http://late:4'))
  })
})

describe('useRuntimeStore', () => {
  it('calls the runtime store commands with {key, value}', async () => {
    const rs = useRuntimeStore()
    host.calls.length = 0
    await rs.set('a', '1')
    expect(await rs.get('a')).toBe('1')
    expect(await rs.isExist('a')).toBe(true)
    expect(await rs.getAll()).toEqual({ a: '1' })
    expect(await rs.remove('a')).toBe(true)
    expect(await rs.get('a')).toBe('')
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:app_runtime_store|set', { key: 'a', value: '1' }],
      ['plugin:app_runtime_store|get', { key: 'a' }],
      ['plugin:app_runtime_store|is_exist', { key: 'a' }],
      ['plugin:app_runtime_store|get_all', {}],
      ['plugin:app_runtime_store|remove', { key: 'a' }],
      ['plugin:app_runtime_store|get', { key: 'a' }],
    ])
  })

  it('rejects with the host error text unchanged', async () => {
    await expect(useRuntimeStore().set('a', 5 as unknown as string)).rejects.toBe('invalid args `value` for command')
  })
})
