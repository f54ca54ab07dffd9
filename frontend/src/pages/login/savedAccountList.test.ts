import { describe, expect, it } from 'vitest'
import {
  cutAtHash,
  distinctAddresses,
  findAccount,
  namesFor,
  parseAccountList,
  rememberAccount,
  sortNewestFirst,
  sortOldestFirst,
  type SavedAccount,
} from './savedAccountList'

const acc = (serverAddress: string, username: string, lastLoginTime: number, password = 'pw-' + username): SavedAccount => ({
  serverAddress,
  username,
  password,
  isSavePassword: password !== '',
  lastLoginTime,
})

const A = 'http://a.example:5080'
const B = 'https://b.example'

describe('rememberAccount', () => {
  it.each<[string, SavedAccount[], SavedAccount, SavedAccount[]]>([
    ['into an empty list', [], acc(A, 'kefu01', 1), [{ ...acc(A, 'kefu01', 1000) }]],
    [
      'the same address and name again: one element, the newer time, at the end',
      [acc(A, 'kefu01', 10), acc(B, 'kefu02', 20)],
      { ...acc(A, 'kefu01', 5), password: 'new' },
      [acc(B, 'kefu02', 20), { ...acc(A, 'kefu01', 1000), password: 'new' }],
    ],
    [
      'the same name at another address is another account',
      [acc(A, 'kefu01', 10)],
      acc(B, 'kefu01', 5),
      [acc(A, 'kefu01', 10), acc(B, 'kefu01', 1000)],
    ],
    [
      'names differ by case: not the same account',
      [acc(A, 'Kefu01', 10)],
      acc(A, 'kefu01', 5),
      [acc(A, 'Kefu01', 10), acc(A, 'kefu01', 1000)],
    ],
    [
      'remember-password off: the password is dropped',
      [acc(A, 'kefu01', 10)],
      { ...acc(A, 'kefu01', 5), isSavePassword: false, password: 'typed' },
      [{ serverAddress: A, username: 'kefu01', password: '', isSavePassword: false, lastLoginTime: 1000 }],
    ],
  ])('%s', (_name, list, account, expected) => {
    const given = { ...account }
    expect(rememberAccount(list, account, 1000)).toEqual(expected)
    // The form it came from keeps what the agent typed.
    expect(account).toEqual(given)
  })
})

describe('ordering', () => {
  const list = () => [acc(A, 'x', 20), acc(A, 'y', 30), acc(B, 'z', 10), acc(B, 'w', 20)]
  it.each<[string, (l: SavedAccount[]) => SavedAccount[], string[]]>([
    ['newest first, ties keep their order', sortNewestFirst, ['y', 'x', 'w', 'z']],
    ['oldest first, ties keep their order', sortOldestFirst, ['z', 'x', 'w', 'y']],
  ])('%s', (_n, sort, names) => {
    expect(sort(list()).map((a) => a.username)).toEqual(names)
  })
})

describe('what the form offers', () => {
  const list = [acc(B, 'k2', 30), acc(A, 'k1', 20), acc(B, 'k3', 10), acc(A, 'k4', 5)]
  it('offers each address once, in list order', () => {
    expect(distinctAddresses(list)).toEqual([B, A])
    expect(distinctAddresses([])).toEqual([])
  })
  it.each<[string, string[]]>([
    [B, ['k2', 'k3']],
    [A, ['k1', 'k4']],
    ['http://other', []],
    ['', []],
  ])('offers for %j the names %j', (address, names) => {
    expect(namesFor(list, address)).toEqual(names)
  })
  it.each<[string, string, string | undefined]>([
    [A, 'k1', 'pw-k1'],
    [B, 'k1', undefined],
    [A, 'k', undefined],
  ])('finds %s / %s → %s', (address, name, password) => {
    expect(findAccount(list, address, name)?.password).toBe(password)
  })
})

describe('cutAtHash', () => {
  it.each<[string, string]>([
    ['http://a.example/#/login', 'http://a.example/'],
    ['http://a#b#c', 'http://a'],
    ['#x', ''],
    ['http://a.example', 'http://a.example'],
    ['', ''],
  ])('%j → %j', (typed, kept) => {
    expect(cutAtHash(typed)).toBe(kept)
  })
})

describe('parseAccountList', () => {
  it.each<[string, string | null, SavedAccount[]]>([
    ['nothing decrypted', null, []],
    ['not JSON', 'garbage', []],
    ['an object', '{"serverAddress":"x"}', []],
    ['a number', '42', []],
    ['an empty list', '[]', []],
    ['a full element', JSON.stringify([acc(A, 'k1', 7)]), [acc(A, 'k1', 7)]],
    [
      'elements without address or name are left out, the others made whole',
      JSON.stringify([
        null,
        { username: 'k' },
        { serverAddress: A, username: 'k2', isSavePassword: true, password: 'p' },
        { serverAddress: A, username: 'k3', isSavePassword: false, password: 'leaked', lastLoginTime: 3 },
      ]),
      [
        { serverAddress: A, username: 'k2', password: 'p', isSavePassword: true, lastLoginTime: 0 },
        { serverAddress: A, username: 'k3', password: '', isSavePassword: false, lastLoginTime: 3 },
      ],
    ],
  ])('%s', (_n, text, list) => {
    expect(parseAccountList(text)).toEqual(list)
  })
})
