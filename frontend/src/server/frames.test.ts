import { describe, expect, it } from 'vitest'
import { decodeServerFrame, encodeClientFrame, HEARTBEAT_FRAME, messageBytes } from './frames'

const hex = (b: Uint8Array) => Buffer.from(b).toString('hex')
const bytes = (h: string) => new Uint8Array(Buffer.from(h.replace(/ /g, ''), 'hex'))

describe('client frames', () => {
  it.each([
    // command, payload, header as hex
    [1, '', '01 01000000 00 00000000'],
    [1000, '0a0161', '01 e8030000 00 03000000'],
    [1010, '08' + '01', '01 f2030000 00 02000000'],
    [-7, 'ff', '01 f9ffffff 00 01000000'],
  ])('command %i with payload "%s"', (command, payload, header) => {
    const frame = encodeClientFrame(command, bytes(payload))
    expect(hex(frame)).toBe(header.replace(/ /g, '') + payload)
    expect(frame.length).toBe(10 + payload.length / 2)
  })

  it('a payload of 300 bytes has its length in bytes 6 to 9, little-endian', () => {
    const frame = encodeClientFrame(1005, new Uint8Array(300).fill(7))
    expect(hex(frame.subarray(0, 10))).toBe('01ed030000002c010000')
    expect(frame.subarray(10).every((b) => b === 7)).toBe(true)
  })

  it('the heartbeat is the two bytes 1, 1', () => {
    expect([...HEARTBEAT_FRAME]).toEqual([1, 1])
  })
})

describe('server frames', () => {
  it.each<[string, string, number | null, string | undefined]>([
    ['shorter than 4 bytes', 'e80300', null, undefined],
    ['empty', '', null, undefined],
    ['the 4-byte command alone', 'e8030000', 1000, undefined],
    ['a negative command alone', '17fcffff', -1001, undefined],
    ['length 0', 'd0070000 00000000', 2000, undefined],
    ['length 0 with bytes after it', 'd0070000 00000000 0a01', 2000, undefined],
    ['length -1', 'd0070000 ffffffff 0a01', 2000, undefined],
    ['length above 0', 'b90b0000 03000000 0a0178', 3001, '0a0178'],
    // The payload runs to the end of the frame whatever the length says.
    ['length smaller than the payload', 'b90b0000 01000000 0a0178', 3001, '0a0178'],
    ['5 to 7 bytes: no whole length field', 'd0070000 0102', 2000, undefined],
  ])('%s', (_what, frame, command, payload) => {
    const f = decodeServerFrame(bytes(frame))
    if (command === null) return expect(f).toBeNull()
    expect(f?.command).toBe(command)
    expect(f?.payload === undefined ? undefined : hex(f.payload)).toBe(payload)
  })

  it('reads a frame that sits inside a larger buffer', () => {
    const whole = bytes('ffff b90b0000 02000000 0a00')
    const f = decodeServerFrame(whole.subarray(2))
    expect(f?.command).toBe(3001)
    expect(hex(f!.payload!)).toBe('0a00')
  })

  it.each([
    ['an ArrayBuffer', bytes('e8030000').buffer],
    ['a typed array view', bytes('00e8030000').subarray(1)],
    ['a Blob', new Blob([bytes('e8030000')])],
  ])('message data as %s reads as bytes', async (_what, data) => {
    expect(hex((await messageBytes(data))!)).toBe('e8030000')
  })

  it('no message data is no frame', async () => {
    expect(await messageBytes(undefined)).toBeNull()
    expect(await messageBytes(null)).toBeNull()
  })
})
