// What the API client writes to the console must never hold the agent's
// token or a password: keys that name one have their values masked, and the
// token itself is masked wherever else it shows up (an echoed header, say).

export const MASK = '***'

const SECRET_KEY = /token|password|passwd|pwd|secret/i

function maskText(text: string, secrets: string[]): string {
  let out = text
  for (const s of secrets) if (s) out = out.split(s).join(MASK)
  return out
}

/** A copy of `value` with secret-named keys and the given secret texts masked. */
export function maskSecrets(value: unknown, secrets: string[] = []): unknown {
  const live = secrets.filter((s) => typeof s === 'string' && s.length > 0)
  const walk = (v: unknown, depth: number): unknown => {
    if (typeof v === 'string') return maskText(v, live)
    if (v === null || typeof v !== 'object' || depth > 32) return v
    if (v instanceof Date) return v
    if (Array.isArray(v)) return v.map((x) => walk(x, depth + 1))
    const out: Record<string, unknown> = {}
    for (const [k, x] of Object.entries(v)) {
      out[k] = SECRET_KEY.test(k) && x !== null && x !== undefined && x !== '' ? MASK : walk(x, depth + 1)
    }
    return out
  }
  return walk(value, 0)
}

/** The address with secret-named query values and the secret texts masked. */
export function maskUrl(url: string, secrets: string[] = []): string {
  const q = url.indexOf('?')
  let out = url
  if (q >= 0) {
    const query = url
      .slice(q + 1)
      .split('&')
      .map((pair) => {
        const eq = pair.indexOf('=')
        const name = eq < 0 ? pair : pair.slice(0, eq)
        return eq >= 0 && SECRET_KEY.test(name) ? `${name}=${MASK}` : pair
      })
      .join('&')
    out = url.slice(0, q + 1) + query
  }
  return maskText(out, secrets.filter((s) => s))
}
