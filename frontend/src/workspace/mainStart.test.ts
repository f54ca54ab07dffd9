import { describe, expect, it, vi } from 'vitest'
import { LINK_START_DELAY_MS, startMainView, type MainStartSteps } from './mainStart'

function steps(fail?: keyof MainStartSteps, loginText = '{"UserId":1001,"Nick":"客服小美"}') {
  const calls: string[] = []
  const timers: { run: () => void; ms: number }[] = []
  const step =
    (name: string, answer?: () => unknown) =>
    (...args: unknown[]) => {
      calls.push(args.length ? `${name} ${JSON.stringify(args[0])}` : name)
      if (fail === name) return Promise.reject(new Error(`${name} failed`))
      return answer ? answer() : Promise.resolve()
    }
  const s: MainStartSteps = {
    readLoginInfo: step('readLoginInfo', () => Promise.resolve(loginText)) as MainStartSteps['readLoginInfo'],
    setLoginInfo: step('setLoginInfo', () => undefined) as MainStartSteps['setLoginInfo'],
    initSessions: step('initSessions') as MainStartSteps['initSessions'],
    // Never settles: the start must not wait for it.
    initFastReply: step('initFastReply', () => new Promise(() => {})) as MainStartSteps['initFastReply'],
    closeLoginWindow: step('closeLoginWindow') as MainStartSteps['closeLoginWindow'],
    showWindow: step('showWindow') as MainStartSteps['showWindow'],
    startLink: step('startLink', () => undefined) as MainStartSteps['startLink'],
    initCache: step('initCache', () => undefined) as MainStartSteps['initCache'],
    later: (run, ms) => (timers.push({ run, ms }), () => {}),
  }
  return { s, calls, timers }
}

describe('main view start', () => {
  it('runs its steps in order and starts the link 100 ms after the window shows', async () => {
    const { s, calls, timers } = steps()
    const r = await startMainView(s)
    expect(r.shown).toBe(true)
    expect(calls).toEqual([
      'readLoginInfo',
      'setLoginInfo {"UserId":1001,"Nick":"客服小美"}',
      'initSessions',
      'initFastReply',
      'closeLoginWindow',
      'showWindow',
    ])
    expect(timers.map((t) => t.ms)).toEqual([LINK_START_DELAY_MS])
    timers[0].run()
    expect(calls.slice(-2)).toEqual(['startLink', 'initCache'])
  })

  it.each([
    ['initSessions', ['closeLoginWindow', 'showWindow']],
    ['closeLoginWindow', ['showWindow']],
    ['showWindow', []],
  ] as const)('a failed %s leaves the window hidden and starts nothing after it', async (failing, notRun) => {
    const { s, calls, timers } = steps(failing)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const r = await startMainView(s)
    expect(r.shown).toBe(false)
    expect(calls).toContain(failing)
    for (const name of notRun) expect(calls).not.toContain(name)
    expect(timers).toEqual([])
  })

  it.each(['not json', '[1,2]', 'null', ''])('an unreadable sign-in result %j stops before the sessions', async (text) => {
    const { s, calls } = steps(undefined, text)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect((await startMainView(s)).shown).toBe(false)
    expect(calls).toEqual(['readLoginInfo'])
  })

  it('a failed fast-reply load does not stop the start', async () => {
    const { s, calls } = steps('initFastReply')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect((await startMainView(s)).shown).toBe(true)
    expect(calls).toContain('showWindow')
    await new Promise((r) => setTimeout(r, 0))
    expect(errors).toHaveBeenCalledWith('fast replies not loaded:', expect.any(Error))
  })
})
