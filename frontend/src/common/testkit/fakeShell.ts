// The shell's path and file services as the pages' tests see them: an
// in-memory folder tree under one data folder, with the host's separator.

/** A stand-in for one host command: its arguments in, its value (or a thrown error text) out. */
export type HostCommand = (args: Record<string, unknown>) => unknown

export interface FakeFiles {
  dataDir: string
  files: Map<string, string | number[]>
  dirs: Set<string>
  commands: Record<string, HostCommand>
}

export function fakeShellFiles(dataDir = '/home/agent/.local/share/app.vorlan/', separator = '/'): FakeFiles {
  const files = new Map<string, string | number[]>()
  const dirs = new Set<string>([dataDir.slice(0, -1)])
  const str = (a: Record<string, unknown>, k: string) => {
    const v = a[k]
    if (typeof v !== 'string') throw `invalid args \`${k}\``
    return v
  }
  const inside = (p: string) => {
    if (!p.startsWith(dataDir) || p.split(/[\\/]/).includes('..')) throw `path not allowed: ${p}`
    return p
  }
  const parentOf = (p: string) => p.slice(0, Math.max(p.lastIndexOf(separator), 0))
  const commands: Record<string, HostCommand> = {
    'shell:path|app_data_dir': () => dataDir,
    'shell:path|sep': () => separator,
    'shell:fs|exists': (a) => {
      const p = inside(str(a, 'path')).replace(/[\\/]$/, '')
      return files.has(p) || dirs.has(p)
    },
    'shell:fs|mkdir': (a) => {
      const p = inside(str(a, 'path')).replace(/[\\/]$/, '')
      dirs.add(p)
      return null
    },
    'shell:fs|read_text_file': (a) => {
      const v = files.get(inside(str(a, 'path')))
      if (typeof v !== 'string') throw 'No such file or directory (os error 2)'
      return v
    },
    'shell:fs|write_text_file': (a) => {
      const p = inside(str(a, 'path'))
      if (!dirs.has(parentOf(p))) throw 'No such file or directory (os error 2)'
      files.set(p, str(a, 'contents'))
      return null
    },
    'shell:fs|write_file': (a) => {
      const p = inside(str(a, 'path'))
      if (!dirs.has(parentOf(p))) throw 'No such file or directory (os error 2)'
      files.set(p, a.contents as number[])
      return null
    },
    'shell:fs|copy_file': (a) => {
      const from = str(a, 'from')
      const v = files.get(from)
      if (v === undefined) throw 'No such file or directory (os error 2)'
      files.set(inside(str(a, 'to')), v)
      return null
    },
    'shell:fs|remove': (a) => {
      files.delete(inside(str(a, 'path')))
      return null
    },
  }
  return { dataDir, files, dirs, commands }
}
