// Draws the splash page's background (public/start-bg.png, 240 x 338) from
// plain shapes and writes it as an 8-bit RGB PNG. The output is committed;
// run this again only to change the picture: node scripts/make-start-bg.mjs
import { pngFile } from '../../scripts/png.mjs'
import { writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const W = 240
const H = 338
const out = fileURLToPath(new URL('../public/start-bg.png', import.meta.url))

const mix = (a, b, t) => a + (b - a) * t
const clamp01 = (t) => (t < 0 ? 0 : t > 1 ? 1 : t)
const smooth = (e0, e1, x) => {
  const t = clamp01((x - e0) / (e1 - e0))
  return t * t * (3 - 2 * t)
}
// Coverage of a shape from its signed distance (negative inside), about one pixel of soft edge.
const cover = (d, soft = 0.75) => 1 - smooth(-soft, soft, d)

function segmentDistance(px, py, ax, ay, bx, by) {
  const vx = bx - ax
  const vy = by - ay
  const t = clamp01(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy))
  return Math.hypot(px - (ax + vx * t), py - (ay + vy * t))
}

const over = (c, color, a) => {
  c[0] = mix(c[0], color[0], a)
  c[1] = mix(c[1], color[1], a)
  c[2] = mix(c[2], color[2], a)
}
const glow = (c, x, y, cx, cy, r, color, strength) => {
  const d2 = ((x - cx) ** 2 + (y - cy) ** 2) / (r * r)
  over(c, color, strength * Math.exp(-d2 * 2.2))
}

const TOP = [30, 34, 66]
const BOTTOM = [11, 12, 25]
const BRAND = [0, 150, 245]
const VIOLET = [167, 130, 254]
const WHITE = [255, 255, 255]
const LOGO_CX = 120
const LOGO_CY = 128
const bubbles = [
  [46, 236, 11, 0.07],
  [194, 58, 6, 0.12],
  [206, 286, 17, 0.05],
  [30, 118, 4, 0.14],
  [176, 212, 3, 0.16],
]

function pixel(x, y) {
  const c = [...TOP]
  over(c, BOTTOM, smooth(0, H, y))
  glow(c, x, y, 36, 64, 170, BRAND, 0.42)
  glow(c, x, y, 226, 206, 140, VIOLET, 0.26)
  glow(c, x, y, LOGO_CX, LOGO_CY, 80, BRAND, 0.22)
  for (const [bx, by, r, a] of bubbles) over(c, WHITE, a * cover(Math.hypot(x - bx, y - by) - r))

  const dl = Math.hypot(x - LOGO_CX, y - LOGO_CY)
  // Thin halo ring around the mark.
  over(c, WHITE, 0.2 * cover(Math.abs(dl - 52) - 0.9))
  // The mark: a blue disc with a white "V" and a small dot, as in logo.svg.
  const disc = cover(dl - 38)
  const shade = clamp01((x - LOGO_CX + 38 + (y - LOGO_CY + 38)) / 152)
  over(c, [mix(51, 0, shade), mix(176, 120, shade), mix(255, 200, shade)], disc)
  const v = Math.min(
    segmentDistance(x, y, LOGO_CX - 16, LOGO_CY - 13, LOGO_CX, LOGO_CY + 13),
    segmentDistance(x, y, LOGO_CX, LOGO_CY + 13, LOGO_CX + 16, LOGO_CY - 13),
  )
  over(c, WHITE, disc * cover(v - 4))
  over(c, WHITE, 0.85 * cover(Math.hypot(x - (LOGO_CX + 20), y - (LOGO_CY + 19)) - 4))
  return c
}

// 4x4 ordered dither keeps the dark gradient free of bands and the output reproducible.
const BAYER = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5]

const raw = Buffer.alloc((W * 3 + 1) * H)
for (let y = 0; y < H; y++) {
  const row = y * (W * 3 + 1)
  raw[row] = 0 // filter: none
  for (let x = 0; x < W; x++) {
    const c = pixel(x + 0.5, y + 0.5)
    const dither = (BAYER[(y & 3) * 4 + (x & 3)] + 0.5) / 16 - 0.5
    for (let k = 0; k < 3; k++) raw[row + 1 + x * 3 + k] = Math.max(0, Math.min(255, Math.round(c[k] + dither)))
  }
}

const png = pngFile(W, H, 2, raw, { level: 9 })
writeFileSync(out, png)
console.log(`wrote ${out} (${png.length} bytes)`)
