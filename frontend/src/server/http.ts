// The one client for the customer-service server's HTTP API: builds the
// address, adds the agent's token, unwraps the {Code, Result, Message}
// envelope, turns date texts into dates, retries, and shows what failed.
import { loadServerHost } from '@/common/serverHost'
import { getToken } from '@/common/pageStorage'
import { convertDates } from './dates'
import { maskSecrets, maskUrl } from './logMask'
import { notifier } from '@/common/notifier'
import { httpTransport, TransportError, type HttpRequest, type MultipartFile } from './transport'

export type ErrorMessageMode = 'message' | 'modal' | 'none'

export interface RequestOptions {
  /** Time-out of each attempt, in milliseconds. */
  Timeout?: number
  ErrorMessageMode?: ErrorMessageMode
  FormatResponseDate?: boolean
  /** Further attempts after a failed one. */
  Retry?: number
}

export const DEFAULT_REQUEST_OPTIONS: Readonly<Required<RequestOptions>> = Object.freeze({
  Timeout: 20000,
  ErrorMessageMode: 'message',
  FormatResponseDate: true,
  Retry: 0,
})

export interface ApiRequest {
  /** Service path, with its query where the action takes one. */
  url: string
  /** Sent as the JSON body. */
  params?: unknown
}

export interface Envelope<T = unknown> {
  Code: number
  Result: T
  Message: string
}

/** Shown for failed statuses and whenever the server gave no reason. */
export const NETWORK_ERROR_TEXT = '网络请求超时，请稍后再试！'

/** The answer's status was not 2xx. */
export class NetworkError extends Error {
  readonly status: number
  constructor(status: number) {
    super(NETWORK_ERROR_TEXT)
    this.name = 'NetworkError'
    this.status = status
  }
}

/** The server answered with a Code other than 0 (or none at all). */
export class ServerError extends Error {
  readonly code: number | undefined
  readonly serverMessage: string
  constructor(code: number | undefined, message: string) {
    super(message || NETWORK_ERROR_TEXT)
    this.name = 'ServerError'
    this.code = code
    this.serverMessage = message
  }
}

/** Upload descriptor: a local path read by the carrier, or the bytes themselves. */
export type UploadSource =
  | { filePath: string; filename?: string }
  | { file: Blob | Uint8Array; filename?: string }

export function mergeOptions(options?: RequestOptions): Required<RequestOptions> {
  const merged: Required<RequestOptions> = { ...DEFAULT_REQUEST_OPTIONS }
  if (options) {
    for (const key of Object.keys(options) as (keyof RequestOptions)[]) {
      // Only keys the caller actually gave replace a default.
      if (options[key] !== undefined) (merged as Record<string, unknown>)[key] = options[key]
    }
  }
  return merged
}

/** Full address of a service path: base, one "/", "api", one "/", path. */
export async function buildApiUrl(path: string): Promise<string> {
  const base = await loadServerHost()
  const rest = path.startsWith('/') ? path.slice(1) : path
  return base.endsWith('/') ? `${base}api/${rest}` : `${base}/api/${rest}`
}

function parseBody(status: number, text: string): unknown {
  const ok = status >= 200 && status < 300
  if (text === '') return ok ? {} : text
  try {
    return JSON.parse(text)
  } catch (e) {
    // Only a successful answer must be JSON; a failed one is reported by status.
    if (ok) throw e
    return text
  }
}

// Only failed answers are written to the console: the poll alone would
// write one line every 5 s, each holding its answer for as long as the
// console keeps it.
function logFailure(method: string, url: string, status: number, body: unknown, token: string | undefined): void {
  const secrets = token ? [token] : []
  console.warn(`[api] ${method} ${maskUrl(url, secrets)} -> ${status}`, maskSecrets(body, secrets))
}

/** Shows a failure the way the API client shows its own, in the given mode. */
export function showFailure(mode: ErrorMessageMode, text: string): void {
  const n = notifier()
  if (mode === 'message') n.error(text)
  else if (mode === 'modal')
    n.dialogError({ title: '提示', content: text, positiveText: '确定', closable: false, width: 350 })
}

async function toMultipart(upload: UploadSource): Promise<MultipartFile> {
  const filename = upload.filename ?? 'img.png'
  if ('filePath' in upload) return { name: 'file', filename, path: upload.filePath }
  const bytes = upload.file instanceof Uint8Array ? upload.file : new Uint8Array(await upload.file.arrayBuffer())
  return { name: 'file', filename, bytes }
}

// A carrier that never settles must not hold the call past its time-out; the
// carrier's own time-out normally fires first.
const GUARD_GRACE_MS = 1000

function withGuard<T>(p: Promise<T>, timeoutMs: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new TransportError(`request timed out after ${timeoutMs} ms`)),
      Math.max(0, timeoutMs) + GUARD_GRACE_MS,
    )
    p.then(
      (v) => {
        clearTimeout(timer)
        resolve(v)
      },
      (e) => {
        clearTimeout(timer)
        reject(e)
      },
    )
  })
}

async function attempt(
  method: 'GET' | 'POST',
  request: ApiRequest,
  opts: Required<RequestOptions>,
  upload: UploadSource | undefined,
): Promise<unknown> {
  const url = await buildApiUrl(request.url)
  const token = getToken()
  const headers: Record<string, string> = {}
  if (token) headers.Authorization = token
  const req: HttpRequest = { method, url, headers, timeoutMs: opts.Timeout }
  if (upload) {
    req.multipart = await toMultipart(upload)
    headers['Content-Type'] = 'filePath' in upload ? 'multipart/form-data' : 'multipart/form-data;charset=UTF-8'
  } else if (request.params !== undefined) {
    req.body = JSON.stringify(request.params)
    headers['Content-Type'] = 'application/json'
  }

  const res = await withGuard(httpTransport()(req), opts.Timeout)
  let parsed: unknown
  try {
    parsed = 'json' in res ? res.json : parseBody(res.status, res.body)
  } catch (e) {
    logFailure(method, url, res.status, res.body, token)
    throw e
  }
  if (res.status < 200 || res.status >= 300) {
    logFailure(method, url, res.status, parsed, token)
    throw new NetworkError(res.status)
  }

  const env = (parsed ?? {}) as Partial<Envelope>
  if (env !== null && typeof env === 'object' && env.Code === 0) {
    const result = env.Result
    if (opts.FormatResponseDate && result !== null && typeof result === 'object') convertDates(result)
    return result
  }
  logFailure(method, url, res.status, parsed, token)
  const code = env !== null && typeof env === 'object' && typeof env.Code === 'number' ? env.Code : undefined
  const message = env !== null && typeof env === 'object' && typeof env.Message === 'string' ? env.Message : ''
  throw new ServerError(code, message)
}

export async function sendApiRequest<T = unknown>(
  method: 'GET' | 'POST',
  request: ApiRequest,
  options?: RequestOptions,
  upload?: UploadSource,
): Promise<T> {
  const opts = mergeOptions(options)
  const attempts = opts.Retry > 0 ? Math.floor(opts.Retry) + 1 : 1
  let lastFailure: unknown
  let lastServerMessage = ''
  for (let i = 0; i < attempts; i++) {
    try {
      return (await attempt(method, request, opts, upload)) as T
    } catch (e) {
      lastFailure = e
      if (e instanceof ServerError) lastServerMessage = e.serverMessage
    }
  }
  showFailure(opts.ErrorMessageMode, failureText(lastFailure, lastServerMessage))
  throw lastFailure
}

/**
 * The text a call shows for its last failure, given the last server message
 * among its attempts (for one attempt: that failure's own). A caller that
 * sent a call with "none" shows it through this when it reads the outcome.
 */
export function failureText(
  lastFailure: unknown,
  lastServerMessage = lastFailure instanceof ServerError ? lastFailure.serverMessage : '',
): string {
  return lastFailure instanceof NetworkError ? NETWORK_ERROR_TEXT : lastServerMessage || NETWORK_ERROR_TEXT
}

export const apiClient = {
  get<T = unknown>(request: ApiRequest, options?: RequestOptions): Promise<T> {
    return sendApiRequest<T>('GET', request, options)
  },
  post<T = unknown>(request: ApiRequest, options?: RequestOptions): Promise<T> {
    return sendApiRequest<T>('POST', request, options)
  },
  /** POST of a multipart form whose single part "file" holds the upload. */
  uploadFile<T = unknown>(url: string, upload: UploadSource, request?: Partial<ApiRequest>): Promise<T> {
    return sendApiRequest<T>('POST', { url: request?.url ?? url, params: request?.params }, undefined, upload)
  },
}
