// Link, mini-program and contact shares: the server hands them over as JSON
// or as the messaging network's XML, sometimes inside a "[链接=...]" style
// wrapper. The XML is read as data: no entity declarations are expanded and
// nothing is fetched; only the five predefined entities and character
// references are decoded, into plain text.
import { XMLParser } from 'fast-xml-parser'

export interface LinkShare {
  title: string
  desc: string
  image: string
  url: string
}

export interface MiniProgramShare {
  title: string
  desc: string
  icon: string
  url: string
}

export interface ContactShare {
  avatar: string
  nick: string
}

type Node = Record<string, unknown>

const xml = new XMLParser({
  ignoreAttributes: false,
  attributeNamePrefix: '@',
  processEntities: false,
  htmlEntities: false,
  parseTagValue: false,
  parseAttributeValue: false,
  ignoreDeclaration: true,
  ignorePiTags: true,
})

/** Replaces every "[word=inner]" wrapper by its inner text; an inner "]" is kept. */
export function unwrapBrackets(text: string, word: string): string {
  const open = `[${word}=`
  if (!text.includes(open)) return text
  const escaped = word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  const wrapper = new RegExp(`\\[${escaped}=([\\s\\S]*?)\\](?=\\s*(?:\\[${escaped}=|$))`, 'g')
  return text.replace(wrapper, (_, inner: string) => inner)
}

const NAMED: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" }

/** Decodes the predefined entities and character references; anything else stays as written. */
export function decodeXmlText(text: string): string {
  return text.replace(/&(#x[0-9a-fA-F]+|#\d+|[a-z]+);/g, (whole, name: string) => {
    if (name[0] !== '#') return NAMED[name] ?? whole
    const code = name[1] === 'x' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10)
    return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole
  })
}

function isNode(v: unknown): v is Node {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** The text of a value: strings and numbers as they are, an element by its text, else empty. */
function textOf(v: unknown): string {
  if (Array.isArray(v)) return textOf(v[0])
  if (typeof v === 'string') return v
  if (typeof v === 'number' || typeof v === 'boolean') return String(v)
  if (isNode(v)) return textOf(v['#text'])
  return ''
}

function child(node: unknown, name: string): Node | undefined {
  if (!isNode(node)) return undefined
  const v = Array.isArray(node[name]) ? (node[name] as unknown[])[0] : node[name]
  return isNode(v) ? v : undefined
}

function readXml(text: string): Node | undefined {
  const t = text.trim()
  if (!t.startsWith('<')) return undefined
  try {
    const doc: unknown = xml.parse(t)
    return isNode(doc) ? doc : undefined
  } catch {
    return undefined
  }
}

function readJson(text: string): Node | undefined {
  const t = text.trim()
  if (!t.startsWith('{')) return undefined
  try {
    const v: unknown = JSON.parse(t)
    return isNode(v) ? v : undefined
  } catch {
    return undefined
  }
}

const xmlText = (node: unknown, name: string) => decodeXmlText(textOf(isNode(node) ? node[name] : undefined)).trim()
const jsonText = (node: Node, name: string) => textOf(node[name])

/** The `appmsg` element inside `msg`, or a top-level one. */
function appMessage(doc: Node): Node | undefined {
  return child(child(doc, 'msg'), 'appmsg') ?? child(doc, 'appmsg')
}

export function parseLink(message?: string | null): LinkShare | undefined {
  const text = unwrapBrackets(message ?? '', '链接')
  const json = readJson(text)
  if (json) {
    const data = child(json, 'data')
    const src = data && jsonText(data, 'title') ? data : json
    return { title: jsonText(src, 'title'), desc: jsonText(src, 'desc'), image: jsonText(src, 'image_url'), url: jsonText(src, 'url') }
  }
  const doc = readXml(text)
  const app = doc && appMessage(doc)
  if (!app) return undefined
  return { title: xmlText(app, 'title'), desc: xmlText(app, 'des'), image: xmlText(app, 'thumburl'), url: xmlText(app, 'url') }
}

export function parseMiniProgram(message?: string | null): MiniProgramShare | undefined {
  const doc = readXml(unwrapBrackets(message ?? '', '小程序'))
  const app = doc && appMessage(doc)
  if (!app) return undefined
  return {
    title: xmlText(app, 'sourcedisplayname'),
    desc: xmlText(app, 'des'),
    icon: xmlText(child(app, 'weappinfo'), 'weappiconurl'),
    url: xmlText(app, 'url'),
  }
}

export function parseContact(message?: string | null): ContactShare {
  const text = message ?? ''
  const json = readJson(text)
  if (json) return { avatar: jsonText(json, 'avatar'), nick: jsonText(json, 'source') }
  const msg = child(readXml(text), 'msg')
  return { avatar: xmlText(msg, '@smallheadimgurl'), nick: xmlText(msg, '@nickname') }
}

/** The address itself when it may be opened outside (http and https only), else undefined. */
export function openableUrl(url?: string | null): string | undefined {
  if (!url) return undefined
  try {
    const u = new URL(url.trim())
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : undefined
  } catch {
    return undefined
  }
}
