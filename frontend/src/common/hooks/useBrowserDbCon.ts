// The page's one connection to the agent's browser database ("<id>_db").
import Dexie, { type Table } from 'dexie'
import { currentClientId } from '@/common/agentFolder'

export interface StarRow {
  Id: string
  IsStar: number
}

export interface LocalCommonRow {
  Key: string
  /** JSON text. */
  Data: string
}

export const BROWSER_DB_VERSION = 2

export class BrowserDb extends Dexie {
  star!: Table<StarRow, string>
  localCommon!: Table<LocalCommonRow, string>

  constructor(name: string) {
    super(name)
    this.version(BROWSER_DB_VERSION).stores({ star: 'Id', 'local-common': 'Key' })
    this.star = this.table('star')
    this.localCommon = this.table('local-common')
  }
}

export function browserDbName(clientId: string): string {
  return clientId + '_db'
}

let connection: BrowserDb | undefined

/** Opened on first use, once the agent's id is known; fails with "clientId is null" before. */
export function browserDb(): BrowserDb {
  const name = browserDbName(currentClientId())
  if (connection && connection.name !== name) {
    connection.close()
    connection = undefined
  }
  if (!connection) connection = new BrowserDb(name)
  return connection
}

export function useBrowserDbCon() {
  return { browserDb }
}
