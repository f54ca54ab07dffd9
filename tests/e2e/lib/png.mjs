// Pictures the tests make without the host's help.
import { encodePng } from '../../../scripts/png.mjs'

export { encodePng }

/** The large test picture: a width x height gradient, as unpadded base64 of its PNG. */
export function gradientPngBase64(width, height) {
  const rgba = Buffer.alloc(width * height * 4)
  for (let i = 0; i < rgba.length; i += 4) {
    const x = (i / 4) % width
    const y = Math.floor(i / 4 / width)
    rgba[i] = x & 255
    rgba[i + 1] = y & 255
    rgba[i + 2] = (x ^ y) & 255
    rgba[i + 3] = 255
  }
  return encodePng(width, height, rgba).toString('base64').replace(/=+$/, '')
}
