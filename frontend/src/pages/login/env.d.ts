/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Passphrase of "user.json"; set in frontend/.env. */
  readonly VITE_ACCOUNTS_PASSPHRASE?: string
}
