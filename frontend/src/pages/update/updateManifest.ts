// What the update dialog shows: the shell's check, and with an update the
// server's backend version and the notes without their backend tag.
import { updateApi } from '@/server/api/update'
import { checkUpdate } from '@/shell/updater'
import { releaseDate, splitBackendTag } from './updateInfo'

export interface UpdateInfo {
  isUpdate: boolean
  /** The release notes without the backend tag. */
  body: string
  version: string
  date: Date
  /** The server's backend version ("" when there is no update). */
  serviceVersion: string
  /** The backend version the update needs to be exceeded, or "". */
  requiredServiceVersion: string
}

/** Rejects when the shell's check or the backend-version request fails. */
export async function getUpdateManifest(): Promise<UpdateInfo> {
  const found = await checkUpdate()
  if (!found.available)
    return { isUpdate: false, body: '', version: '', date: new Date(), serviceVersion: '', requiredServiceVersion: '' }
  // The dialog shows this failure itself.
  const backend = await updateApi.GetServiceVersionInfo({ ErrorMessageMode: 'none' })
  const { body, required } = splitBackendTag(found.body)
  return {
    isUpdate: true,
    body,
    version: found.version,
    date: releaseDate(found.date),
    serviceVersion: backend?.Version ?? '',
    requiredServiceVersion: required,
  }
}
