// The encrypted form of "user.json": AES-256-CBC in OpenSSL's salted format,
// as Base64 text ("Salted__", an 8-byte random salt, then the ciphertext with
// PKCS#7 padding; key and IV from the passphrase and the salt by
// EVP_BytesToKey with MD5 and one round). crypto-js writes and reads exactly
// this form when it is given a passphrase text rather than a key.
import AES from 'crypto-js/aes'
import Utf8 from 'crypto-js/enc-utf8'

/** Five lower-case letters, then four digits. */
export const PASSPHRASE_FORM = /^[a-z]{5}[0-9]{4}$/

/**
 * The passphrase this build was made with (frontend/.env). A malformed setting
 * fails here rather than writing a file that other builds could not read.
 */
export function accountsPassphrase(): string {
  const value = import.meta.env.VITE_ACCOUNTS_PASSPHRASE ?? ''
  if (!PASSPHRASE_FORM.test(value)) {
    throw new Error('VITE_ACCOUNTS_PASSPHRASE must be five lower-case letters followed by four digits')
  }
  return value
}

/** Base64 text of the salted ciphertext; a fresh random salt on every call. */
export function encryptText(text: string, passphrase: string): string {
  return AES.encrypt(text, passphrase).toString()
}

/**
 * The plain text, or null when the text is not this form, the passphrase is
 * another one, or the result is not UTF-8.
 */
export function decryptText(base64: string, passphrase: string): string | null {
  try {
    const text = AES.decrypt(base64.trim(), passphrase).toString(Utf8)
    // A wrong key almost always fails the padding check or UTF-8 decoding;
    // when it slips through it yields text that the caller's parse rejects.
    return text === '' ? null : text
  } catch {
    return null
  }
}
