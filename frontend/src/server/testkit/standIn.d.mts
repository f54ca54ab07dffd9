export interface StandInScript {
  action: string
  times?: number
  code?: number
  message?: string
  status?: number
  body?: string
  delayMs?: number
}

export interface StandInLogEntry {
  time: number
  method: string
  path: string
  action: string
  query: Record<string, string>
  authorization: string
  contentType: string
  body: string
  scripted: StandInScript | null
}

export interface StandIn {
  url: string
  script(s: StandInScript | StandInScript[]): Promise<unknown>
  log(): Promise<StandInLogEntry[]>
  clearLog(): Promise<unknown>
  reset(): Promise<unknown>
  stop(): Promise<void>
}

export function startStandIn(): Promise<StandIn>
