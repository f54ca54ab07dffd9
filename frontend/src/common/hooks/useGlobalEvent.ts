// The page-wide event bus. A listener for "*" receives every event with its name.
import mitt from 'mitt'

// Each event belongs to the module that raises it; payloads are theirs to type.
type PageEvents = Record<string | symbol, unknown>

export const globalEvent = mitt<PageEvents>()

export function useGlobalEvent() {
  return globalEvent
}
