// The program itself (shell:process).
import { invoke, shellCommand } from './index'

const op = (name: string) => shellCommand('process', name)

/** Ends the program with the code. */
export async function exit(code = 0): Promise<void> {
  await invoke(op('exit'), { code })
}

/** Starts the program again and ends this instance. */
export async function relaunch(): Promise<void> {
  await invoke(op('relaunch'))
}

export function getVersion(): Promise<string> {
  return invoke<string>(op('version'))
}

export function getName(): Promise<string> {
  return invoke<string>(op('name'))
}
