import { serverHostNow } from './serverHost'

// Addresses the web view may load as they are: the shell's asset addresses
// for local files, and this machine's own servers. Anything else is a server
// file id, so a customer's text can never make the page fetch a foreign address.
function isLocalAddress(value: string): boolean {
  // A file id has no scheme; parsing it would cost every card of a conversation an exception.
  if (!value.includes(':')) return false
  let u: URL
  try {
    u = new URL(value)
  } catch {
    return false
  }
  if (u.protocol === 'asset:') return u.hostname === 'localhost'
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return false
  return u.hostname === 'asset.localhost' || u.hostname === 'localhost' || u.hostname === '127.0.0.1'
}

/** A loadable address for a stored file id (fetched without the token), or a local address unchanged. */
export function resourceUrl(fileId?: string | null): string {
  if (!fileId) return ''
  if (isLocalAddress(fileId)) return fileId
  return serverHostNow() + '/api/Resources-Resources/GetNoLogin?fileId=' + encodeURIComponent(fileId)
}
