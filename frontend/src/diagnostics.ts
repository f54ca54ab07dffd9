// A handle on the page's own services for the DevTools console: support
// sessions inspect a live page with it, and the end-to-end tests drive the
// pages' real code through it. It adds no power: any script of this origin
// can already call the host through window.__shell. A page loads it only when
// asked (main.ts).
import * as api from '@/server/api'
import { pageStorage } from './common/pageStorage'
import { serverHostNow } from './common/serverHost'
import { agentFolder } from './common/agentFolder'
import { textToHtml } from './common/textToHtml'
import { resourceUrl } from './common/resourceUrl'
import { useEmotePicker } from './common/emote/useEmotePicker'
import { globalEvent } from './common/hooks/useGlobalEvent'

const handle = {
  api,
  pageStorage,
  serverHostNow,
  agentFolder,
  textToHtml,
  resourceUrl,
  emotePicker: useEmotePicker(),
  globalEvent,
  conversation: () => import('@/conversation/diagnosticsHandle').then((m) => m.conversationHandle()),
  /** The main page's session store (Pinia's active instance). */
  sessionStore: () => import('@/conversation/sessionStore').then((m) => m.useSessionStore()),
  /** The page's WebSocket link (its state and emitters), once a page has one. */
  imLink: () => import('@/server/imLink').then((m) => m.useImLink()),
  globalConfig: () => import('./common/hooks/useGlobalConfig').then((m) => m.loadGlobalConfig().then(() => ({ ...m.globalConfig }))),
}

export type PagesHandle = typeof handle

declare global {
  interface Window {
    __pages?: PagesHandle
    /** Loads the handle and sets `__pages` (main.ts). */
    __loadPages?: () => Promise<PagesHandle>
  }
}

export function exposeDiagnostics(): PagesHandle {
  window.__pages = handle
  return handle
}
