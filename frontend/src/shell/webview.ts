// What the web view may fetch (shell:webview). The host refuses every request
// to this machine and its network except the App URL's own files and the
// origins handed over here: those of the signed-in server and its WebSocket.
import { invoke, shellCommand } from './index'

/** Replaces the server addresses whose origins the web view may reach locally. */
export async function setServerOrigins(addresses: string[]): Promise<void> {
  await invoke(shellCommand('webview', 'set_server_origins'), { addresses })
}
