// Folders and path building from the host (shell:path).
import { invoke, shellCommand } from './index'

const op = (name: string) => shellCommand('path', name)

/** The application's data folder, always ending with the platform's separator. */
export function appDataDir(): Promise<string> {
  return invoke<string>(op('app_data_dir'))
}

export function desktopDir(): Promise<string> {
  return invoke<string>(op('desktop_dir'))
}

/** The platform's path separator ("/" here, "\\" on Windows). */
export function sep(): Promise<string> {
  return invoke<string>(op('sep'))
}

/** Joins the parts with the platform's separator and normalises the result. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>(op('join'), { paths })
}
