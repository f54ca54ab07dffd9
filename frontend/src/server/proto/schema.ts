// The WebSocket payload messages, read from im.proto when the page loads.
// The pages cannot read files, so the .proto text is bundled with them.
//
// 64-bit fields decode as Long values (exact; their text form is the decimal
// digits) and encode from a Long, a decimal text or a safe number.
import * as protobuf from 'protobufjs'
import Long from 'long'
import source from './im.proto?raw'

// Live messages carry several 64-bit ids each, and every reader wants their
// digits: the library's own conversion divides step by step, a cost that a
// flood of messages feels. A value a double holds exactly (every id and time
// the server sends) is written by the number's own conversion instead.
const SAFE_HIGH = 0x200000 // 2^53 / 2^32

export class DecodedLong extends Long {
  override toString(radix?: number): string {
    const high = this.unsigned ? this.high >>> 0 : this.high
    if ((radix === undefined || radix === 10) && high >= -SAFE_HIGH && high < SAFE_HIGH) return String(this.toNumber())
    return super.toString(radix)
  }
}

// Decoded 64-bit values are made with this constructor.
protobuf.util.Long = DecodedLong
protobuf.configure()

export { Long }

// Resolving fixes each field's encoding (packed lists among them) before first use.
const root = protobuf.parse(source, { keepCase: true }).root.resolveAll()

export type Int64 = Long
/** What a 64-bit field accepts when sent: digits as text keep every bit. */
export type Int64Like = Long | string | number

const types = new Map<string, protobuf.Type>()

export function messageType(name: string): protobuf.Type {
  let type = types.get(name)
  if (!type) {
    type = root.lookupType(name)
    types.set(name, type)
  }
  return type
}

function isDefault(field: protobuf.Field, value: unknown): boolean {
  if (value === null || value === undefined) return true
  if (field.repeated) return Array.isArray(value) && value.length === 0
  if (field.resolvedType instanceof protobuf.Type) return false
  if (Long.isLong(value)) return (value as Long).isZero()
  return value === 0 || value === '' || value === false
}

// proto3 leaves fields at their defaults out of the encoding; protobufjs
// writes every field that is set, so defaults are dropped first.
function dropDefaults(type: protobuf.Type, message: Record<string, unknown>): void {
  for (const field of type.fieldsArray) {
    field.resolve()
    const value = message[field.name]
    if (isDefault(field, value)) {
      delete message[field.name]
      continue
    }
    if (field.resolvedType instanceof protobuf.Type) {
      const inner = field.resolvedType
      if (field.repeated) for (const v of value as Record<string, unknown>[]) dropDefaults(inner, v)
      else dropDefaults(inner, value as Record<string, unknown>)
    }
  }
}

const INT64_KINDS = new Set(['int64', 'sint64', 'sfixed64', 'uint64', 'fixed64'])

// A 64-bit value given as text must be digits: the converter would turn
// anything else into some number without a word.
function checkInt64Texts(type: protobuf.Type, value: Record<string, unknown>, path: string): void {
  for (const field of type.fieldsArray) {
    field.resolve()
    const v = value[field.name]
    if (v === undefined || v === null) continue
    const items = field.repeated && Array.isArray(v) ? v : [v]
    for (const item of items) {
      if (INT64_KINDS.has(field.type) && typeof item === 'string' && !/^-?\d+$/.test(item))
        throw new TypeError(`${path}.${field.name}: not an integer: ${JSON.stringify(item)}`)
      if (field.resolvedType instanceof protobuf.Type && typeof item === 'object')
        checkInt64Texts(field.resolvedType, item as Record<string, unknown>, `${path}.${field.name}`)
    }
  }
}

/** Protocol Buffers bytes of `value` as the message `name`. */
export function encodeMessage(name: string, value: object): Uint8Array {
  const type = messageType(name)
  checkInt64Texts(type, value as Record<string, unknown>, name)
  const message = type.fromObject(value) as unknown as Record<string, unknown>
  dropDefaults(type, message)
  return type.encode(message).finish()
}

/**
 * The message `name` read from bytes, as a plain object with every field:
 * absent scalars as their defaults, absent messages as null, absent lists
 * empty, 64-bit values as Long. Throws when the bytes do not decode.
 */
export function decodeMessage<T = Record<string, unknown>>(name: string, bytes: Uint8Array): T {
  const type = messageType(name)
  return type.toObject(type.decode(bytes), { defaults: true, arrays: true }) as T
}
