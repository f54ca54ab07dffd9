import { describe, expect, it, vi } from 'vitest'
import type { SearchUserHit } from '@/server/api/customer'
import { useContactSearch, useJoinChat, type JoinChatPorts } from './useContactSearch'

const hit = (id: number): SearchUserHit => ({
  User: { Id: id, HeadUrl: '', Nick: `用户${id}`, UserName: `u${id}` },
  Robot: { Id: 1, Username: 'r', Nick: 'R', RobotType: 0, HeadUrl: '' },
})

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

describe('contact search', () => {
  it('drops an older answer that arrives after a newer search', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<SearchUserHit[]>>>()
    const s = useContactSearch(20, (k) => {
      answers.set(k, deferred())
      return answers.get(k)!.promise
    })
    const slow = s.search('张')
    const fast = s.search('张伟')
    answers.get('张伟')!.resolve([hit(2)])
    await fast
    answers.get('张')!.resolve([hit(1), hit(3)])
    await slow
    expect(s.results.value.map((h) => h.User.Id)).toEqual([2])
    expect(s.state.phase).toBe('results')
  })

  it.each([
    ['an empty keyword empties the results without asking', '', async () => [hit(1)], 'idle', 0],
    ['no one found', 'x', async () => [], 'empty', 0],
    ['a failure shows nothing', 'x', async () => Promise.reject(new Error('down')), 'failed', 0],
  ])('%s', async (_, keyword, request, phase, n) => {
    let asked = 0
    const s = useContactSearch(20, (_keyword, c) => {
      asked += 1
      expect(c).toBe(20)
      return request()
    })
    await s.search(keyword)
    expect(s.state.phase).toBe(phase)
    expect(s.results.value).toHaveLength(n)
    expect(asked).toBe(keyword ? 1 : 0)
  })
})

describe('加入聊天', () => {
  it.each([
    ['opens the session and closes the dialog', async () => ({ UserId: '7' }), ['select 7', 'joined'], []],
    ['a server failure (already shown by the HTTP layer) does nothing more', async () => undefined, [], []],
    ['a failure to store the session is shown, not left unhandled', async () => Promise.reject(new Error('database is locked')), [], ['加入聊天失败：database is locked']],
  ])('%s', async (_, createSession, calls, toasts) => {
    const seen: string[] = []
    const shown: string[] = []
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { join, joining } = useJoinChat({
      createSession: createSession as unknown as JoinChatPorts['createSession'],
      selectSession: (s) => seen.push('select ' + s.UserId),
      joined: () => seen.push('joined'),
      toastError: (t) => shown.push(t),
    })
    const running = join(hit(7))
    expect(joining.has('7')).toBe(true)
    await join(hit(7)) // a second click meanwhile asks nothing
    await running
    expect([seen, shown, joining.size]).toEqual([calls, toasts, 0])
  })
})
