// The host's HTTP client (shell:http): requests leave from the host process,
// so the web view's cross-origin rules do not apply. http and https only.
import { invoke, shellCommand } from './index'

/** The one "file" part of a multipart form: a local file, or bytes with a name. */
export type FormFile = { path: string; mime?: string } | { bytes: Uint8Array | number[]; name: string; mime?: string }

export interface HttpRequest {
  method?: string
  url: string
  headers?: Record<string, string>
  /** Sent as is; "Content-Type: application/json" unless a header says otherwise. */
  body?: string
  /** A multipart form with the single part "file". */
  form?: { file: FormFile }
  /** Milliseconds; none or 0 takes the host's 60 s; the host never waits more than 120 s. */
  timeout?: number
  /** The body will be read as JSON: one that is well-formed comes as `json`, not as `body`. */
  json?: boolean
}

export interface HttpResponse {
  status: number
  /** The address answered last (after redirects). */
  url: string
  /** Lower-case names; repeated headers joined with ", ". */
  headers: Record<string, string>
  /** Absent when the body came as `json`. */
  body?: string
  /** The body's value, when it was asked for as JSON and is well-formed. */
  json?: unknown
}

/** Resolves with any status; rejects with the host's text when nothing could be exchanged. */
export function fetchText(request: HttpRequest): Promise<HttpResponse> {
  const args: Record<string, unknown> = { method: request.method ?? 'GET', url: request.url }
  if (request.headers) args.headers = request.headers
  if (request.body !== undefined) args.body = request.body
  if (request.form) {
    const f = request.form.file
    args.form = { file: 'bytes' in f ? { ...f, bytes: Array.from(f.bytes) } : f }
  }
  if (request.timeout !== undefined) args.timeout = Math.max(0, Math.round(request.timeout))
  if (request.json) args.json = true
  return invoke<HttpResponse>(shellCommand('http', 'fetch'), args)
}
