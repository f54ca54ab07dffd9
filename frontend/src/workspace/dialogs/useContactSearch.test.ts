import { describe, expect, it } from 'vitest'
import type { SearchUserHit } from '@/server/api/customer'
import { useContactSearch } from './useContactSearch'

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
