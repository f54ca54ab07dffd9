// The HTTP API: "/api/" + service-controller + "/" + action, JSON bodies, every
// answer the envelope {Code, Result, Message}. Scripted answers and the
// request log come from control.mjs; the data from data.mjs.
import { createUploads } from './upload.mjs'
import { dateText, idSeed, idText } from './data.mjs'
import { takeSessionsPage } from './sessionControls.mjs'
import { accountActions } from './account.mjs'
import { recordActions } from './records.mjs'
import { fastReplyActions } from './fastReplies.mjs'

const MAX_BODY = 8 * 1024 * 1024
// A test control may seed a customer text of 16 MB (up to 48 MB as UTF-8 in JSON).
export const CONTROL_MAX_BODY = 64 * 1024 * 1024

// Actions reachable without a sign-in token.
// The sign-in view asks for the backend version before anyone has signed in.
const OPEN_ACTIONS = new Set([
  'UserAuthorization-User/Login',
  'Resources-Resources/GetNoLogin',
  'ApplicationUpdate-Update/GetServiceVersionInfo',
])

class ApiFailure extends Error {
  constructor(code, message) {
    super(message)
    this.code = code
  }
}

function fail(message, code = 1) {
  throw new ApiFailure(code, message)
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Length': Buffer.byteLength(body), ...headers })
  res.end(body)
}

function sendEnvelope(res, code, result, message, status = 200) {
  const body = JSON.stringify({ Code: code, Result: result ?? null, Message: message ?? '' })
  send(res, status, body, { 'Content-Type': 'application/json; charset=utf-8' })
}

function readBody(req, max = MAX_BODY) {
  return new Promise((resolve, reject) => {
    const chunks = []
    let size = 0
    req.on('data', (c) => {
      size += c.length
      if (size > max) {
        reject(new ApiFailure(413, 'request body too large'))
        req.destroy()
        return
      }
      chunks.push(c)
    })
    req.on('end', () => resolve(Buffer.concat(chunks)))
    req.on('error', reject)
  })
}

function jsonBody(ctx) {
  if (ctx.body.length === 0) return {}
  try {
    const v = JSON.parse(ctx.body.toString('utf8'))
    if (v === null || typeof v !== 'object' || Array.isArray(v)) fail('请求参数必须是 JSON 对象')
    return v
  } catch (e) {
    if (e instanceof ApiFailure) throw e
    fail('请求参数不是合法的 JSON')
  }
}

function customerIdOf(ctx, text) {
  const id = idText(text)
  if (!id) fail('userId 无效')
  if (!ctx.store.customers.has(id)) fail('用户不存在')
  return id
}

// Action handlers: (ctx) -> Result, or throw ApiFailure for Code-not-0.
const ACTIONS = {
  'POST UserAuthorization-User/Login'(ctx) {
    const b = jsonBody(ctx)
    if (typeof b.Username !== 'string' || typeof b.Password !== 'string') fail('请输入账号和密码')
    const signed = ctx.store.signIn(b.Username, b.Password)
    if (!signed) fail('账号或密码错误')
    const { agent, token } = signed
    return {
      UserId: agent.Id,
      UserName: agent.UserName,
      Nick: agent.Nick,
      Avatar: agent.Avatar,
      Token: token,
      DeviceType: b.DeviceType ?? '',
      IsSaveLogin: b.IsSaveLogin === true,
      LoginTime: dateText(Date.now()),
    }
  },
  'GET CsImV2-ImCustomer/GetServerResult'(ctx) {
    // The WebSocket half listens on the same port under "/ws".
    return { ServerUrl: `ws://${ctx.req.headers.host}/ws` }
  },
  'POST CsImV2-ImCustomer/GetSessions'(ctx) {
    const b = jsonBody(ctx)
    if (b.CursorId !== undefined && typeof b.CursorId !== 'string') fail('CursorId 必须是文本')
    return takeSessionsPage(ctx.store) ?? ctx.store.sessionsSince(b.CursorId ?? '')
  },
  'GET CsImV2-ImCustomer/CreateSession'(ctx) {
    const id = customerIdOf(ctx, ctx.query.get('userId'))
    return ctx.store.createSession(id, ctx.agent.Id)
  },
  'GET CsImV2-ImCustomer/GetUserDetailsInfo'(ctx) {
    const id = customerIdOf(ctx, ctx.query.get('userId'))
    const n = idSeed(id) % 100
    return {
      UserId: id,
      CurPoint: 1200 + n * 37,
      CurrentAuditPoint: n * 10,
      TotalTiXianCount: n % 4,
      TotalTiXianPoint: (n % 4) * 500,
      ValidInviteCount: n % 3,
      OrderCount: 5 + n,
      Group: { GroupName: n % 2 ? '普通会员' : '高级会员' },
      FatherUser: { Nick: '推荐人小王', UserName: 'xiaowang_ref' },
    }
  },
  'GET CsImV2-ImSystemConfig/GetConfig'(ctx) {
    return { ...ctx.store.config }
  },
  'GET CsImV2-ImUserInfo/GetAllUsers'(ctx) {
    return ctx.store.agents.map((a) => ({ Id: a.Id, Avatar: a.Avatar, Nick: a.Nick }))
  },
  'GET CsImV2-ImFastReply/GetReplys'(ctx) {
    return structuredClone(ctx.store.menus)
  },
  'POST CsImV2-ImCustomerMsg/GetRecordsByUserId'(ctx) {
    const b = jsonBody(ctx)
    const id = customerIdOf(ctx, b.UserId === undefined ? '' : String(b.UserId))
    const count = Number.isInteger(b.Count) && b.Count > 0 ? Math.min(b.Count, 500) : 100
    let list = ctx.store.messages.get(id) ?? []
    // NextId pages backwards: records older than the one named.
    if (b.NextId) {
      const at = list.findIndex((m) => m.Id === String(b.NextId))
      list = at < 0 ? [] : list.slice(0, at)
    }
    const page = list.slice(-count)
    return {
      Results: structuredClone(page),
      NextId: page.length === count && list.length > count ? page[0].Id : '',
    }
  },
  'GET ApplicationUpdate-Update/GetServiceVersionInfo'(ctx) {
    return { Version: ctx.store.serviceVersion }
  },
  'POST Resources-Resources/ChunksUpload'(ctx) {
    try {
      return ctx.uploads.receivePart(ctx.query.get('id') ?? '', ctx.body, ctx.req.headers['content-type'])
    } catch (e) {
      fail(e.message)
    }
  },
  ...accountActions({ jsonBody, fail, customerIdOf }),
  ...recordActions({ jsonBody, fail, customerIdOf }),
  ...fastReplyActions({ jsonBody, fail }),
}

/**
 * The request handler of the HTTP API. `state()` answers the current
 * {store, control}, so a reset swaps the data without a new server.
 */
export function createHttpApi(state) {
  let uploads = null
  let uploadsFor = null

  function uploadsOf(store) {
    if (uploadsFor !== store) {
      uploads = createUploads(store.files)
      uploadsFor = store
    }
    return uploads
  }

  async function serveFile(ctx, res) {
    const file = ctx.store.files.get(ctx.query.get('fileId') ?? '')
    if (!file) return send(res, 404, 'file not found', { 'Content-Type': 'text/plain; charset=utf-8' })
    send(res, 200, file.bytes, {
      'Content-Type': file.contentType,
      'Cache-Control': 'no-cache',
    })
  }

  return async function handleApi(req, res, url, body) {
    const { store, control, push } = state()
    const path = url.pathname.replace(/^\/api\//, '')
    // Action names match letter for letter, as the real router's do.
    const action = path
    const token = req.headers.authorization ?? ''
    const logEntry = {
      time: Date.now(),
      method: req.method,
      path: url.pathname,
      action: path,
      query: Object.fromEntries(url.searchParams),
      authorization: token,
      contentType: req.headers['content-type'] ?? '',
      body: /^multipart\//i.test(req.headers['content-type'] ?? '')
        ? `<multipart ${body.length} bytes>`
        : body.toString('utf8'),
      scripted: null,
    }
    control.record(logEntry)

    const script = control.takeScript(path)
    if (script) {
      logEntry.scripted = script
      if (script.delayMs) await new Promise((r) => setTimeout(r, script.delayMs))
      if (script.status !== undefined || script.body !== undefined) {
        const status = script.status ?? 200
        const raw =
          script.body ??
          JSON.stringify({ Code: script.code ?? 0, Result: null, Message: script.message ?? '' })
        return send(res, status, raw, { 'Content-Type': 'application/json; charset=utf-8' })
      }
      if (script.code !== undefined && script.code !== 0)
        return sendEnvelope(res, script.code, null, script.message ?? '')
      // A delay alone: go on with the normal answer.
    }

    await control.passHold(path)
    const ctx = { req, url, query: url.searchParams, body, store, uploads: uploadsOf(store), agent: null, push }

    if (action === 'Resources-Resources/GetNoLogin' && req.method === 'GET') return serveFile(ctx, res)

    const handler = ACTIONS[`${req.method} ${action}`]
    if (!handler) {
      const known = Object.keys(ACTIONS).some((k) => k.endsWith(` ${action}`))
      if (known) return sendEnvelope(res, 405, null, `不支持的请求方法 ${req.method}`, 405)
      return sendEnvelope(res, 404, null, `接口不存在：${path}`, 404)
    }
    if (!OPEN_ACTIONS.has(action)) {
      ctx.agent = store.agentByToken(token)
      if (!ctx.agent) return sendEnvelope(res, 401, null, '登录已失效，请重新登录')
    }
    try {
      const result = await handler(ctx)
      return sendEnvelope(res, 0, result, '')
    } catch (e) {
      if (e instanceof ApiFailure) return sendEnvelope(res, e.code, null, e.message)
      console.error('stand-in server: action failed:', e)
      return sendEnvelope(res, 500, null, '服务器内部错误', 500)
    }
  }
}

export { readBody, send, sendEnvelope }
