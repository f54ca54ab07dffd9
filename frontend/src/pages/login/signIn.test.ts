// The sign-in against the stand-in server: what it sends, what it leaves in
// the runtime store and in which order, and what a refused sign-in shows.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startStandIn, type StandIn } from '@/server/testkit/standIn.mjs'
import { makePageHost, type PageHost } from '@/server/testkit/pageHost'
import { fakeShellFiles, type FakeFiles } from '@/common/testkit/fakeShell'
import { setNotifier, consoleNotifier, type ErrorDialog } from '@/common/notifier'
import { defaultTransport, fetchTransport, setHttpTransport } from '@/server/transport'
import { pageStorage } from '@/common/pageStorage'
import { setServerHost } from '@/common/serverHost'
import { signIn, UNUSABLE_USER_ID } from './useSavedAccounts'
import type { SavedAccount } from './savedAccountList'

const DATA = '/data/app.vorlan/'
let srv: StandIn
let host: PageHost
let fs: FakeFiles
let shown: { toasts: string[]; dialogs: ErrorDialog[] }

beforeAll(async () => {
  srv = await startStandIn()
})
afterAll(async () => {
  await srv.stop()
})
beforeEach(async () => {
  fs = fakeShellFiles(DATA)
  host = makePageHost(fs.commands)
  vi.stubGlobal('window', { __shell: host.shell })
  vi.stubGlobal('sessionStorage', host.session)
  setHttpTransport(fetchTransport)
  pageStorage.dropMemoryCopies()
  shown = { toasts: [], dialogs: [] }
  setNotifier({ error: (t) => shown.toasts.push(t), dialogError: (d) => shown.dialogs.push(d) })
  vi.spyOn(console, 'log').mockImplementation(() => undefined)
  await srv.reset()
  await setServerHost(srv.url)
  host.calls.length = 0
})
afterEach(() => {
  setHttpTransport(defaultTransport)
  setNotifier(consoleNotifier)
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const form = (password: string, isSavePassword = true): SavedAccount => ({
  serverAddress: srv.url,
  username: 'kefu01',
  password,
  isSavePassword,
  lastLoginTime: 0,
})

const runtimeSets = () =>
  host.calls.filter((c) => c.cmd === 'plugin:app_runtime_store|set').map((c) => c.args.key as string)

describe('signIn', () => {
  it.each([true, false])('signs in (remember %s): the request, then the runtime values in order, then the folder', async (remember) => {
    const result = await signIn(form('demo-pass-01', remember), 'modal')
    const [req] = (await srv.log()).filter((e) => e.action.toLowerCase() === 'userauthorization-user/login')
    expect(JSON.parse(req.body)).toEqual({
      Username: 'kefu01',
      Password: 'demo-pass-01',
      DeviceType: 'csimapp',
      IsSaveLogin: remember,
      IsForce: false,
    })
    expect(runtimeSets()).toEqual([
      '__currentLoginInfo',
      '__currentClientId',
      '__currentLoginToken',
      '__currentLoginHost',
      '__currentServerHost',
    ])
    const info = JSON.parse(host.runtime.get('__currentLoginInfo') as string)
    expect(info.UserId).toBe(result.UserId)
    expect(info.Token).toBe(result.Token)
    expect(host.runtime.get('__currentClientId')).toBe(String(result.UserId))
    expect(host.runtime.get('__currentLoginToken')).toBe(result.Token)
    expect(host.runtime.get('__currentLoginHost')).toBe(srv.url)
    expect(host.runtime.get('__currentServerHost')).toBe(srv.url)
    expect(fs.dirs.has(DATA + String(result.UserId))).toBe(true)
    expect(shown.dialogs).toEqual([])
  })

  it.each<[string, () => Promise<unknown>, string]>([
    ['a wrong password', async () => undefined, '账号或密码错误'],
    [
      'a refusal of the server',
      () => srv.script({ action: 'UserAuthorization-User/Login', code: 7, message: '账号已被禁用' }),
      '账号已被禁用',
    ],
  ])('%s: the server\'s message in the dialog "提示", nothing stored', async (_n, arrange, message) => {
    await arrange()
    const password = message === '账号或密码错误' ? 'wrong-pass' : 'demo-pass-01'
    await expect(signIn(form(password), 'modal')).rejects.toThrow(message)
    expect(shown.dialogs).toEqual([{ title: '提示', content: message, positiveText: '确定', closable: false, width: 350 }])
    expect(shown.toasts).toEqual([])
    expect(runtimeSets()).toEqual([])
  })

  it('refuses a UserId that cannot name a folder, before storing anything', async () => {
    await srv.script({
      action: 'UserAuthorization-User/Login',
      body: JSON.stringify({ Code: 0, Result: { UserId: '../x', Token: 't' }, Message: '' }),
    })
    await expect(signIn(form('demo-pass-01'), 'modal')).rejects.toThrow(UNUSABLE_USER_ID)
    expect(shown.dialogs).toEqual([
      { title: '提示', content: UNUSABLE_USER_ID, positiveText: '确定', closable: false, width: 350 },
    ])
    expect(runtimeSets()).toEqual([])
    expect([...fs.dirs]).toEqual([DATA.slice(0, -1)])
  })
})
