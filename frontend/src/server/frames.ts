// The binary frames of the WebSocket link. All integers little-endian.
//
// Client to server: byte 0 = 1, command (signed 32-bit) in bytes 1 to 4,
// byte 5 = 0, payload length (signed 32-bit) in bytes 6 to 9, then the payload.
// Server to client: command (signed 32-bit) in bytes 0 to 3, payload length
// (signed 32-bit) in bytes 4 to 7, payload from byte 8 to the end; or the
// 4-byte command alone.

export const CLIENT_HEADER_LENGTH = 10

/** The heartbeat: two bytes, no header. */
export const HEARTBEAT_FRAME: Readonly<Uint8Array> = Uint8Array.of(1, 1)

export function encodeClientFrame(command: number, payload: Uint8Array = new Uint8Array(0)): Uint8Array {
  const frame = new Uint8Array(CLIENT_HEADER_LENGTH + payload.length)
  const view = new DataView(frame.buffer)
  view.setUint8(0, 1)
  view.setInt32(1, command, true)
  view.setUint8(5, 0)
  view.setInt32(6, payload.length, true)
  frame.set(payload, CLIENT_HEADER_LENGTH)
  return frame
}

export interface ServerFrame {
  command: number
  /** Absent for a 4-byte frame and for a length of 0 or less. */
  payload?: Uint8Array
}

/** The frame's command and payload; null for a frame shorter than 4 bytes. */
export function decodeServerFrame(bytes: Uint8Array): ServerFrame | null {
  if (bytes.length < 4) return null
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const command = view.getInt32(0, true)
  if (bytes.length === 4) return { command }
  // A frame of 5 to 7 bytes has no whole length field: it carries nothing.
  if (bytes.length < 8) return { command }
  const length = view.getInt32(4, true)
  // The length only says whether there is a payload: the payload itself
  // runs to the end of the frame.
  if (length > 0) return { command, payload: bytes.subarray(8) }
  return { command }
}

/** The message data of a socket message as bytes, at once; null when there is none or it is a Blob. */
export function messageBytesNow(data: unknown): Uint8Array | null {
  if (data === null || data === undefined) return null
  if (data instanceof ArrayBuffer) return new Uint8Array(data)
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
  if (typeof data === 'string') return new TextEncoder().encode(data)
  return null
}

export const isBlob = (data: unknown): data is Blob => typeof Blob !== 'undefined' && data instanceof Blob

/** The message data of a socket message as bytes; null when there is none. */
export async function messageBytes(data: unknown): Promise<Uint8Array | null> {
  return isBlob(data) ? new Uint8Array(await data.arrayBuffer()) : messageBytesNow(data)
}
