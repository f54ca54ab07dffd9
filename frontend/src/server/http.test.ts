import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it, vi } from 'vitest'
import { startStandIn, type StandIn } from './testkit/standIn.mjs'
import { makePageHost, type PageHost } from './testkit/pageHost'
import {
  apiClient,
  buildApiUrl,
  mergeOptions,
  NETWORK_ERROR_TEXT,
  NetworkError,
  ServerError,
  type RequestOptions,
} from './http'
import { setNotifier, consoleNotifier, type ErrorDialog } from '@/common/notifier'
import { TransportError, fetchTransport, setHttpTransport, defaultTransport, shellTransport } from './transport'
import { convertDates } from './dates'
import { bridgeWithPieces } from '@/shell/piecedTexts.testkit'
import { MASK } from './logMask'
import { setServerHost } from '@/common/serverHost'
import { pageStorage } from '@/common/pageStorage'
import { authorizationApi, customerApi } from './api'

const DEMO = { username: 'kefu01', password: 'demo-pass-01' }

let srv: StandIn
let host: PageHost
let shown: { toasts: string[]; dialogs: ErrorDialog[] }
let token: string

beforeAll(async () => {
  srv = await startStandIn()
})
afterAll(async () => {
  await srv.stop()
})

beforeEach(async () => {
  host = makePageHost()
  vi.stubGlobal('window', { __shell: host.shell })
  vi.stubGlobal('sessionStorage', host.session)
  // The test page has no shell HTTP service: the web view's own fetch carries.
  setHttpTransport(fetchTransport)
  pageStorage.dropMemoryCopies()
  shown = { toasts: [], dialogs: [] }
  setNotifier({ error: (t) => shown.toasts.push(t), dialogError: (d) => shown.dialogs.push(d) })
  vi.spyOn(console, 'log').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  await srv.reset()
  await setServerHost(srv.url)
  const login = await authorizationApi.Login({
    Username: DEMO.username,
    Password: DEMO.password,
    DeviceType: 'csimapp',
    IsSaveLogin: true,
    IsForce: false,
  })
  token = login.Token
  pageStorage.setStorage('currentLoginToken', token)
  await srv.clearLog()
})

afterEach(() => {
  setHttpTransport(defaultTransport)
  setNotifier(consoleNotifier)
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

const CONFIG = 'CsImV2-ImSystemConfig/GetConfig'

describe('buildApiUrl', () => {
  it.each([
    ['http://h:1', 'CsImV2-ImCustomer/GetSessions', 'http://h:1/api/CsImV2-ImCustomer/GetSessions'],
    ['http://h:1/', 'CsImV2-ImCustomer/GetSessions', 'http://h:1/api/CsImV2-ImCustomer/GetSessions'],
    [
      'http://h:1',
      '/Resources-Resources/ChunksUpload?id=res-1_2.png&useType=6',
      'http://h:1/api/Resources-Resources/ChunksUpload?id=res-1_2.png&useType=6',
    ],
    [
      'http://h:1/',
      '/Resources-Resources/ChunksUpload?id=res-1_2.png&useType=6',
      'http://h:1/api/Resources-Resources/ChunksUpload?id=res-1_2.png&useType=6',
    ],
    ['http://h:1/base', 'A-B/C', 'http://h:1/base/api/A-B/C'],
  ])('base %s + %s', async (base, path, expected) => {
    await setServerHost(base)
    expect(await buildApiUrl(path)).toBe(expected)
  })

  it('reads the address from the runtime store on every call', async () => {
    host.runtime.set('current_setServer_host', 'http://other:2/')
    expect(await buildApiUrl('X-Y/Z')).toBe('http://other:2/api/X-Y/Z')
    const reads = host.calls.filter((c) => c.cmd === 'plugin:app_runtime_store|get')
    expect(reads.at(-1)?.args).toEqual({ key: 'current_setServer_host' })
  })

  it.each(['', '/'])('a server base with or without trailing "/" reaches the same action (%s)', async (tail) => {
    await setServerHost(srv.url + tail)
    await customerApi.GetSessions({ CursorId: '' })
    const [entry] = await srv.log()
    expect(entry.path).toBe('/api/CsImV2-ImCustomer/GetSessions')
  })
})

describe('mergeOptions', () => {
  it.each<[RequestOptions | undefined, object]>([
    [undefined, { Timeout: 20000, ErrorMessageMode: 'message', FormatResponseDate: true, Retry: 0 }],
    [{ Retry: 3 }, { Timeout: 20000, ErrorMessageMode: 'message', FormatResponseDate: true, Retry: 3 }],
    [{ ErrorMessageMode: 'none', Timeout: 5 }, { Timeout: 5, ErrorMessageMode: 'none', FormatResponseDate: true, Retry: 0 }],
    [{ FormatResponseDate: false, Retry: undefined }, { Timeout: 20000, ErrorMessageMode: 'message', FormatResponseDate: false, Retry: 0 }],
  ])('%j', (given, expected) => {
    expect(mergeOptions(given)).toEqual(expected)
  })
})

describe('token header', () => {
  it('sends the stored token as it is, without a scheme word', async () => {
    await apiClient.get({ url: CONFIG })
    const [entry] = await srv.log()
    expect(entry.authorization).toBe(token)
  })

  it('sends no Authorization header without a token, and the server refuses', async () => {
    host.session.removeItem('currentLoginToken')
    pageStorage.dropMemoryCopies()
    await expect(apiClient.get({ url: CONFIG })).rejects.toBeInstanceOf(ServerError)
    const [entry] = await srv.log()
    expect(entry.authorization).toBe('')
    expect(shown.toasts).toEqual(['登录已失效，请重新登录'])
  })
})

describe('envelope', () => {
  it('answers the Result of a Code 0 answer', async () => {
    expect(await apiClient.get({ url: CONFIG })).toEqual({ IsChatDetailed: true })
    expect(shown.toasts).toEqual([])
  })

  it('sends params as the JSON body and a GET without params without one', async () => {
    await customerApi.GetSessions({ CursorId: '' })
    await customerApi.CreateSession('1700000000006')
    const log = await srv.log()
    expect(log.map((e) => [e.method, e.action, e.query, e.body])).toEqual([
      ['POST', 'CsImV2-ImCustomer/GetSessions', {}, '{"CursorId":""}'],
      ['GET', 'CsImV2-ImCustomer/CreateSession', { userId: '1700000000006' }, ''],
    ])
  })

  // [what the server answers, failure class, text shown]
  it.each<[string, { code?: number; message?: string; status?: number; body?: string }, unknown, string]>([
    ['Code 1 with a message', { code: 1, message: '参数错误' }, ServerError, '参数错误'],
    ['Code 7 without a message', { code: 7 }, ServerError, NETWORK_ERROR_TEXT],
    ['a body without Code', { body: '{"Result":{"a":1}}' }, ServerError, NETWORK_ERROR_TEXT],
    ['an empty 2xx body', { body: '' }, ServerError, NETWORK_ERROR_TEXT],
    ['a 2xx body that is not JSON', { body: 'oops' }, SyntaxError, NETWORK_ERROR_TEXT],
    ['status 502 with an envelope', { status: 502 }, NetworkError, NETWORK_ERROR_TEXT],
    ['status 500 with a text body', { status: 500, body: 'down' }, NetworkError, NETWORK_ERROR_TEXT],
    ['status 404 with an envelope message', { status: 404, body: '{"Code":3,"Message":"x"}' }, NetworkError, NETWORK_ERROR_TEXT],
  ])('%s', async (_name, script, kind, text) => {
    await srv.script({ action: CONFIG, ...script })
    const err = await apiClient.get({ url: CONFIG }).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(kind as new () => Error)
    expect(shown.toasts).toEqual([text])
  })

  it.each<[RequestOptions['ErrorMessageMode'], string[], ErrorDialog[]]>([
    ['message', ['余额不足'], []],
    ['modal', [], [{ title: '提示', content: '余额不足', positiveText: '确定', closable: false, width: 350 }]],
    ['none', [], []],
  ])('ErrorMessageMode %s shows the server message accordingly', async (mode, toasts, dialogs) => {
    await srv.script({ action: CONFIG, code: 2, message: '余额不足' })
    const err = await apiClient.get({ url: CONFIG }, { ErrorMessageMode: mode }).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(ServerError)
    expect((err as ServerError).code).toBe(2)
    expect(shown.toasts).toEqual(toasts)
    expect(shown.dialogs).toEqual(dialogs)
  })
})

describe('retries', () => {
  it.each<[string, number | undefined, object[], number, string[], 'ok' | 'fail']>([
    ['no options: one attempt', undefined, [{ code: 1, message: 'M' }], 1, ['M'], 'fail'],
    ['Retry 3, Code 1 each time', 3, [{ code: 1, message: '忙', times: 4 }], 4, ['忙'], 'fail'],
    ['Retry 1, Code 5 "A" then 502', 1, [{ code: 5, message: 'A' }, { status: 502 }], 2, [NETWORK_ERROR_TEXT], 'fail'],
    ['Retry 1, 502 then Code 5 "A"', 1, [{ status: 502 }, { code: 5, message: 'A' }], 2, ['A'], 'fail'],
    ['Retry 2, first fails, second succeeds', 2, [{ code: 9, message: 'x' }], 2, [], 'ok'],
    ['Retry -1 counts as none', -1, [{ code: 1, message: 'neg', times: 2 }], 1, ['neg'], 'fail'],
  ])('%s', async (_name, retry, scripts, requests, toasts, outcome) => {
    await srv.script(scripts.map((s) => ({ action: CONFIG, ...s })))
    const options = retry === undefined ? undefined : { Retry: retry }
    const result = await apiClient.get({ url: CONFIG }, options).then(
      (r) => ({ ok: r }),
      (e: unknown) => ({ err: e }),
    )
    expect('ok' in result ? 'ok' : 'fail').toBe(outcome)
    if ('ok' in result) expect(result.ok).toEqual({ IsChatDetailed: true })
    expect((await srv.log()).length).toBe(requests)
    expect(shown.toasts).toEqual(toasts)
  })

  it('a time-out fails the attempt and the next one is tried', async () => {
    await srv.script({ action: CONFIG, delayMs: 1500 })
    const t0 = Date.now()
    const r = await apiClient.get({ url: CONFIG }, { Timeout: 300, Retry: 1 })
    expect(r).toEqual({ IsChatDetailed: true })
    expect(Date.now() - t0).toBeLessThan(1400)
    expect((await srv.log()).length).toBe(2)
  })

  it('a time-out without retries rejects with the carrier error and shows the default text', async () => {
    await srv.script({ action: CONFIG, delayMs: 1500 })
    const err = await apiClient.get({ url: CONFIG }, { Timeout: 200 }).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(TransportError)
    expect((err as Error).message).toBe('request timed out after 200 ms')
    expect(shown.toasts).toEqual([NETWORK_ERROR_TEXT])
  })

  it('nothing listening: the sending failure shows the default text', async () => {
    await setServerHost('http://127.0.0.1:9')
    await expect(apiClient.get({ url: CONFIG })).rejects.toBeInstanceOf(TransportError)
    expect(shown.toasts).toEqual([NETWORK_ERROR_TEXT])
  })

  it('catalogue callers get their retries: GetRecordsByUserId 4, GetReplys 11, GetUserDetailsInfo 2', async () => {
    const cases: [string, () => Promise<unknown>, number][] = [
      ['CsImV2-ImCustomerMsg/GetRecordsByUserId', () => import('./api').then((m) => m.customerMsgApi.GetRecordsByUserId({ UserId: '1', Count: 100, NextId: '' })), 4],
      ['CsImV2-ImFastReply/GetReplys', () => import('./api').then((m) => m.fastReplyApi.GetReplys()), 11],
      ['CsImV2-ImCustomer/GetUserDetailsInfo', () => customerApi.GetUserDetailsInfo('1700000000001'), 2],
      ['CsImV2-ImUserInfo/GetAllUsers', () => import('./api').then((m) => m.userInfoApi.GetAllUsers()), 1],
    ]
    for (const [action, call, attempts] of cases) {
      await srv.clearLog()
      await srv.script({ action, code: 1, message: 'no', times: 20 })
      await expect(call()).rejects.toBeInstanceOf(ServerError)
      expect((await srv.log()).length, action).toBe(attempts)
      await srv.reset()
    }
  })
})

describe('dates', () => {
  const local = (y: number, mo: number, d: number, h: number, mi: number, s: number, ms = 0) =>
    new Date(y, mo - 1, d, h, mi, s, ms)

  it.each<[string, unknown]>([
    ['2024-05-06 07:08:09', local(2024, 5, 6, 7, 8, 9)],
    ['2024-05-06\t07:08:09', local(2024, 5, 6, 7, 8, 9)],
    ['2024-05-06T07:08:09', '2024-05-06T07:08:09'],
    ['2024-05-06T07:08:09.123', local(2024, 5, 6, 7, 8, 9, 123)],
    ['2024-05-06 07:08:09.12', local(2024, 5, 6, 7, 8, 9, 120)],
    ['2024-05-06T07:08:09.1234567', local(2024, 5, 6, 7, 8, 9, 123)],
    ['2024-05-06T07:08:09.1', '2024-05-06T07:08:09.1'],
    ['2024-05-06 07:08', '2024-05-06 07:08'],
    [' 2024-05-06 07:08:09', ' 2024-05-06 07:08:09'],
    ['2024-05-06 07:08:090', '2024-05-06 07:08:090'],
    ['2024-05-06T07:08:09.', '2024-05-06T07:08:09.'],
    ['2024-05-06T07:08:09.12', local(2024, 5, 6, 7, 8, 9, 120)],
    ['2024/05-06 07:08:09', '2024/05-06 07:08:09'],
    ['2024-05/06 07:08:09', '2024-05/06 07:08:09'],
    ['客户2024-05-06 07:08', '客户2024-05-06 07:08'],
    ['', ''],
    ['2024-05-06\n07:08:09', local(2024, 5, 6, 7, 8, 9)],
    ['2024-05-06\u300007:08:09', local(2024, 5, 6, 7, 8, 9)],
    ['2024-05-06x07:08:09', '2024-05-06x07:08:09'],
    ['2024-05-06\n07:08:09.123', '2024-05-06\n07:08:09.123'],
    ['2024-05-06x07:08:09.123', local(2024, 5, 6, 7, 8, 9, 123)],
    ['2024-05-06 07:08:09.12x', '2024-05-06 07:08:09.12x'],
    ['2024-05-06 07:08:09,123', '2024-05-06 07:08:09,123'],
    ['2024-05-06 07-08:09', '2024-05-06 07-08:09'],
    ['２024-05-06 07:08:09', '２024-05-06 07:08:09'],
    ['2024-05-06 07:08:09.00000000000000000000001', local(2024, 5, 6, 7, 8, 9)],
  ])('property text %j', (text, expected) => {
    expect(convertDates({ t: text }).t).toEqual(expected)
  })

  // A text of the host's reply in pieces is read piece by piece, as if whole.
  const fractions = (n: number) => '5'.repeat(n)
  it.each([
    ['a date with fractions to its end', ['2024-05-06 07:08:09.' + fractions(1 << 17), fractions(1 << 17), fractions(9)], local(2024, 5, 6, 7, 8, 9, 555)],
    ['a date with one letter in its last piece', ['2024-05-06 07:08:09.' + fractions(1 << 17), fractions(1 << 17) + 'x'], undefined],
    ['a text that is no date', ['请问 2024-05-06 07:08:09.12 '.repeat(5000), '5'.repeat(1 << 17)], undefined],
    ['a date whose first piece is short', ['2024-05-06 07:08:09.5', fractions(1 << 17)], local(2024, 5, 6, 7, 8, 9, 555)],
  ])('%s, in pieces', (_, pieces, expected) => {
    const undo = bridgeWithPieces(pieces)
    try {
      const text = pieces.join('')
      expect(convertDates({ t: text }).t).toEqual(expected ?? text)
    } finally {
      undo()
    }
  })

  it('converts inside objects and objects within arrays, not texts directly in an array', async () => {
    const result = {
      When: '2024-01-02 03:04:05',
      Nested: { At: '2024-01-02T03:04:05.500' },
      List: ['2024-01-02 03:04:05', { At: '2024-01-02 03:04:05' }],
      Num: 5,
      Null: null,
    }
    await srv.script({ action: CONFIG, body: JSON.stringify({ Code: 0, Result: result, Message: '' }) })
    const r = await apiClient.get<typeof result & { List: unknown[] }>({ url: CONFIG })
    expect(r.When).toEqual(local(2024, 1, 2, 3, 4, 5))
    expect(r.Nested.At).toEqual(local(2024, 1, 2, 3, 4, 5, 500))
    expect(r.List[0]).toBe('2024-01-02 03:04:05')
    expect(r.List[1]).toEqual({ At: local(2024, 1, 2, 3, 4, 5) })
    expect([r.Num, r.Null]).toEqual([5, null])
  })

  it.each<[string, unknown, boolean | undefined, unknown]>([
    ['a text Result stays text', '2024-01-02 03:04:05', undefined, '2024-01-02 03:04:05'],
    ['a top-level array converts its own texts', ['2024-01-02 03:04:05'], undefined, [local(2024, 1, 2, 3, 4, 5)]],
    ['FormatResponseDate false keeps texts', { T: '2024-01-02 03:04:05' }, false, { T: '2024-01-02 03:04:05' }],
  ])('%s', async (_n, result, format, expected) => {
    await srv.script({ action: CONFIG, body: JSON.stringify({ Code: 0, Result: result, Message: '' }) })
    expect(await apiClient.get({ url: CONFIG }, { FormatResponseDate: format })).toEqual(expected)
  })

  it('server session times arrive as dates', async () => {
    const r = await customerApi.GetSessions({ CursorId: '' })
    expect(r.Sessions[0].NewMessage?.SendTime).toBeInstanceOf(Date)
  })
})

describe('console log', () => {
  const calls = (fn: (...a: unknown[]) => void) => (fn as unknown as { mock: { calls: unknown[][] } }).mock.calls
  const logged = () => [...calls(console.log), ...calls(console.warn)].map((c) => JSON.stringify(c)).join('\n')

  it('writes nothing for answered calls, only for failed ones: address, method and answer, never a secret', async () => {
    const r = await authorizationApi.Login({
      Username: DEMO.username,
      Password: DEMO.password,
      DeviceType: 'csimapp',
      IsSaveLogin: false,
      IsForce: false,
    })
    await apiClient.get({ url: CONFIG })
    expect(logged()).toBe('')

    await srv.script({ action: CONFIG, status: 200, body: JSON.stringify({ Code: 7, Result: { Token: r.Token, Nick: '客服小美' }, Message: '维护中' }) })
    await apiClient.get({ url: CONFIG }, { ErrorMessageMode: 'none' }).catch(() => undefined)
    await srv.script({ action: CONFIG, status: 502, body: 'gateway down' })
    await apiClient.get({ url: CONFIG }, { ErrorMessageMode: 'none' }).catch(() => undefined)
    const text = logged()
    expect(text.split('\n')).toHaveLength(2)
    expect(text).toContain(`GET ${srv.url}/api/${CONFIG} -> 200`)
    expect(text).toContain(`GET ${srv.url}/api/${CONFIG} -> 502`)
    expect(text).toContain('gateway down')
    expect(text).toContain(`"Token":"${MASK}"`)
    expect(text).toContain('"Nick":"客服小美"')
    for (const secret of [r.Token, token, DEMO.password]) expect(text).not.toContain(secret)
    expect(r.Token).toMatch(/^[0-9a-f]{48}$/)
    expect(text).not.toMatch(/"Authorization"|Authorization:/)
  })

  it.each<[string, string]>([
    ['a message echoing the token', JSON.stringify({ Code: 1, Result: null, Message: 'bad token TOKEN' })],
    ['a nested password field', JSON.stringify({ Code: 1, Result: { User: { Password: 'pw-123', PassWord: 'x' } }, Message: '' })],
    ['a non-JSON failed body with the token', 'TOKEN rejected'],
  ])('masks %s', async (_n, body) => {
    await srv.script({ action: CONFIG, status: body.startsWith('{') ? 200 : 500, body: body.replace('TOKEN', token) })
    await apiClient.get({ url: CONFIG }, { ErrorMessageMode: 'none' }).catch(() => undefined)
    const text = logged()
    expect(text).not.toContain(token)
    expect(text).not.toContain('pw-123')
    expect(text).toContain(MASK)
  })
})

describe('catalogue against the stand-in server', () => {
  it('GetServerResult, CreateSession, GetRecordsByUserId and GetServiceVersionInfo answer their fields', async () => {
    const api = await import('./api')
    const ws = await api.customerApi.GetServerResult()
    expect(ws.ServerUrl).toBe(srv.url.replace('http://', 'ws://') + '/ws')
    const s = await api.customerApi.CreateSession(1700000000006)
    expect([s.User?.Nick, s.Robot?.RobotType]).toEqual(['赵磊', 2])
    const recs = await api.customerMsgApi.GetRecordsByUserId({ UserId: '1700000000001', Count: 100, NextId: '' })
    expect(recs.Results.map((m) => m.Message)[0]).toBe('你好，我的订单返利什么时候到账？')
    expect(recs.Results[0].SendDateTime).toBeInstanceOf(Date)
    const v = await api.updateApi.GetServiceVersionInfo()
    expect(v.Version).toMatch(/^\d+\.\d+\.\d+\.\d+$/)
    const menus = await api.fastReplyApi.GetReplys()
    expect(menus[0].Items[0].MenuId).toBe(menus[0].Id)
  })

  it('GetServerResult is quiet on failure; sign-in with a wrong password shows its dialog when asked', async () => {
    const api = await import('./api')
    await srv.script({ action: 'CsImV2-ImCustomer/GetServerResult', code: 1, message: '不可用' })
    await expect(api.customerApi.GetServerResult()).rejects.toBeInstanceOf(ServerError)
    expect(shown.toasts).toEqual([])
    const err = await api.authorizationApi
      .Login(
        { Username: DEMO.username, Password: 'wrong', DeviceType: 'csimapp', IsSaveLogin: false, IsForce: false },
        { ErrorMessageMode: 'modal' },
      )
      .catch((e: unknown) => e)
    expect((err as ServerError).serverMessage).toBe('账号或密码错误')
    expect(shown.dialogs.map((d) => d.content)).toEqual(['账号或密码错误'])
  })

  it('uploadFile posts one multipart part "file" with the file name', async () => {
    await srv.script({ action: 'Resources-Resources/Upload', body: JSON.stringify({ Code: 0, Result: 'ok', Message: '' }) })
    const r = await apiClient.uploadFile('Resources-Resources/Upload', { file: new Uint8Array([1, 2, 3]) })
    expect(r).toBe('ok')
    const [entry] = await srv.log()
    expect(entry.contentType).toMatch(/^multipart\/form-data; boundary=/)
    expect(entry.authorization).toBe(token)
  })
})

describe('shell HTTP service as the carrier', () => {
  it('inside the host the default carrier is the shell service, with the request as its arguments', async () => {
    const seen: Record<string, unknown>[] = []
    // The host's service answers {status, url, headers, body}; here a fetch does its work.
    const withShell = makePageHost({
      'shell:http|fetch': async (a) => {
        seen.push(a)
        const res = await fetch(a.url as string, {
          method: a.method as string,
          headers: a.headers as Record<string, string>,
          body: a.body as string | undefined,
        })
        return { status: res.status, url: res.url, headers: {}, body: await res.text() }
      },
      'plugin:app_runtime_store|get': () => srv.url,
    })
    vi.stubGlobal('window', { __shell: withShell.shell })
    setHttpTransport(defaultTransport)
    const r = await customerApi.GetSessions({ CursorId: '' }, { Timeout: 1234 })
    expect(r.Sessions.length).toBe(6)
    expect(seen).toEqual([
      {
        method: 'POST',
        url: `${srv.url}/api/CsImV2-ImCustomer/GetSessions`,
        headers: { Authorization: token, 'Content-Type': 'application/json' },
        body: '{"CursorId":""}',
        timeout: 1234,
        json: true,
      },
    ])
  })

  it.each<[string, unknown, string]>([
    ['a rejection text', 'error sending request: connection refused', 'error sending request: connection refused'],
    ['an Error', new Error('timed out'), 'timed out'],
  ])('a shell failure (%s) becomes the attempt failure with its text', async (_n, thrown, text) => {
    const t = shellTransport(() => Promise.reject(thrown))
    setHttpTransport(t)
    const err = await apiClient.get({ url: CONFIG }).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(TransportError)
    expect((err as Error).message).toBe(text)
    expect(shown.toasts).toEqual([NETWORK_ERROR_TEXT])
  })

  // The service hands a well-formed body over as its value: the client
  // takes it as it would have taken the body's text parsed.
  it.each<[string, number, unknown, unknown]>([
    ['a result', 200, { Code: 0, Result: { Id: '9007199254740993', Name: '孙悦' }, Message: '' }, { Id: '9007199254740993', Name: '孙悦' }],
    ['a failed Code', 200, { Code: 3, Result: null, Message: '账号或密码错误' }, new ServerError(3, '账号或密码错误')],
    ['a failed status', 502, { Code: 0, Result: 1, Message: '' }, new NetworkError(502)],
  ])('a body the service read as JSON (%s) is taken as it is', async (_n, status, value, expected) => {
    setHttpTransport(shellTransport(async (req) => ({ status, url: req.url, headers: {}, json: value })))
    const outcome = await apiClient.get({ url: CONFIG }, { ErrorMessageMode: 'none' }).catch((e: unknown) => e)
    expect(outcome).toEqual(expected)
    if (expected instanceof Error) expect(outcome).toBeInstanceOf(expected.constructor)
  })

  it('an upload by path goes as the form file without a bare multipart type', async () => {
    const seen: unknown[] = []
    setHttpTransport(
      shellTransport(async (req) => {
        seen.push(req)
        return { status: 200, url: req.url, headers: {}, body: '{"Code":0,"Result":1,"Message":""}' }
      }),
    )
    expect(await apiClient.uploadFile('A-B/Up', { filePath: '/tmp/x.png' })).toBe(1)
    expect(seen).toEqual([
      {
        method: 'POST',
        url: `${srv.url}/api/A-B/Up`,
        headers: { Authorization: token },
        timeout: 20000,
        json: true,
        form: { file: { path: '/tmp/x.png' } },
      },
    ])
  })
})
