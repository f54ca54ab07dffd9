// Writes src/common/emote/emoteTable.ts: the 142 emoji names in their fixed
// order, each with a Twemoji picture (CC BY 4.0, from the npm package
// emoji-datasource-twitter) that fits the name. The pictures are inlined by
// the build as PNG data URLs. Run again only to change a picture:
//   node scripts/make-emote-table.mjs
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import { decodePng, pngFile } from '../../scripts/png.mjs'

const require = createRequire(import.meta.url)
const data = require('emoji-datasource-twitter/emoji.json')
const out = fileURLToPath(new URL('../src/common/emote/emoteTable.ts', import.meta.url))

// [name, the Unicode emoji whose picture stands for it]
const EMOTES = [
  ['[裂开]', '🤯'], ['[苦涩]', '🥲'], ['[叹气]', '😮‍💨'], ['[让我看看]', '🧐'], ['[666]', '🤙'],
  ['[尴尬]', '😅'], ['[酷]', '😎'], ['[奋斗]', '💪'], ['[疑问]', '🤔'], ['[擦汗]', '😓'],
  ['[抠鼻]', '🤥'], ['[鄙视]', '😒'], ['[勾引]', '🫦'], ['[差劲]', '🆖'], ['[NO]', '🙅'],
  ['[跳跳]', '🤸'], ['[转圈]', '🌀'], ['[回头]', '🔄'], ['[激动]', '🤩'], ['[左太极]', '☯️'],
  ['[右太极]', '🥋'], ['[福]', '🏮'], ['[奸笑]', '😈'], ['[嘿哈]', '🤜'], ['[捂脸]', '🤦'],
  ['[机智]', '🤓'], ['[加油]', '✊'], ['[加油加油]', '🙌'], ['[社会社会]', '🕶️'], ['[吃瓜]', '🍿'],
  ['[翻白眼]', '🙄'], ['[微笑]', '🙂'], ['[撇嘴]', '🫤'], ['[色]', '😍'], ['[发呆]', '😶'],
  ['[得意]', '😌'], ['[流泪]', '😢'], ['[害羞]', '☺️'], ['[闭嘴]', '🤐'], ['[睡]', '😴'],
  ['[大哭]', '😭'], ['[发怒]', '😡'], ['[调皮]', '😜'], ['[呲牙]', '😁'], ['[惊讶]', '😮'],
  ['[难过]', '🙁'], ['[冷汗]', '😰'], ['[抓狂]', '😫'], ['[吐]', '🤮'], ['[偷笑]', '🤭'],
  ['[可爱]', '🥰'], ['[白眼]', '😑'], ['[傲慢]', '😤'], ['[饥饿]', '🤤'], ['[困]', '😪'],
  ['[惊恐]', '😱'], ['[流汗]', '😥'], ['[憨笑]', '😄'], ['[悠闲]', '🧘'], ['[咒骂]', '🤬'],
  ['[嘘]', '🤫'], ['[晕]', '😵'], ['[折磨]', '😖'], ['[衰]', '😩'], ['[骷髅]', '💀'],
  ['[敲打]', '🔨'], ['[再见]', '👋'], ['[鼓掌]', '👏'], ['[糗大了]', '🙈'], ['[坏笑]', '😏'],
  ['[左哼哼]', '😾'], ['[右哼哼]', '🙎'], ['[哈欠]', '🥱'], ['[委屈]', '🥺'], ['[快哭了]', '🥹'],
  ['[阴险]', '👿'], ['[亲亲]', '😚'], ['[吓]', '🙀'], ['[可怜]', '😔'], ['[菜刀]', '🔪'],
  ['[西瓜]', '🍉'], ['[啤酒]', '🍺'], ['[篮球]', '🏀'], ['[乒乓]', '🏓'], ['[咖啡]', '☕'],
  ['[饭]', '🍚'], ['[猪头]', '🐷'], ['[玫瑰]', '🌹'], ['[凋谢]', '🥀'], ['[示爱]', '🫶'],
  ['[爱心]', '❤️'], ['[心碎]', '💔'], ['[礼物]', '🎁'], ['[闪电]', '⚡'], ['[炸弹]', '💣'],
  ['[刀]', '🗡️'], ['[足球]', '⚽'], ['[便便]', '💩'], ['[月亮]', '🌙'], ['[太阳]', '☀️'],
  ['[礼物]', '🎁'], ['[拥抱]', '🤗'], ['[赞]', '👍'], ['[踩]', '👎'], ['[握手]', '🤝'],
  ['[胜利]', '✌️'], ['[抱拳]', '🤛'], ['[拳头]', '👊'], ['[爱你]', '🤟'], ['[OK]', '👌'],
  ['[爱情]', '💕'], ['[飞吻]', '😘'], ['[发抖]', '🥶'], ['[怄火]', '😠'], ['[磕头]', '🙇'],
  ['[挥手]', '🖐️'], ['[街舞]', '🕺'], ['[献吻]', '💋'], ['[发]', '💰'], ['[红包]', '🧧'],
  ['[耶]', '🥳'], ['[皱眉]', '😣'], ['[emm]', '😐'], ['[好的]', '🆗'], ['[天啊]', '😲'],
  ['[打脸]', '🤕'], ['[汗]', '💦'], ['[强壮]', '🦾'], ['[鬼魂]', '👻'], ['[吐舌]', '😛'],
  ['[合十]', '🙏'], ['[礼物]', '🎁'], ['[庆祝]', '🎉'], ['[破涕为笑]', '😂'], ['[笑脸]', '😃'],
  ['[无语]', '🫥'], ['[失望]', '😞'], ['[恐惧]', '😨'], ['[脸红]', '😳'], ['[哇]', '😯'],
  ['[旺柴]', '🐶'], ['[瓢虫]', '🐞'],
]

// The set's pictures are 64 x 64 but for these, which are scaled from the
// 64-pixel pictures and written beside the table.
const SIZES = new Map([
  ['[裂开]', [90, 90]], ['[苦涩]', [90, 90]], ['[叹气]', [90, 90]], ['[让我看看]', [90, 90]],
  ['[666]', [90, 90]], ['[翻白眼]', [90, 90]], ['[撇嘴]', [63, 64]],
])
const pictures = fileURLToPath(new URL('../src/common/emote/pictures/', import.meta.url))

function encodeRgba({ w, h, rgba }) {
  const raw = Buffer.alloc((w * 4 + 1) * h) // each row: filter 0, then its pixels
  for (let y = 0; y < h; y++) rgba.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4)
  return pngFile(w, h, 6, raw, { level: 9 })
}

// Bilinear, on premultiplied colours so that transparent edges stay clean.
function scale(src, w, h) {
  const rgba = Buffer.alloc(w * h * 4)
  const at = (x, y, k) => src.rgba[(Math.min(src.h - 1, Math.max(0, y)) * src.w + Math.min(src.w - 1, Math.max(0, x))) * 4 + k]
  for (let y = 0; y < h; y++) {
    const sy = ((y + 0.5) * src.h) / h - 0.5
    const y0 = Math.floor(sy), fy = sy - y0
    for (let x = 0; x < w; x++) {
      const sx = ((x + 0.5) * src.w) / w - 0.5
      const x0 = Math.floor(sx), fx = sx - x0
      const weights = [[x0, y0, (1 - fx) * (1 - fy)], [x0 + 1, y0, fx * (1 - fy)], [x0, y0 + 1, (1 - fx) * fy], [x0 + 1, y0 + 1, fx * fy]]
      let r = 0, g = 0, b = 0, a = 0
      for (const [px, py, wt] of weights) {
        const al = at(px, py, 3) * wt
        r += at(px, py, 0) * al
        g += at(px, py, 1) * al
        b += at(px, py, 2) * al
        a += al
      }
      const o = (y * w + x) * 4
      rgba.set(a > 0 ? [Math.round(r / a), Math.round(g / a), Math.round(b / a), Math.round(a)] : [0, 0, 0, 0], o)
    }
  }
  return { w, h, rgba }
}

const unified = (s) => [...s].map((c) => c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')).join('-')
const byCode = new Map()
for (const e of data) {
  if (!e.has_img_twitter) continue
  byCode.set(e.unified, e.image)
  if (e.non_qualified) byCode.set(e.non_qualified, e.image)
}

if (EMOTES.length !== 142) throw new Error(`expected 142 emoji, have ${EMOTES.length}`)
const files = new Map()
for (const [name, emoji] of EMOTES) {
  const code = unified(emoji)
  const image = byCode.get(code) ?? byCode.get(code.replace(/-FE0F/g, ''))
  if (!image) throw new Error(`no picture for ${name} (${emoji}, ${code})`)
  readFileSync(require.resolve(`emoji-datasource-twitter/img/twitter/64/${image}`))
  if (!files.has(image) && !SIZES.has(name)) files.set(image, `p${files.size}`)
}

const lines = [
  '// Generated by scripts/make-emote-table.mjs; edit that script, not this file.',
  '// Pictures: Twemoji by Twitter, Inc. and other contributors, CC BY 4.0',
  '// (https://creativecommons.org/licenses/by/4.0/), from the npm package emoji-datasource-twitter.',
  '/* eslint-disable */',
]
for (const [image, id] of files) lines.push(`import ${id} from 'emoji-datasource-twitter/img/twitter/64/${image}?inline'`)
mkdirSync(pictures, { recursive: true })
const scaled = new Map()
for (const [name, emoji] of EMOTES) {
  const size = SIZES.get(name)
  if (!size) continue
  const code = unified(emoji)
  const image = byCode.get(code) ?? byCode.get(code.replace(/-FE0F/g, ''))
  const file = `${image.replace(/\.png$/, '')}-${size[0]}x${size[1]}.png`
  const source = decodePng(readFileSync(require.resolve(`emoji-datasource-twitter/img/twitter/64/${image}`)))
  writeFileSync(pictures + file, encodeRgba(scale(source, size[0], size[1])))
  const id = `s${scaled.size}`
  scaled.set(name, id)
  lines.push(`import ${id} from './pictures/${file}?inline'`)
}
lines.push('', '/** [name, PNG data URL, width, height] in the fixed order of the set. */')
lines.push('export const EMOTE_ROWS: readonly (readonly [string, string, number, number])[] = [')
for (const [name, emoji] of EMOTES) {
  const code = unified(emoji)
  const image = byCode.get(code) ?? byCode.get(code.replace(/-FE0F/g, ''))
  const [w, h] = SIZES.get(name) ?? [64, 64]
  lines.push(`  [${JSON.stringify(name)}, ${scaled.get(name) ?? files.get(image)}, ${w}, ${h}],`)
}
lines.push(']', '')
writeFileSync(out, lines.join('\n'))
console.log(`wrote ${out}: ${EMOTES.length} names, ${files.size} pictures`)
