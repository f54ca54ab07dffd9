// Typed access to the host bridge. The host installs `window.__shell` at
// document start in every window it opens; nothing else reaches the host.

/** An event as the host delivers it to a listener. */
export interface ShellEvent<T = unknown> {
  event: string
  payload: T
  /** Label of the window that raised the event, or null for the host itself. */
  windowLabel: string | null
}

export type ShellEventHandler<T = unknown> = (e: ShellEvent<T>) => void

export type UnlistenFn = () => void

/** What the host installs as `window.__shell`. */
export interface ShellBridge {
  /** Resolves with the command's reply; rejects with its error value (normally a text). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: ShellEventHandler): Promise<UnlistenFn>
  emit(event: string, payload?: unknown): Promise<void>
  /** Label of the window this page runs in; known once `ready` has settled. */
  readonly label: string
  /** Settles once the host's channel is up and the window's label known. */
  readonly ready: Promise<void>
  /** The pieces, in order, of a long text that a reply brought; null for any other text. */
  textPieces?(text: string): readonly string[] | null
}

declare global {
  interface Window {
    /** Absent only outside the host (a plain browser, unit tests). */
    __shell?: ShellBridge
  }
}

export const MISSING_BRIDGE = 'host bridge window.__shell is not installed'

function bridge(): ShellBridge {
  const shell = typeof window === 'undefined' ? undefined : window.__shell
  if (!shell) throw MISSING_BRIDGE
  return shell
}

/** Name of a plugin command: "plugin:" + plugin + "|" + command. */
export function pluginCommand(plugin: string, command: string): string {
  return `plugin:${plugin}|${command}`
}

/** Name of an operation of the shell's own services: "shell:" + service + "|" + operation. */
export function shellCommand(service: string, operation: string): string {
  return `shell:${service}|${operation}`
}

/**
 * Calls a host command. The promise rejects with exactly what the host
 * rejected with, so callers can show or compare the host's error text.
 */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  // Commands always take a JSON object of arguments; an argument-less call sends {}.
  return (await bridge().invoke(cmd, args ?? {})) as T
}

/** Listens for a host event; resolves with the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: ShellEventHandler<T>): Promise<UnlistenFn> {
  return bridge().listen(event, handler as ShellEventHandler)
}

/** Raises an event that every listening page (and the host) receives. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await bridge().emit(event, payload)
}

/** Resolves once the bridge is connected; before that the window's label is not known. */
export function shellReady(): Promise<void> {
  return bridge().ready
}

/** Label of the window this page runs in (after `shellReady`). */
export function windowLabel(): string {
  return bridge().label
}

