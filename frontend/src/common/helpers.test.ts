import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import { pageStorage } from './pageStorage'
import { loadServerHost, setServerHost } from './serverHost'
import { resourceUrl } from './resourceUrl'
import { debounce, isImageExtension, isOver50MB, newUuid, percentOf, randomUint32 } from './utils'
import { useWindowManager, FALLBACK_HOST_PORT } from '@/bridges/windowManager'

describe('resourceUrl', () => {
  let host: PageHost
  beforeEach(async () => {
    host = makePageHost()
    vi.stubGlobal('window', { __shell: host.shell })
    vi.stubGlobal('sessionStorage', host.session)
    pageStorage.dropMemoryCopies()
    await loadServerHost()
    await setServerHost('http://cs.example.com:8080')
  })
  afterEach(() => vi.unstubAllGlobals())

  const download = (id: string) => 'http://cs.example.com:8080/api/Resources-Resources/GetNoLogin?fileId=' + id
  it.each<[string, string | null | undefined, string]>([
    ['empty', '', ''],
    ['missing', undefined, ''],
    ['a file id', 'abc123.png', download('abc123.png')],
    ['an id with "/" and "+"', 'a/b+c d', download('a%2Fb%2Bc%20d')],
    ['the shell asset address', 'asset://localhost/%2Fhome%2Fa.png', 'asset://localhost/%2Fhome%2Fa.png'],
    ['an asset host over https', 'https://asset.localhost/C%3A%5Ca.png', 'https://asset.localhost/C%3A%5Ca.png'],
    ['an asset host over http', 'http://asset.localhost/x', 'http://asset.localhost/x'],
    ['localhost', 'http://localhost:15001/a.png', 'http://localhost:15001/a.png'],
    ['127.0.0.1', 'https://127.0.0.1/x?fileId=1', 'https://127.0.0.1/x?fileId=1'],
    ['a foreign host naming localhost in its path', 'http://evil.com/localhost/a.png', download('http%3A%2F%2Fevil.com%2Flocalhost%2Fa.png')],
    ['a foreign host that starts with 127.0.0.1', 'http://127.0.0.1.evil.com/a', download('http%3A%2F%2F127.0.0.1.evil.com%2Fa')],
    ['user info that names localhost', 'http://localhost@evil.com/a', download('http%3A%2F%2Flocalhost%40evil.com%2Fa')],
    ['a sub-domain of localhost', 'http://x.localhost/a', download('http%3A%2F%2Fx.localhost%2Fa')],
    ['a script address', 'javascript:alert("localhost")', download('javascript%3Aalert(%22localhost%22)')],
    ['a file address', 'file:///etc/passwd', download('file%3A%2F%2F%2Fetc%2Fpasswd')],
  ])('%s', (_n, id, expected) => {
    expect(resourceUrl(id)).toBe(expected)
  })
})

describe('small helpers', () => {
  afterEach(() => vi.useRealTimers())

  it.each<[number, boolean]>([
    [0, false],
    [50 * 1024 * 1024 - 1, false],
    [50 * 1024 * 1024, false],
    [50 * 1024 * 1024 + 1, true],
    [1024 ** 3, true],
  ])('isOver50MB(%d) is %s', (bytes, over) => {
    expect(isOver50MB(bytes)).toBe(over)
  })

  it.each<[number, number, number]>([
    [1, 0, 0],
    [0, 0, 0],
    [1, 4, 25],
    [3, 3, 100],
  ])('percentOf(%d, %d) is %d', (part, whole, pct) => {
    expect(percentOf(part, whole)).toBe(pct)
  })

  it.each<[string | undefined, boolean]>([
    ['png', true],
    ['JPG', true],
    ['Jpeg', true],
    ['bmp', true],
    ['gif', true],
    ['webp', false],
    ['.png', false],
    ['', false],
    [undefined, false],
  ])('isImageExtension(%j) is %s', (ext, yes) => {
    expect(isImageExtension(ext)).toBe(yes)
  })

  it('newUuid has 32 hex digits with the version and variant in place, and differs each time', () => {
    const seen = new Set<string>()
    for (let i = 0; i < 200; i++) {
      const id = newUuid()
      expect(id).toMatch(/^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$/)
      seen.add(id)
    }
    expect(seen.size).toBe(200)
  })

  it('randomUint32 covers the unsigned 32-bit range', () => {
    const values = Array.from({ length: 500 }, randomUint32)
    for (const v of values) {
      expect(Number.isInteger(v)).toBe(true)
      expect(v).toBeGreaterThanOrEqual(0)
      expect(v).toBeLessThanOrEqual(0xffffffff)
    }
    expect(values.some((v) => v > 0x7fffffff)).toBe(true)
  })

  it('debounce runs once, ms after the last call, with the last arguments', () => {
    vi.useFakeTimers()
    const seen: string[] = []
    const d = debounce((s: string) => seen.push(s), 100)
    d('a')
    vi.advanceTimersByTime(60)
    d('b')
    vi.advanceTimersByTime(99)
    expect(seen).toEqual([])
    vi.advanceTimersByTime(1)
    expect(seen).toEqual(['b'])
    d('c')
    vi.advanceTimersByTime(100)
    expect(seen).toEqual(['b', 'c'])
  })
})

describe('useWindowManager', () => {
  afterEach(() => vi.unstubAllGlobals())

  it.each<[unknown, number]>([
    [0, FALLBACK_HOST_PORT],
    [-3, FALLBACK_HOST_PORT],
    [15001, 15001],
  ])('getHostPort turns a reply of %j into %d', async (reply, port) => {
    const host = makePageHost({ 'plugin:app_window_manager|get_host_port': () => reply })
    vi.stubGlobal('window', { __shell: host.shell })
    expect(await useWindowManager().getHostPort()).toBe(port)
    expect(host.calls).toEqual([{ cmd: 'plugin:app_window_manager|get_host_port', args: {} }])
  })

  it.each<[keyof ReturnType<typeof useWindowManager>, unknown[], string, Record<string, unknown>]>([
    ['closeSplashscreen', [], 'close_splashscreen', {}],
    ['closeloginWindow', [], 'close_login_window', {}],
    ['createMainWin', [], 'create_main_win', {}],
    ['showWindow', [], 'show_window', {}],
    ['setWindowAttribute', ['chatRecord-7'], 'set_window_attribute', { label: 'chatRecord-7' }],
    ['requestAttention', [], 'request_attention', {}],
  ])('%s calls %s', async (method, args, command, sent) => {
    const host = makePageHost({ [`plugin:app_window_manager|${command}`]: () => null })
    vi.stubGlobal('window', { __shell: host.shell })
    await (useWindowManager()[method] as (...a: unknown[]) => Promise<unknown>)(...args)
    expect(host.calls).toEqual([{ cmd: `plugin:app_window_manager|${command}`, args: sent }])
  })

  it('passes a refusal on unchanged', async () => {
    const host = makePageHost({ 'plugin:app_window_manager|show_window': () => Promise.reject('window not found: mian') })
    vi.stubGlobal('window', { __shell: host.shell })
    await expect(useWindowManager().showWindow()).rejects.toBe('window not found: mian')
  })
})
