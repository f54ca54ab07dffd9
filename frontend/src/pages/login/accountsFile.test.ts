// "user.json" through the pages' own code and back through independent
// implementations of OpenSSL's salted AES-256-CBC form: Node's crypto with
// EVP_BytesToKey written out by hand, and the openssl program itself.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import { fakeShellFiles, type FakeFiles } from '@/common/testkit/fakeShell'
import { accountsPassphrase, decryptText, encryptText, PASSPHRASE_FORM } from './accountsCipher'
import type { SavedAccount } from './savedAccountList'

/** OpenSSL's EVP_BytesToKey with MD5 and one round: 32 key bytes, then 16 IV bytes. */
function evpBytesToKey(passphrase: string, salt: Buffer): { key: Buffer; iv: Buffer } {
  const pass = Buffer.from(passphrase, 'utf8')
  let out = Buffer.alloc(0)
  let block = Buffer.alloc(0)
  while (out.length < 48) {
    block = createHash('md5').update(Buffer.concat([block, pass, salt])).digest()
    out = Buffer.concat([out, block])
  }
  return { key: out.subarray(0, 32), iv: out.subarray(32, 48) }
}

function nodeDecrypt(base64: string, passphrase: string): { salt: Buffer; text: string } {
  const raw = Buffer.from(base64, 'base64')
  expect(raw.subarray(0, 8).toString('latin1')).toBe('Salted__')
  const salt = raw.subarray(8, 16)
  const { key, iv } = evpBytesToKey(passphrase, salt)
  const d = createDecipheriv('aes-256-cbc', key, iv)
  const text = Buffer.concat([d.update(raw.subarray(16)), d.final()]).toString('utf8')
  return { salt, text }
}

function nodeEncrypt(text: string, passphrase: string): string {
  const salt = randomBytes(8)
  const { key, iv } = evpBytesToKey(passphrase, salt)
  const c = createCipheriv('aes-256-cbc', key, iv)
  return Buffer.concat([Buffer.from('Salted__', 'latin1'), salt, c.update(text, 'utf8'), c.final()]).toString('base64')
}

const PASS = 'abcde1234'
const account = (serverAddress: string, username: string, password: string, t: number): SavedAccount => ({
  serverAddress,
  username,
  password,
  isSavePassword: password !== '',
  lastLoginTime: t,
})

const TEXTS: [string, string][] = [
  ['an empty list', '[]'],
  ['one account', JSON.stringify([account('http://127.0.0.1:5080', 'kefu01', 'demo-pass-01', 1700000000000)])],
  ['Chinese and a 16-byte multiple', JSON.stringify([account('https://客服.example', '客服一号', '密码😀', 1)]).padEnd(96, ' ')],
  ['several blocks', JSON.stringify(Array.from({ length: 9 }, (_, i) => account(`http://h${i}`, `u${i}`, `p${i}`, i)))],
]

describe('the salted AES-256-CBC form', () => {
  it.each(TEXTS)('what the pages write, Node reads by hand: %s', (_n, text) => {
    const written = encryptText(text, PASS)
    expect(written).toMatch(/^[A-Za-z0-9+/]+=*$/)
    const raw = Buffer.from(written, 'base64')
    // Magic, salt, then whole blocks (PKCS#7 always adds padding).
    expect((raw.length - 16) % 16).toBe(0)
    expect(raw.length - 16).toBe((Math.floor(Buffer.byteLength(text) / 16) + 1) * 16)
    expect(nodeDecrypt(written, PASS).text).toBe(text)
  })

  it.each(TEXTS)('what Node writes by hand, the pages read: %s', (_n, text) => {
    expect(decryptText(nodeEncrypt(text, PASS), PASS)).toBe(text)
  })

  const openssl = ['/usr/bin/openssl', '/usr/local/bin/openssl'].find((p) => existsSync(p))
  it.skipIf(!openssl)('the openssl program reads it and writes what the pages read', () => {
    const text = TEXTS[1][1]
    const args = ['-aes-256-cbc', '-md', 'md5', '-a', '-A', '-pass', `pass:${PASS}`]
    const read = execFileSync(openssl!, ['enc', '-d', ...args], { input: encryptText(text, PASS) + '\n' }).toString('utf8')
    expect(read).toBe(text)
    const made = execFileSync(openssl!, ['enc', '-e', ...args], { input: text }).toString('utf8')
    expect(decryptText(made, PASS)).toBe(text)
  })

  it('draws a fresh salt for every write', () => {
    const salts = new Set(Array.from({ length: 8 }, () => nodeDecrypt(encryptText('[]', PASS), PASS).salt.toString('hex')))
    expect(salts.size).toBe(8)
  })

  it.each<[string, string]>([
    ['another passphrase', encryptText(TEXTS[1][1], 'zzzzz9999')],
    ['plain JSON', TEXTS[1][1]],
    ['Base64 that is not salted', Buffer.from('0123456789abcdef0123456789abcdef').toString('base64')],
    ['an empty file', ''],
  ])('gives nothing for %s', (_n, stored) => {
    expect(decryptText(stored, PASS)).toBeNull()
  })
})

describe('the passphrase setting', () => {
  it('is set for this build, in its form', () => {
    expect(accountsPassphrase()).toMatch(PASSPHRASE_FORM)
  })
  it.each<[string, boolean]>([
    ['abcde1234', true],
    ['abcd12345', false],
    ['Abcde1234', false],
    ['abcde123', false],
    ['abcdef1234', false],
    ['abcde1234\n', false],
  ])('%j has the form: %s', (value, ok) => {
    expect(PASSPHRASE_FORM.test(value)).toBe(ok)
  })
  it('comes from frontend/.env, not from the code', () => {
    const env = readFileSync(new URL('../../../.env', import.meta.url), 'utf8')
    const line = /^VITE_ACCOUNTS_PASSPHRASE=(.*)$/m.exec(env)
    expect(line?.[1]).toMatch(PASSPHRASE_FORM)
    if (!process.env.VITE_ACCOUNTS_PASSPHRASE) expect(accountsPassphrase()).toBe(line?.[1])
  })
})

describe('user.json in the application data folder', () => {
  let host: PageHost
  let fs: FakeFiles
  const DATA = '/data/app.vorlan/'
  const FILE = DATA + 'user.json'

  beforeEach(() => {
    vi.resetModules()
    fs = fakeShellFiles(DATA)
    // Nothing made the folder yet: a first start.
    fs.dirs.clear()
    host = makePageHost(fs.commands)
    vi.stubGlobal('window', { __shell: host.shell })
    vi.stubGlobal('sessionStorage', host.session)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  const saved = () => nodeDecrypt(fs.files.get(FILE) as string, accountsPassphrase()).text

  it('first start: an empty list, the folder made, no file', async () => {
    const { useSavedAccounts } = await import('./useSavedAccounts')
    const s = useSavedAccounts()
    await s.initialize()
    expect(s.userInfos.value).toEqual([])
    expect(s.getLastLoginInfo()).toBeUndefined()
    await vi.waitFor(() => expect(fs.dirs.has(DATA.slice(0, -1))).toBe(true))
    expect(fs.files.has(FILE)).toBe(false)
  })

  it('remembers accounts, oldest first in the file, no plain password, and reads them back newest first', async () => {
    const { useSavedAccounts } = await import('./useSavedAccounts')
    const s = useSavedAccounts()
    await s.initialize()
    const now = vi.spyOn(Date, 'now')
    now.mockReturnValue(100)
    await s.add(account('http://a', 'k1', 'secret-one', 0))
    now.mockReturnValue(200)
    await s.add({ ...account('http://b', 'k2', 'secret-two', 0), isSavePassword: false })
    now.mockReturnValue(300)
    await s.add(account('http://a', 'k1', 'secret-one-b', 0))
    now.mockRestore()

    const stored = fs.files.get(FILE) as string
    expect(stored).not.toContain('secret')
    expect(Buffer.from(stored, 'base64').toString('latin1')).not.toContain('secret')
    expect(JSON.parse(saved())).toEqual([
      { serverAddress: 'http://b', username: 'k2', password: '', isSavePassword: false, lastLoginTime: 200 },
      { serverAddress: 'http://a', username: 'k1', password: 'secret-one-b', isSavePassword: true, lastLoginTime: 300 },
    ])

    const next = useSavedAccounts()
    await next.initialize()
    expect(next.getLastLoginInfo()).toEqual(account('http://a', 'k1', 'secret-one-b', 300))
    expect(next.serverAddress.value).toEqual(['http://a', 'http://b'])
  })

  it.each<[string, () => string]>([
    ['another passphrase', () => nodeEncrypt('[{"serverAddress":"x","username":"y"}]', 'other1234')],
    ['text that is not the form', () => 'not encrypted at all'],
    ['an encrypted object, not a list', () => nodeEncrypt('{"serverAddress":"x","username":"y"}', accountsPassphrase())],
  ])('reads %s as an empty list, and replaces it at the next save', async (_n, content) => {
    fs.dirs.add(DATA.slice(0, -1))
    fs.files.set(FILE, content())
    const { useSavedAccounts } = await import('./useSavedAccounts')
    const s = useSavedAccounts()
    await s.initialize()
    expect(s.userInfos.value).toEqual([])
    vi.spyOn(Date, 'now').mockReturnValue(5)
    await s.add(account('http://a', 'k1', 'p', 0))
    expect(JSON.parse(saved())).toEqual([account('http://a', 'k1', 'p', 5)])
  })

  it('reads a file written by hand with the same passphrase', async () => {
    fs.dirs.add(DATA.slice(0, -1))
    const list = [account('http://a', 'old', 'p1', 10), account('http://b', 'new', '', 20), account('http://a', 'mid', 'p3', 15)]
    fs.files.set(FILE, nodeEncrypt(JSON.stringify(list), accountsPassphrase()))
    const { useSavedAccounts } = await import('./useSavedAccounts')
    const s = useSavedAccounts()
    await s.initialize()
    expect(s.userInfos.value.map((a) => a.username)).toEqual(['new', 'mid', 'old'])
    expect(s.serverAddress.value).toEqual(['http://b', 'http://a'])
  })
})
