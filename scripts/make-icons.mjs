// Draws the program's icon (a blue disc with a white "V", as on the splash
// page) and writes the icon files of icons/. The output is committed; run
// again only to change the picture: node scripts/make-icons.mjs
import { writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { encodePng } from './png.mjs'

const dir = fileURLToPath(new URL('../icons/', import.meta.url))
const clamp01 = (t) => (t < 0 ? 0 : t > 1 ? 1 : t)
const cover = (d, soft) => clamp01(0.5 - d / (2 * soft))
const seg = (px, py, ax, ay, bx, by) => {
  const vx = bx - ax, vy = by - ay
  const t = clamp01(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy))
  return Math.hypot(px - (ax + vx * t), py - (ay + vy * t))
}

function draw(size) {
  const s = size / 128
  const rgba = Buffer.alloc(size * size * 4)
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const px = (x + 0.5) / s, py = (y + 0.5) / s
      const disc = cover(Math.hypot(px - 64, py - 64) - 60, 0.8 / s)
      const shade = clamp01((px + py) / 256)
      let r = 51 + (0 - 51) * shade, g = 176 + (120 - 176) * shade, b = 255 + (200 - 255) * shade
      const v = Math.min(seg(px, py, 38, 42, 64, 86), seg(px, py, 64, 86, 90, 42))
      const white = Math.max(cover(v - 8, 0.8 / s), cover(Math.hypot(px - 96, py - 92) - 7, 0.8 / s))
      r += (255 - r) * white; g += (255 - g) * white; b += (255 - b) * white
      const i = (y * size + x) * 4
      rgba[i] = r; rgba[i + 1] = g; rgba[i + 2] = b; rgba[i + 3] = Math.round(disc * 255)
    }
  return rgba
}

function png(size) {
  return encodePng(size, size, draw(size), { level: 9 })
}

const p32 = png(32), p128 = png(128), p256 = png(256)
writeFileSync(dir + '32x32.png', p32)
writeFileSync(dir + '128x128.png', p128)
writeFileSync(dir + '128x128@2x.png', p256)

// ICO holding PNG images (Vista and later read these).
const images = [[32, p32], [128, p128], [256, p256]]
const head = Buffer.alloc(6); head.writeUInt16LE(1, 2); head.writeUInt16LE(images.length, 4)
let offset = 6 + 16 * images.length
const entries = images.map(([size, data]) => {
  const e = Buffer.alloc(16)
  e[0] = size % 256; e[1] = size % 256; e.writeUInt16LE(1, 4); e.writeUInt16LE(32, 6)
  e.writeUInt32LE(data.length, 8); e.writeUInt32LE(offset, 12)
  offset += data.length
  return e
})
writeFileSync(dir + 'icon.ico', Buffer.concat([head, ...entries, ...images.map(([, d]) => d)]))

// ICNS with PNG entries: ic07 = 128 px, ic08 = 256 px.
const icnsEntry = (type, data) => {
  const h = Buffer.alloc(8); h.write(type, 0, 'ascii'); h.writeUInt32BE(data.length + 8, 4)
  return Buffer.concat([h, data])
}
const body = Buffer.concat([icnsEntry('ic07', p128), icnsEntry('ic08', p256)])
const icnsHead = Buffer.alloc(8); icnsHead.write('icns', 0, 'ascii'); icnsHead.writeUInt32BE(body.length + 8, 4)
writeFileSync(dir + 'icon.icns', Buffer.concat([icnsHead, body]))
