// Writes src/assets/message.wav, the built-in new-message sound: two short
// sine chimes (E6 then A6) with a soft attack and decay, mono 16-bit PCM at
// 22050 Hz. The output is committed; run again only to change the sound:
//   node scripts/make-message-sound.mjs
import { writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const RATE = 22050
const out = fileURLToPath(new URL('../src/assets/message.wav', import.meta.url))

// [start s, frequency Hz, length s]
const NOTES = [
  [0.0, 1318.5, 0.16],
  [0.12, 1760.0, 0.3],
]
const total = Math.ceil(RATE * 0.45)
const mix = new Float64Array(total)
for (const [start, freq, len] of NOTES) {
  const first = Math.round(start * RATE)
  const n = Math.round(len * RATE)
  for (let i = 0; i < n && first + i < total; i++) {
    const t = i / RATE
    const attack = Math.min(1, t / 0.006)
    const decay = Math.exp(-t * 11)
    // A quiet octave above gives the chime its brightness.
    const wave = Math.sin(2 * Math.PI * freq * t) + 0.25 * Math.sin(4 * Math.PI * freq * t)
    mix[first + i] += 0.42 * attack * decay * wave
  }
}

const data = Buffer.alloc(total * 2)
for (let i = 0; i < total; i++) {
  const s = Math.max(-1, Math.min(1, mix[i]))
  data.writeInt16LE(Math.round(s * 32767), i * 2)
}
const h = Buffer.alloc(44)
h.write('RIFF', 0, 'ascii')
h.writeUInt32LE(36 + data.length, 4)
h.write('WAVE', 8, 'ascii')
h.write('fmt ', 12, 'ascii')
h.writeUInt32LE(16, 16) // fmt chunk size
h.writeUInt16LE(1, 20) // PCM
h.writeUInt16LE(1, 22) // mono
h.writeUInt32LE(RATE, 24)
h.writeUInt32LE(RATE * 2, 28) // bytes per second
h.writeUInt16LE(2, 32) // block align
h.writeUInt16LE(16, 34) // bits per sample
h.write('data', 36, 'ascii')
h.writeUInt32LE(data.length, 40)
writeFileSync(out, Buffer.concat([h, data]))
console.log(`wrote ${out}: ${total} samples, ${44 + data.length} bytes`)
