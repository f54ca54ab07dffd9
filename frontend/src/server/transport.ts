import {
  fetchText as shellFetchText,
  type HttpRequest as ShellHttpRequest,
  type HttpResponse as ShellHttpResponse,
} from '@/shell/http'

// How API requests leave the page. The client only needs "send this request,
// give me status, headers and body text"; who carries it is injectable.
//
// In the host the shell's HTTP service carries it (in the host process, so
// the web view's cross-origin rules do not apply): `shellTransport` adapts
// that service and is the default there. In unit tests, and in a plain
// browser against a server that allows cross-origin calls, `fetchTransport`.

export interface MultipartFile {
  /** Part name; the API client always uses "file". */
  name: string
  filename: string
  /** A local path the carrier reads itself (only carriers in the host can). */
  path?: string
  bytes?: Uint8Array
}

export interface HttpRequest {
  method: 'GET' | 'POST'
  url: string
  headers: Record<string, string>
  /** JSON text of the body, when there is one. */
  body?: string
  /** A multipart form with one file part, instead of `body`. */
  multipart?: MultipartFile
  timeoutMs: number
}

export interface HttpResponse {
  status: number
  headers: Record<string, string>
  body: string
  /**
   * The body's value, when the carrier read it as JSON already (the shell's
   * service does for every well-formed body): the page then never holds a
   * body of megabytes as a text to parse.
   */
  json?: unknown
}

/** Resolves with any status; rejects only when no answer arrived (time-out included). */
export type HttpTransport = (req: HttpRequest) => Promise<HttpResponse>

export class TransportError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'TransportError'
  }
}

export const fetchTransport: HttpTransport = async (req) => {
  const controller = new AbortController()
  let timedOut = false
  const timer = setTimeout(() => {
    timedOut = true
    controller.abort()
  }, Math.max(0, req.timeoutMs))
  try {
    let body: BodyInit | undefined = req.body
    const headers = { ...req.headers }
    if (req.multipart) {
      const m = req.multipart
      if (!m.bytes) throw new TransportError('this transport cannot read local files: ' + m.filename)
      const form = new FormData()
      form.append(m.name, new Blob([m.bytes as BlobPart]), m.filename)
      body = form
      // The form sets its own boundary; a caller's bare type would lose it.
      for (const k of Object.keys(headers)) if (k.toLowerCase() === 'content-type') delete headers[k]
    }
    const res = await fetch(req.url, { method: req.method, headers, body, signal: controller.signal })
    const text = await res.text()
    const out: Record<string, string> = {}
    res.headers.forEach((v, k) => {
      out[k] = v
    })
    return { status: res.status, headers: out, body: text }
  } catch (e) {
    if (timedOut) throw new TransportError(`request timed out after ${req.timeoutMs} ms`)
    if (e instanceof TransportError) throw e
    throw new TransportError(e instanceof Error ? e.message : String(e))
  } finally {
    clearTimeout(timer)
  }
}

/** The shell HTTP service's request call, as `frontend/src/shell/http.ts` offers it. */
export type ShellHttpFetch = (request: ShellHttpRequest) => Promise<ShellHttpResponse>

/** Adapter hook: carries requests through the shell's HTTP service. */
export function shellTransport(shellFetch: ShellHttpFetch = shellFetchText): HttpTransport {
  return async (req) => {
    const headers = { ...req.headers }
    const out: ShellHttpRequest = { method: req.method, url: req.url, headers, timeout: req.timeoutMs, json: true }
    if (req.multipart) {
      const m = req.multipart
      out.form = { file: m.path !== undefined ? { path: m.path } : { bytes: m.bytes ?? new Uint8Array(), name: m.filename } }
      // The form writes its own type with the boundary.
      for (const k of Object.keys(headers)) if (k.toLowerCase() === 'content-type') delete headers[k]
    } else if (req.body !== undefined) {
      out.body = req.body
    }
    try {
      const res = await shellFetch(out)
      const answer: HttpResponse = { status: res.status, headers: res.headers ?? {}, body: res.body ?? '' }
      if ('json' in res) answer.json = res.json
      return answer
    } catch (e) {
      // The shell rejects with its error text; keep it as the failure's text.
      throw new TransportError(e instanceof Error ? e.message : String(e))
    }
  }
}

const viaShell = shellTransport()

/**
 * Inside the host the shell carries every request; outside it (a plain
 * browser) the web view's own fetch does.
 */
export const defaultTransport: HttpTransport = (req) =>
  typeof window !== 'undefined' && window.__shell ? viaShell(req) : fetchTransport(req)

let current: HttpTransport = defaultTransport

export function setHttpTransport(t: HttpTransport): void {
  current = t
}

export function httpTransport(): HttpTransport {
  return current
}
