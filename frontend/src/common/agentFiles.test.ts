import { afterEach, describe, expect, it, vi } from 'vitest'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import { fakeShellFiles, type FakeFiles } from './testkit/fakeShell'

let host: PageHost
let fs: FakeFiles

async function setup(clientId: unknown, separator = '/') {
  vi.resetModules()
  fs = fakeShellFiles(separator === '/' ? '/data/app.vorlan/' : 'C:\\Users\\a\\AppData\\Roaming\\app.vorlan\\', separator)
  host = makePageHost(fs.commands)
  vi.stubGlobal('window', { __shell: host.shell })
  vi.stubGlobal('sessionStorage', host.session)
  const storage = (await import('./pageStorage')).pageStorage
  storage.dropMemoryCopies()
  if (clientId !== undefined) storage.setStorage('currentClientId', clientId)
}
afterEach(() => vi.unstubAllGlobals())

describe('agentFolder', () => {
  it.each<[string, unknown, string]>([
    ['never set', undefined, 'clientId is null'],
    ['empty', '', 'clientId is null'],
    ['a path', '../../etc', 'clientId is not a plain id'],
    ['a separator', 'a\\b', 'clientId is not a plain id'],
    ['a blank', '10 01', 'clientId is not a plain id'],
    ['a dot', '.', 'clientId is not a plain id'],
  ])('fails for an id that is %s', async (_n, id, text) => {
    await setup(id)
    const { agentFolder } = await import('./agentFolder')
    await expect(agentFolder()).rejects.toThrow(text)
    expect(host.calls.filter((c) => c.cmd === 'shell:fs|mkdir')).toEqual([])
  })

  it.each<[unknown, string]>([
    ['1001', '/data/app.vorlan/1001'],
    [1001, '/data/app.vorlan/1001'],
    ['agent_A-7', '/data/app.vorlan/agent_A-7'],
  ])('makes %j the folder %s, once', async (id, path) => {
    await setup(id)
    const { agentFolder } = await import('./agentFolder')
    expect(await agentFolder()).toBe(path)
    expect(await agentFolder()).toBe(path)
    expect(fs.dirs.has(path)).toBe(true)
    expect(host.calls.filter((c) => c.cmd === 'shell:fs|mkdir')).toEqual([
      { cmd: 'shell:fs|mkdir', args: { path, recursive: true } },
    ])
  })

  it('tries again after a failure once the agent is known', async () => {
    await setup(undefined)
    const { agentFolder } = await import('./agentFolder')
    await expect(agentFolder()).rejects.toThrow('clientId is null')
    ;(await import('./pageStorage')).pageStorage.setStorage('currentClientId', '42')
    expect(await agentFolder()).toBe('/data/app.vorlan/42')
  })
})

describe('globalConfig.json', () => {
  it('is created with the three defaults on first load', async () => {
    await setup('1001')
    const { loadGlobalConfig, globalConfig } = await import('./hooks/useGlobalConfig')
    await loadGlobalConfig()
    expect(JSON.parse(fs.files.get('/data/app.vorlan/1001/globalConfig.json') as string)).toEqual({
      isMessageRemind: true,
      isCustomMessageRemind: false,
      customMessageRemindName: '',
    })
    expect({ ...globalConfig }).toEqual({ isMessageRemind: true, isCustomMessageRemind: false, customMessageRemindName: '' })
  })

  it('uses the separator of the shell', async () => {
    await setup('1001', '\\')
    const { loadGlobalConfig } = await import('./hooks/useGlobalConfig')
    await loadGlobalConfig()
    expect([...fs.files.keys()]).toEqual(['C:\\Users\\a\\AppData\\Roaming\\app.vorlan\\1001\\globalConfig.json'])
  })

  it('replaces the page object with the file as a whole, and saves changes', async () => {
    await setup('1001')
    fs.dirs.add('/data/app.vorlan/1001')
    fs.files.set('/data/app.vorlan/1001/globalConfig.json', '{"isMessageRemind":false,"isCustomMessageRemind":true}')
    const m = await import('./hooks/useGlobalConfig')
    await m.loadGlobalConfig()
    expect({ ...m.globalConfig }).toEqual({ isMessageRemind: false, isCustomMessageRemind: true })
    await m.changeMessageRemind()
    expect(JSON.parse(fs.files.get('/data/app.vorlan/1001/globalConfig.json') as string)).toEqual({
      isMessageRemind: true,
      isCustomMessageRemind: true,
    })
    await m.setRemind(false)
    expect(JSON.parse(fs.files.get('/data/app.vorlan/1001/globalConfig.json') as string).isMessageRemind).toBe(false)
  })

  it('keeps the defaults in memory when the file is not JSON', async () => {
    await setup('1001')
    fs.dirs.add('/data/app.vorlan/1001')
    fs.files.set('/data/app.vorlan/1001/globalConfig.json', '{not json')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const m = await import('./hooks/useGlobalConfig')
    await expect(m.loadGlobalConfig()).rejects.toThrow()
    expect({ ...m.globalConfig }).toEqual(m.defaultGlobalConfig())
    expect(fs.files.get('/data/app.vorlan/1001/globalConfig.json')).toBe('{not json')
    errors.mockRestore()
  })

  it('adopts a custom sound: copies it to custom.wav and records its name', async () => {
    await setup('1001')
    fs.files.set('/picked/ding.wav', 'RIFF...')
    vi.stubGlobal(
      'Audio',
      class {
        constructor(public src: string) {}
      },
    )
    const m = await import('./hooks/useGlobalConfig')
    await m.loadGlobalConfig()
    await m.setMessageRemind('/picked/ding.wav', { fileName: 'ding.wav', fileSize: 7, extendName: 'wav', isExist: true })
    expect(fs.files.get('/data/app.vorlan/1001/custom.wav')).toBe('RIFF...')
    expect(JSON.parse(fs.files.get('/data/app.vorlan/1001/globalConfig.json') as string)).toEqual({
      isMessageRemind: true,
      isCustomMessageRemind: true,
      customMessageRemindName: 'ding.wav',
    })
  })
})

describe('temporary files', () => {
  it.each<[string, string]>([
    ['photo.png', 'photo.png'],
    ['C:\\Users\\a\\Desktop\\报价单.xlsx', '报价单.xlsx'],
    ['/home/a/x.txt', 'x.txt'],
    ['../../secret.txt', 'secret.txt'],
    ['..\\..\\win.ini', 'win.ini'],
    ['a..b....c', 'a.b.c'],
    ['..', 'file'],
    ['dir/', 'file'],
    ['', 'file'],
    ['x:y*z?.png', 'x_y_z_.png'],
  ])('keeps only a plain name of %j', async (name, plain) => {
    const { plainFileName } = await import('./hooks/useTempFileStorage')
    expect(plainFileName(name)).toBe(plain)
  })

  it('writes into "temps" of the data folder with the shell separator, and removes the file', async () => {
    await setup(undefined, '\\')
    const { writeTempFile, removeFile } = await import('./hooks/useTempFileStorage')
    const path = await writeTempFile('..\\..\\evil\\a.png', new Uint8Array([1, 2, 3]))
    const dir = 'C:\\Users\\a\\AppData\\Roaming\\app.vorlan\\temps\\'
    expect(path.startsWith(dir)).toBe(true)
    expect(path.slice(dir.length)).toMatch(/^\d+_[0-9a-f]{32}a\.png$/)
    expect(fs.files.get(path)).toEqual([1, 2, 3])
    await removeFile(path)
    expect(fs.files.has(path)).toBe(false)
    // A file that is gone already is no failure.
    await removeFile(path)
  })
})
