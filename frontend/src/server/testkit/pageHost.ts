// What the pages' tests need of a window: session storage and a host bridge
// whose runtime value store keeps its values in memory, as the host's does.
import type { ShellBridge } from '@/shell'
import type { HostCommand } from '@/common/testkit/fakeShell'

export type { HostCommand }

class MemoryStorage implements Storage {
  private m = new Map<string, string>()
  get length() {
    return this.m.size
  }
  clear() {
    this.m.clear()
  }
  getItem(k: string) {
    return this.m.has(k) ? (this.m.get(k) as string) : null
  }
  key(i: number) {
    return [...this.m.keys()][i] ?? null
  }
  removeItem(k: string) {
    this.m.delete(k)
  }
  setItem(k: string, v: string) {
    this.m.set(k, String(v))
  }
}

export interface PageHost {
  runtime: Map<string, string>
  session: Storage
  calls: { cmd: string; args: Record<string, unknown> }[]
  shell: ShellBridge
}

/** `extra` adds host commands, e.g. a stand-in for a shell service. */
export function makePageHost(extra: Record<string, HostCommand> = {}): PageHost {
  const runtime = new Map<string, string>()
  const calls: PageHost['calls'] = []
  const str = (args: Record<string, unknown>, k: string) => {
    const v = args[k]
    if (typeof v !== 'string') throw `invalid args \`${k}\` for command`
    return v
  }
  const commands: Record<string, (a: Record<string, unknown>) => unknown> = {
    'plugin:app_runtime_store|set': (a) => {
      runtime.set(str(a, 'key'), str(a, 'value'))
      return null
    },
    'plugin:app_runtime_store|get': (a) => runtime.get(str(a, 'key')) ?? '',
    'plugin:app_runtime_store|is_exist': (a) => runtime.has(str(a, 'key')),
    'plugin:app_runtime_store|remove': (a) => runtime.delete(str(a, 'key')),
    'plugin:app_runtime_store|get_all': () => Object.fromEntries(runtime),
    ...extra,
  }
  const shell: ShellBridge = {
    label: 'mian',
    ready: Promise.resolve(),
    async invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>
      calls.push({ cmd, args: a })
      const c = commands[cmd]
      if (!c) throw `command ${cmd} not found`
      return c(a)
    },
    listen: async () => () => undefined,
    emit: async () => undefined,
  }
  return { runtime, session: new MemoryStorage(), calls, shell }
}
