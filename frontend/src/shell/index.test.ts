import { afterEach, describe, expect, it, vi } from 'vitest'
import { MISSING_BRIDGE, emit, invoke, listen, pluginCommand, shellCommand, windowLabel } from './index'
import type { ShellBridge, ShellEvent, ShellEventHandler } from './index'

// A small in-memory host: records calls, answers from a table, keeps listeners.
function fakeHost(replies: Record<string, { ok: unknown } | { err: unknown }>) {
  const calls: { cmd: string; args: unknown; argCount: number }[] = []
  const listeners = new Map<string, Set<ShellEventHandler>>()
  const shell: ShellBridge = {
    label: 'login',
    ready: Promise.resolve(),
    invoke(cmd: string, ...rest: unknown[]) {
      calls.push({ cmd, args: rest[0], argCount: rest.length })
      const r = replies[cmd]
      if (!r) return Promise.reject(`command ${cmd} not found`)
      return 'ok' in r ? Promise.resolve(r.ok) : Promise.reject(r.err)
    },
    listen(event, handler) {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(handler)
      return Promise.resolve(() => {
        set.delete(handler)
      })
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, payload, windowLabel: shell.label })
      return Promise.resolve()
    },
  }
  return { shell, calls }
}

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('invoke', () => {
  it('forwards the command name and arguments and resolves with the reply', async () => {
    const { shell, calls } = fakeHost({ 'plugin:app_runtime_store|get': { ok: 'v1' } })
    vi.stubGlobal('window', { __shell: shell })
    const reply = await invoke<string>('plugin:app_runtime_store|get', { key: 'k' })
    expect(reply).toBe('v1')
    expect(calls).toEqual([{ cmd: 'plugin:app_runtime_store|get', args: { key: 'k' }, argCount: 1 }])
  })

  it('sends an empty argument object when none is given', async () => {
    const { shell, calls } = fakeHost({ 'plugin:app_window_manager|show_window': { ok: null } })
    vi.stubGlobal('window', { __shell: shell })
    await expect(invoke('plugin:app_window_manager|show_window')).resolves.toBeNull()
    expect(calls).toEqual([{ cmd: 'plugin:app_window_manager|show_window', args: {}, argCount: 1 }])
  })

  it.each([
    ['plugin:nosuch|x', 'plugin nosuch not found'],
    ['plugin:user_session_store|get_user_byid', 'RecordNotFound Error: 未找到记录'],
  ])('rejects %s with the host error text unchanged', async (cmd, text) => {
    const { shell } = fakeHost({ [cmd]: { err: text } })
    vi.stubGlobal('window', { __shell: shell })
    await expect(invoke(cmd, {})).rejects.toBe(text)
  })

  it('rejects with a clear text when the page runs outside the host', async () => {
    vi.stubGlobal('window', {})
    await expect(invoke('plugin:app_runtime_store|get', { key: 'k' })).rejects.toBe(MISSING_BRIDGE)
    expect(() => windowLabel()).toThrow(MISSING_BRIDGE)
  })
})

describe('listen and emit', () => {
  it('delivers events until the unlisten function is called', async () => {
    const { shell } = fakeHost({})
    vi.stubGlobal('window', { __shell: shell })
    const seen: ShellEvent<{ n: number }>[] = []
    const unlisten = await listen<{ n: number }>('fragment_upload_file://progress', (e) => seen.push(e))
    expect(typeof unlisten).toBe('function')
    await emit('fragment_upload_file://progress', { n: 1 })
    unlisten()
    await emit('fragment_upload_file://progress', { n: 2 })
    expect(seen).toEqual([{ event: 'fragment_upload_file://progress', payload: { n: 1 }, windowLabel: 'login' }])
  })
})

describe('names', () => {
  it('builds plugin and shell command names and reads the window label', () => {
    vi.stubGlobal('window', { __shell: fakeHost({}).shell })
    expect(pluginCommand('app_runtime_store', 'is_exist')).toBe('plugin:app_runtime_store|is_exist')
    expect(shellCommand('window', 'start_dragging')).toBe('shell:window|start_dragging')
    expect(windowLabel()).toBe('login')
  })
})
