import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import type { ShellEventHandler } from '@/shell'
import { fakeShellFiles, type FakeFiles } from '@/common/testkit/fakeShell'

let host: PageHost
let fs: FakeFiles
let listeners: { event: string; handler: ShellEventHandler }[]

beforeEach(async () => {
  vi.resetModules()
  fs = fakeShellFiles('/data/app.vorlan/')
  host = makePageHost({
    ...fs.commands,
    'plugin:app_window_manager|request_attention': () => null,
    'shell:process|exit': () => null,
  })
  listeners = []
  host.shell.listen = async (event, handler) => {
    listeners.push({ event, handler })
    return () => undefined
  }
  vi.stubGlobal('window', { __shell: host.shell })
  vi.stubGlobal('sessionStorage', host.session)
  const { pageStorage } = await import('@/common/pageStorage')
  pageStorage.dropMemoryCopies()
  pageStorage.setStorage('currentClientId', '1001')
})
afterEach(() => vi.unstubAllGlobals())

describe('file drop', () => {
  it('passes the paths of this window\'s drops on as "windowFileDrop"', async () => {
    const { __initializeModule } = await import('./useGlobalFileDrop')
    const { globalEvent } = await import('./useGlobalEvent')
    const got: unknown[] = []
    globalEvent.on('windowFileDrop', (p) => got.push(p))
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined)
    await __initializeModule()
    expect(listeners.map((l) => l.event)).toEqual(['shell://file-drop'])
    const fire = (payload: unknown, windowLabel: string) =>
      listeners[0].handler({ event: 'shell://file-drop', payload, windowLabel })
    fire(['/a.png', '/b.txt'], 'mian')
    fire([], 'mian')
    fire(['/other.png'], 'chatRecord-1')
    expect(got).toEqual([['/a.png', '/b.txt']])
    log.mockRestore()
  })
})

describe('message sound', () => {
  let played: string[]
  let created: { src: string; end(): void }[]
  beforeEach(() => {
    played = []
    created = []
    vi.stubGlobal(
      'Audio',
      class {
        paused = true
        ended = false
        handlers = new Map<string, () => void>()
        constructor(public src: string) {
          created.push(this)
        }
        play() {
          played.push(this.src)
          this.paused = false
          return Promise.resolve()
        }
        addEventListener(type: string, fn: () => void) {
          this.handlers.set(type, fn)
        }
        removeAttribute(name: string) {
          if (name === 'src') this.src = ''
        }
        load() {}
        end() {
          this.ended = true
          this.handlers.get('ended')?.()
        }
      },
    )
  })

  const attention = () => host.calls.filter((c) => c.cmd === 'plugin:app_window_manager|request_attention').length

  it('asks for attention, plays the built-in sound once while it plays, and lets go of its player once it ends', async () => {
    const { play } = await import('./useMessageRemind')
    const logs = vi.spyOn(console, 'log').mockImplementation(() => undefined)
    await play()
    await play()
    expect(attention()).toBe(2)
    expect(played.length).toBe(1)
    expect(played[0]).toMatch(/message.*\.wav$|^data:audio\/wav/)
    created[0].end()
    // The ended player no longer holds the sound; the next message gets a new one.
    expect(created[0].src).toBe('')
    await play()
    expect(played).toEqual([played[0], played[0]])
    expect(created).toHaveLength(2)
    logs.mockRestore()
  })

  it('plays custom.wav through its asset address when chosen, and nothing when off', async () => {
    const { globalConfig, loadGlobalConfig } = await import('./useGlobalConfig')
    const { play, reset } = await import('./useMessageRemind')
    const logs = vi.spyOn(console, 'log').mockImplementation(() => undefined)
    await loadGlobalConfig()
    globalConfig.isCustomMessageRemind = true
    await play()
    expect(played).toEqual(['asset://localhost/' + encodeURIComponent('/data/app.vorlan/1001/custom.wav')])
    created[0].end()
    await reset()
    await play()
    expect(played[1]).toMatch(/^asset:\/\/localhost\/%2Fdata%2Fapp\.vorlan%2F1001%2Fcustom\.wav\?t=\d+$/)
    globalConfig.isMessageRemind = false
    await reset()
    await play()
    expect(played.length).toBe(2)
    expect(attention()).toBe(3)
    logs.mockRestore()
  })
})

describe('confirmExit', () => {
  it('asks with a warning dialog and ends the program with code 0 on confirm', async () => {
    const { publishPageServices } = await import('@/common/pageGlobals')
    const { confirmExit } = await import('@/common/utils')
    const asked: Record<string, unknown>[] = []
    const none = {} as never
    publishPageServices({
      $message: none,
      $notification: none,
      $loadingBar: none,
      $dialog: { warning: (o: Record<string, unknown>) => asked.push(o) } as never,
    })
    confirmExit()
    expect(asked.length).toBe(1)
    const o = asked[0]
    expect({
      title: o.title,
      content: o.content,
      showIcon: o.showIcon,
      closable: o.closable,
      style: o.style,
      positiveText: o.positiveText,
      negativeText: o.negativeText,
      positiveButtonProps: o.positiveButtonProps,
    }).toEqual({
      title: '提示',
      content: '退出程序？',
      showIcon: false,
      closable: false,
      style: { width: '350px' },
      positiveText: '退出程序',
      negativeText: '取消',
      positiveButtonProps: { type: 'error' },
    })
    expect(host.calls.some((c) => c.cmd === 'shell:process|exit')).toBe(false)
    ;(o.onPositiveClick as () => void)()
    await new Promise((r) => setTimeout(r, 0))
    expect(host.calls.filter((c) => c.cmd === 'shell:process|exit')).toEqual([{ cmd: 'shell:process|exit', args: { code: 0 } }])
  })
})
