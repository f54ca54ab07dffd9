// The saved-account list of the sign-in view: what "user.json" holds and the
// rules by which an account is remembered, ordered and offered.

export interface SavedAccount {
  /** Server base address as typed (the part before any "#"). */
  serverAddress: string
  username: string
  /** The password when isSavePassword is true, else "". */
  password: string
  isSavePassword: boolean
  /** Milliseconds since the epoch of the last successful sign-in. */
  lastLoginTime: number
}

/** The address as kept: only the part before the first "#". */
export function cutAtHash(address: string): string {
  const i = address.indexOf('#')
  return i < 0 ? address : address.slice(0, i)
}

// Array.prototype.sort is stable, so accounts with equal times keep their order.
export function sortNewestFirst(list: SavedAccount[]): SavedAccount[] {
  return list.sort((a, b) => b.lastLoginTime - a.lastLoginTime)
}

export function sortOldestFirst(list: SavedAccount[]): SavedAccount[] {
  return list.sort((a, b) => a.lastLoginTime - b.lastLoginTime)
}

/**
 * Remembers a signed-in account: without "remember password" its password is
 * dropped; it replaces the element of the same address and user name and goes
 * to the end of the list. The account given is not changed.
 */
export function rememberAccount(list: SavedAccount[], account: SavedAccount, now: number): SavedAccount[] {
  const kept: SavedAccount = {
    serverAddress: account.serverAddress,
    username: account.username,
    password: account.isSavePassword ? account.password : '',
    isSavePassword: account.isSavePassword,
    lastLoginTime: now,
  }
  const rest = list.filter((a) => !(a.serverAddress === kept.serverAddress && a.username === kept.username))
  rest.push(kept)
  return rest
}

/** The distinct addresses in list order, the first occurrence kept. */
export function distinctAddresses(list: readonly SavedAccount[]): string[] {
  return [...new Set(list.map((a) => a.serverAddress))]
}

/** The user names saved with the address, in list order. */
export function namesFor(list: readonly SavedAccount[], address: string): string[] {
  return [...new Set(list.filter((a) => a.serverAddress === address).map((a) => a.username))]
}

export function findAccount(list: readonly SavedAccount[], address: string, username: string): SavedAccount | undefined {
  return list.find((a) => a.serverAddress === address && a.username === username)
}

function asAccount(v: unknown): SavedAccount | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null
  const o = v as Record<string, unknown>
  if (typeof o.serverAddress !== 'string' || typeof o.username !== 'string') return null
  const isSavePassword = o.isSavePassword === true
  return {
    serverAddress: o.serverAddress,
    username: o.username,
    password: isSavePassword && typeof o.password === 'string' ? o.password : '',
    isSavePassword,
    lastLoginTime: typeof o.lastLoginTime === 'number' && Number.isFinite(o.lastLoginTime) ? o.lastLoginTime : 0,
  }
}

/**
 * The list from the decrypted JSON text of "user.json"; anything that is not a
 * JSON list gives an empty one, and elements without an address and a user
 * name are left out.
 */
export function parseAccountList(text: string | null): SavedAccount[] {
  if (text === null) return []
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return []
  }
  if (!Array.isArray(parsed)) return []
  return parsed.map(asAccount).filter((a): a is SavedAccount => a !== null)
}
