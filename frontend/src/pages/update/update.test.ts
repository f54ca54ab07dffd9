import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import { DownloadCounter, formatReleaseDate, isServiceVersion, releaseDate, splitBackendTag } from './updateInfo'

describe('update rules', () => {
  it('checks the backend version against the tag', () => {
    const cases: [string, string, boolean | undefined][] = [
      ['2.0.10.0', '2.0.9.0', true],
      ['2.0.9.0', '2.0.10.0', false],
      ['2.0.9.0', '2.0.9.0', false],
      ['2.0.9', '2.0.9.0', undefined],
      ['3.0.0.0', '2.9.9.9', true],
      ['2.0.9.1', '2.0.9.2', false],
    ]
    expect(cases.map(([a, b]) => isServiceVersion(a, b))).toEqual(cases.map((c) => c[2]))
  })

  it('takes the first backend tag out of the notes', () => {
    expect(splitBackendTag('修复问题[vorlan>2.0.9.0]\n新增功能[vorlan>2.0.8.0]')).toEqual({
      body: '修复问题\n新增功能[vorlan>2.0.8.0]',
      required: '2.0.9.0',
    })
    expect(splitBackendTag('没有标记 [vorlan>2.0.9]')).toEqual({ body: '没有标记 [vorlan>2.0.9]', required: '' })
  })

  it('reads the release date as local date and time and shows it whole', () => {
    const d = releaseDate('2026-03-05 07:08:09 +08:00')
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()]).toEqual([
      2026, 2, 5, 7, 8, 9,
    ])
    expect(formatReleaseDate(d)).toBe('2026-03-05 07:08:09')
    expect(formatReleaseDate(releaseDate(''))).toBe('')
  })

  it('sums the download pieces into a whole percent and a two-decimal console line', () => {
    const c = new DownloadCounter()
    expect([c.percent, c.consoleText]).toEqual([0, '下载进度：0.00%'])
    c.add(1000, 3000)
    c.add(12, null)
    expect([c.percent, c.consoleText]).toEqual([34, '下载进度：33.73%'])
  })
})

describe('update monitor', () => {
  let host: PageHost
  let answers: unknown[]

  beforeEach(() => {
    vi.resetModules()
    answers = []
    host = makePageHost({
      'shell:updater|check': () => {
        const next = answers.shift()
        if (next instanceof Error) throw next.message
        return next
      },
    })
    vi.stubGlobal('window', { __shell: host.shell })
  })
  afterEach(() => vi.unstubAllGlobals())

  it('checks now and after every authentication; a failed check keeps the flag', async () => {
    const { useUpdateMonitor } = await import('./useUpdateMonitor')
    const { useImLink } = await import('@/server/imLink')
    const badge = vi.fn()
    const checks = () => host.calls.filter((c) => c.cmd === 'shell:updater|check').length
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)

    answers.push({ available: false }, { available: true, version: '2.0.35' }, new Error('offline'))
    const { isUpdate, startMonitor } = useUpdateMonitor()
    const state = () => [checks(), isUpdate.value, badge.mock.calls.length]
    startMonitor(badge)
    // The link is loaded on its own: wait until the monitor listens to it.
    await vi.waitFor(() => expect(useImLink().emitter.all.get('authSuccess')?.length).toBe(1), { timeout: 10_000 })
    await vi.waitFor(() => expect(state()).toEqual([1, false, 0]))

    useImLink().emitter.emit('authSuccess')
    await vi.waitFor(() => expect(state()).toEqual([2, true, 1]))

    useImLink().emitter.emit('authSuccess')
    await vi.waitFor(() => expect(checks()).toBe(3))
    await new Promise((r) => setTimeout(r, 0))
    expect(state()).toEqual([3, true, 1])
  })
})
