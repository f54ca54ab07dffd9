// The page's WebSocket link is made by the first view that uses it (imLink.ts,
// with the Protocol Buffers run time). Code that only listens to the link
// waits here for it, so that listening never loads the link into a page that
// has none (the sign-in page).
import type { ImLink } from './imLink'

let made: ImLink | undefined
const waiting: ((link: ImLink) => void)[] = []

/** Calls `fn` with the page's link once it exists (at once when it does). */
export function whenPageLink(fn: (link: ImLink) => void): void {
  if (made) fn(made)
  else waiting.push(fn)
}

/** Called by imLink.ts as it makes the page's link. */
export function pageLinkMade(link: ImLink): void {
  made = link
  for (const fn of waiting.splice(0)) fn(link)
}
