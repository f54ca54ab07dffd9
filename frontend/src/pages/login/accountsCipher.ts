// The encrypted form of "user.json": AES-256-CBC in OpenSSL's salted format,
// as Base64 text ("Salted__", an 8-byte random salt, then the ciphertext with
// PKCS#7 padding; key and IV from the passphrase and the salt by
// EVP_BytesToKey with MD5 and one round), as `openssl enc -aes-256-cbc -md md5`
// writes and reads it.
import { cbc } from '@noble/ciphers/aes.js'
import { md5 } from '@noble/hashes/legacy.js'

const MAGIC = new TextEncoder().encode('Salted__')
const SALT_BYTES = 8
const KEY_BYTES = 32
const IV_BYTES = 16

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

/** OpenSSL's EVP_BytesToKey with MD5 and one round: the key, then the IV. */
function keyAndIv(passphrase: string, salt: Uint8Array): { key: Uint8Array; iv: Uint8Array } {
  const pass = new TextEncoder().encode(passphrase)
  const out = new Uint8Array(KEY_BYTES + IV_BYTES)
  let block = new Uint8Array(0)
  for (let at = 0; at < out.length; at += block.length) {
    block = md5(concat(block, pass, salt))
    out.set(block.subarray(0, out.length - at), at)
  }
  return { key: out.subarray(0, KEY_BYTES), iv: out.subarray(KEY_BYTES) }
}

function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out
}

const toBase64 = (bytes: Uint8Array): string => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''))
const fromBase64 = (text: string): Uint8Array => Uint8Array.from(atob(text), (c) => c.charCodeAt(0))

/** Base64 text of the salted ciphertext; a fresh random salt on every call. */
export function encryptText(text: string, passphrase: string): string {
  const salt = crypto.getRandomValues(new Uint8Array(SALT_BYTES))
  const { key, iv } = keyAndIv(passphrase, salt)
  return toBase64(concat(MAGIC, salt, cbc(key, iv).encrypt(new TextEncoder().encode(text))))
}

/**
 * The plain text, or null when the text is not this form, the passphrase is
 * another one, or the result is not UTF-8.
 */
export function decryptText(base64: string, passphrase: string): string | null {
  try {
    const raw = fromBase64(base64.trim())
    if (raw.length < MAGIC.length + SALT_BYTES || MAGIC.some((b, i) => raw[i] !== b)) return null
    const salt = raw.subarray(MAGIC.length, MAGIC.length + SALT_BYTES)
    const { key, iv } = keyAndIv(passphrase, salt)
    const plain = cbc(key, iv).decrypt(raw.subarray(MAGIC.length + SALT_BYTES))
    const text = new TextDecoder('utf-8', { fatal: true }).decode(plain)
    // A wrong key almost always fails the padding check or UTF-8 decoding;
    // when it slips through it yields text that the caller's parse rejects.
    return text === '' ? null : text
  } catch {
    return null
  }
}
