// Thin callers for actions the pages do not use; they take the body (POST) or
// the query value (appended as given, without encoding) and the options.
import { apiClient, type RequestOptions } from '../http'

export function getAction<T = unknown>(path: string) {
  return (options?: RequestOptions) => apiClient.get<T>({ url: path }, options)
}

export function getWithQuery<T = unknown>(pathWithQuery: string) {
  return (value: string | number, options?: RequestOptions) =>
    apiClient.get<T>({ url: `${pathWithQuery}${value}` }, options)
}

export function postAction<T = unknown, B = Record<string, unknown>>(path: string) {
  return (params: B, options?: RequestOptions) => apiClient.post<T>({ url: path, params }, options)
}

export function postWithQuery<T = unknown, B = Record<string, unknown>>(pathWithQuery: string) {
  return (value: string | number, params: B, options?: RequestOptions) =>
    apiClient.post<T>({ url: `${pathWithQuery}${value}`, params }, options)
}

/** Options an action's one caller always wants, under the caller's own. */
export function withActionDefaults(base: RequestOptions, options?: RequestOptions): RequestOptions {
  const out: RequestOptions = { ...base }
  if (options) {
    for (const key of Object.keys(options) as (keyof RequestOptions)[]) {
      if (options[key] !== undefined) (out as Record<string, unknown>)[key] = options[key]
    }
  }
  return out
}
