// The little of PNG the repository's scripts and tests need: writing 8-bit
// pictures, and reading 8-bit RGBA and palette ones. Used by the icon and
// picture scripts and by the end-to-end tests, which make their pictures
// without the host's help.
import { deflateSync, inflateSync } from 'node:zlib'

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length)
  out.writeUInt32BE(data.length, 0)
  out.write(type, 4, 'latin1')
  data.copy(out, 8)
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length)
  return out
}

/**
 * A PNG file of 8-bit samples; `colourType` 2 is RGB, 6 RGBA; `raw` holds each
 * row's filter byte and samples. `level` is zlib's (its default when left out).
 */
export function pngFile(width, height, colourType, raw, { level } = {}) {
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8 // bit depth
  ihdr[9] = colourType
  return Buffer.concat([
    SIGNATURE,
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, level === undefined ? {} : { level })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

/** An 8-bit RGBA PNG of the given pixels (rows of [r,g,b,a]), every row unfiltered. */
export function encodePng(width, height, rgba, options) {
  const stride = width * 4
  const raw = Buffer.alloc((stride + 1) * height)
  for (let y = 0; y < height; y++) Buffer.from(rgba.slice(y * stride, (y + 1) * stride)).copy(raw, y * (stride + 1) + 1)
  return pngFile(width, height, 6, raw, options)
}

function chunks(bytes) {
  const out = []
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at)
    out.push({ type: bytes.toString('latin1', at + 4, at + 8), data: bytes.subarray(at + 8, at + 8 + length) })
    at += 12 + length
  }
  return out
}

/** The pixels of an 8-bit, non-interlaced RGBA or palette PNG, as RGBA. */
export function decodePng(bytes) {
  const list = chunks(bytes)
  const head = list.find((c) => c.type === 'IHDR').data
  const [w, h, depth, type, interlace] = [head.readUInt32BE(0), head.readUInt32BE(4), head[8], head[9], head[12]]
  if (depth !== 8 || interlace !== 0 || (type !== 6 && type !== 3)) throw new Error(`unsupported PNG (type ${type}, depth ${depth})`)
  const raw = inflateSync(Buffer.concat(list.filter((c) => c.type === 'IDAT').map((c) => c.data)))
  const bpp = type === 6 ? 4 : 1
  const stride = w * bpp
  const px = Buffer.alloc(stride * h)
  for (let y = 0; y < h; y++) {
    const filter = raw[y * (stride + 1)]
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x]
      const a = x >= bpp ? px[y * stride + x - bpp] : 0
      const b = y > 0 ? px[(y - 1) * stride + x] : 0
      const c = x >= bpp && y > 0 ? px[(y - 1) * stride + x - bpp] : 0
      const p = a + b - c
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c)
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c
      const add = [0, a, b, (a + b) >> 1, paeth][filter]
      px[y * stride + x] = (v + add) & 255
    }
  }
  if (type === 6) return { w, h, rgba: px }
  const palette = list.find((c) => c.type === 'PLTE').data
  const alpha = list.find((c) => c.type === 'tRNS')?.data ?? Buffer.alloc(0)
  const rgba = Buffer.alloc(w * h * 4)
  for (let i = 0; i < w * h; i++) {
    const k = px[i]
    rgba.set([palette[k * 3], palette[k * 3 + 1], palette[k * 3 + 2], k < alpha.length ? alpha[k] : 255], i * 4)
  }
  return { w, h, rgba }
}
