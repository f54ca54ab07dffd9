// How API requests leave the page. The client only needs "send this request,
// give me status, headers and body text"; who carries it is injectable.
//
// In the host the shell's HTTP service carries it (in the host process, so
// the web view's cross-origin rules do not apply): `shellTransport` adapts
// that service. In unit tests, and in a plain browser against a server that
// allows cross-origin calls, `fetchTransport` does.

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

/**
 * The shape of the shell HTTP service's request call that `shellTransport`
 * needs: one request in, status, headers and body text out.
 */
export type ShellHttpFetch = (req: HttpRequest) => Promise<HttpResponse>

/** Adapter hook for the shell's HTTP service. */
export function shellTransport(shellFetch: ShellHttpFetch): HttpTransport {
  return async (req) => {
    try {
      return await shellFetch(req)
    } catch (e) {
      // The shell rejects with its error text; keep it as the failure's text.
      throw new TransportError(e instanceof Error ? e.message : String(e))
    }
  }
}

let current: HttpTransport = fetchTransport

export function setHttpTransport(t: HttpTransport): void {
  current = t
}

export function httpTransport(): HttpTransport {
  return current
}
