// Saved accounts and the sign-in itself. The accounts live in "user.json" in
// the application data folder, one file for every agent of the computer,
// encrypted (accountsCipher); the sign-in result goes to the host's runtime
// store, where every page that boots later finds it.
import { computed, ref } from 'vue'
import { useRuntimeStore } from '@/bridges/runtimeStore'
import { authorizationApi } from '@/server/api'
import type { LoginResult } from '@/server/api/authorization'
import { showFailure, type ErrorMessageMode } from '@/server/http'
import { exists, mkdir, readTextFile, writeTextFile } from '@/shell/fs'
import { appDataDir } from '@/shell/path'
import { accountsPassphrase, decryptText, encryptText } from './accountsCipher'
import {
  distinctAddresses,
  parseAccountList,
  rememberAccount,
  sortNewestFirst,
  sortOldestFirst,
  type SavedAccount,
} from './savedAccountList'

export const ACCOUNTS_FILE = 'user.json'

// The agent's id names a folder: anything but a plain id could point elsewhere.
const PLAIN_ID = /^[A-Za-z0-9_-]+$/
export const UNUSABLE_USER_ID = '登录失败：服务器返回的账号编号无法使用，请联系管理员'

async function ensureFolder(path: string): Promise<void> {
  if (!(await exists(path))) await mkdir(path, { recursive: true })
}

async function accountsPath(): Promise<{ dir: string; file: string }> {
  const dir = await appDataDir()
  return { dir, file: dir + ACCOUNTS_FILE }
}

/** The list in "user.json", newest first; an absent or unreadable file gives an empty list. */
export async function loadAccounts(passphrase = accountsPassphrase()): Promise<SavedAccount[]> {
  const { dir, file } = await accountsPath()
  // Not waited for: reading does not need the folder to exist.
  ensureFolder(dir).catch((e) => console.warn('creating the application data folder failed:', e))
  let text: string | null = null
  try {
    if (await exists(file)) text = decryptText(await readTextFile(file), passphrase)
  } catch (e) {
    console.warn(`${ACCOUNTS_FILE} could not be read:`, e)
    text = null
  }
  return sortNewestFirst(parseAccountList(text))
}

/** Writes the list, oldest first, replacing the file (a fresh salt each time). */
export async function saveAccounts(list: SavedAccount[], passphrase = accountsPassphrase()): Promise<void> {
  const { dir, file } = await accountsPath()
  await ensureFolder(dir)
  sortOldestFirst(list)
  await writeTextFile(file, encryptText(JSON.stringify(list), passphrase))
}

/** Signs in; on success the runtime store holds the sign-in values and the agent's folder exists. */
export async function signIn(form: SavedAccount, mode: ErrorMessageMode): Promise<LoginResult> {
  // A failure has been shown by the API client in the given mode; it ends here.
  const result = await authorizationApi.Login(
    {
      Username: form.username,
      Password: form.password,
      DeviceType: 'csimapp',
      IsSaveLogin: form.isSavePassword,
      IsForce: false,
    },
    { ErrorMessageMode: mode },
  )
  const userId = String(result.UserId ?? '')
  if (!PLAIN_ID.test(userId)) {
    // Nothing is stored; the agent is told why the sign-in went no further.
    showFailure(mode, UNUSABLE_USER_ID)
    throw new Error(UNUSABLE_USER_ID)
  }
  const store = useRuntimeStore()
  // In this order: the sign-in result is in place before the id that tells a booting page someone signed in.
  await store.set('__currentLoginInfo', JSON.stringify(result))
  await store.set('__currentClientId', userId)
  await store.set('__currentLoginToken', String(result.Token ?? ''))
  await store.set('__currentLoginHost', form.serverAddress)
  await store.set('__currentServerHost', form.serverAddress)
  await ensureFolder((await appDataDir()) + userId)
  return result
}

export function useSavedAccounts() {
  const userInfos = ref<SavedAccount[]>([])
  const serverAddress = computed(() => distinctAddresses(userInfos.value))

  async function initialize(): Promise<void> {
    userInfos.value = await loadAccounts()
  }

  /** The most recently used account, if any. */
  function getLastLoginInfo(): SavedAccount | undefined {
    return userInfos.value[0]
  }

  async function saveUserInfo(): Promise<void> {
    await saveAccounts(userInfos.value)
  }

  async function add(account: SavedAccount): Promise<void> {
    userInfos.value = rememberAccount(userInfos.value, account, Date.now())
    await saveUserInfo()
  }

  return { userInfos, serverAddress, initialize, getLastLoginInfo, add, saveUserInfo, login: signIn }
}
