// The main window's first request of the server's session list, sent as soon
// as its page has booted signed in: the server answers and the host fetches
// while the main view's code still loads and mounts. The session store takes
// it as the first request of its start-up pull (and of the first poll).
import { customerApi, type GetSessionsAnswer } from '@/server/api/customer'
import { POLL_OPTIONS, type GetSessions } from './usePullUserSession'

let sent: Promise<GetSessionsAnswer> | undefined
let taken = false

/** Sends the request, unless the store has taken its first one already. */
export function sendEarlyPull(getSessions: GetSessions = customerApi.GetSessions): void {
  if (taken || sent) return
  sent = getSessions({ CursorId: '' }, POLL_OPTIONS)
  // A window whose store never starts leaves it unread; the store reports its failure.
  sent.catch(() => {})
}

/** The early request, if one went out; from this call on none is sent. */
export function takeEarlyPull(): Promise<GetSessionsAnswer> | undefined {
  taken = true
  const p = sent
  sent = undefined
  return p
}
