// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { JSDOM } from 'jsdom'
import { textToHtml } from './textToHtml'
import { getEmote } from './emote/emotes'

// What the markup may hold, and nothing else.
const ALLOWED: Record<string, (name: string, value: string) => boolean> = {
  BR: () => false,
  SPAN: (n, v) => n === 'style' && v === 'color: red',
  IMG: (n, v) =>
    (n === 'class' && v === 'emote-img') || (n === 'src' && v.startsWith('data:image/png;base64,')) || n === 'alt',
  A: (n, v) => (n === 'href' && /^(https?|ftp):\/\//.test(v)) || (n === 'target' && v === '_blank'),
}

function render(html: string): HTMLElement {
  const div = document.createElement('div')
  div.innerHTML = html
  return div
}

function assertOnlyOurMarkup(root: HTMLElement, source: string): void {
  for (const el of Array.from(root.querySelectorAll('*'))) {
    const allow = ALLOWED[el.tagName]
    expect(allow, `element <${el.tagName.toLowerCase()}> from ${JSON.stringify(source)}`).toBeDefined()
    for (const attr of Array.from(el.attributes)) {
      expect(allow(attr.name, attr.value), `attribute ${attr.name}="${attr.value}" from ${JSON.stringify(source)}`).toBe(
        true,
      )
    }
    // An emoji picture always shows a name of the set.
    if (el.tagName === 'IMG') expect(getEmote(el.getAttribute('alt') ?? '')).toBeDefined()
  }
}

// The text a reader sees: pictures read as their names, breaks as line feeds.
function shownText(root: HTMLElement): string {
  const copy = root.cloneNode(true) as HTMLElement
  copy.querySelectorAll('img').forEach((img) => img.replaceWith(img.getAttribute('alt') ?? ''))
  copy.querySelectorAll('br').forEach((br) => br.replaceWith('\n'))
  return copy.textContent ?? ''
}

const INJECTIONS = [
  '<script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned=1">',
  '"><svg onload=window.__pwned=1>',
  "' onmouseover='window.__pwned=1",
  '<a href="javascript:window.__pwned=1">点我</a>',
  '<iframe srcdoc="<script>parent.__pwned=1</script>"></iframe>',
  '&lt;script&gt; already escaped &amp; more',
  '<style>body{display:none}</style>',
  '[微笑]<b>粗体</b>[微笑"onerror="x]',
  'http://a.com/"onmouseover="window.__pwned=1"',
  'https://x.cn/?q=<script>alert(1)</script>&r="1"',
  'evil.com"><img src=x onerror=window.__pwned=1>',
  'ftp://f.org/a\'b<c>',
  '<<>>&&""\'\'',
  '[<img src=x onerror=alert(1)>]',
  'javascript:alert(1)',
  'text\n<br onclick=alert(1)>\nmore',
]

describe('textToHtml against markup in customer text', () => {
  it.each(INJECTIONS.flatMap((t) => [[t, false, ''], [t, true, ''], [t, true, 'on'], [t, false, '<']] as const))(
    '%j (linkify %s, keyword %j) stays text',
    (text, linkify, keyword) => {
      const out = textToHtml(text, linkify, keyword)
      const root = render(out)
      assertOnlyOurMarkup(root, text)
      expect(shownText(root)).toBe(text)
    },
  )

  it('runs nothing when the output is put into a live page', async () => {
    const dom = new JSDOM('<!doctype html><div id="m"></div>', { runScripts: 'dangerously' })
    const w = dom.window as unknown as { __pwned?: number; document: Document; MouseEvent: typeof MouseEvent }
    const m = w.document.getElementById('m') as HTMLElement
    m.innerHTML = INJECTIONS.map((t) => textToHtml(t, true, 'a')).join('<br/>')
    for (const el of Array.from(m.querySelectorAll('*'))) (el as HTMLElement).dispatchEvent(new w.MouseEvent('mouseover'))
    await new Promise((r) => setTimeout(r, 20))
    expect(w.__pwned).toBeUndefined()
    expect(m.querySelectorAll('script, iframe, svg, style, b').length).toBe(0)
    dom.window.close()
  })
})

describe('textToHtml', () => {
  const 微笑 = getEmote('[微笑]')?.Img ?? ''

  it.each<[string, string | null | undefined, boolean, string, string]>([
    ['empty', '', false, '', ''],
    ['missing', undefined, true, '', ''],
    ['plain', '你好', false, '', '你好'],
    ['markup as text', '<b>x</b> & "y"', false, '', '&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;'],
    ['line feeds', 'a\nb\n', false, '', 'a<br/>b<br/>'],
    ['CRLF, lone CR and LF are one break each', '一\r\n二\r三\n四\r\n\r\n', false, '', '一<br/>二<br/>三<br/>四<br/><br/>'],
    ['a keyword inside an emoji name leaves the picture whole', '微[微笑]微', false, '微', `<span style="color: red">微</span><img class="emote-img" src="${微笑}" alt="[微笑]"><span style="color: red">微</span>`],
    ['an emoji name', '好[微笑]', false, '', `好<img class="emote-img" src="${微笑}" alt="[微笑]">`],
    ['a bracketed token that names no emoji', '[不是表情][x y]', false, '', '[不是表情][x y]'],
    ['brackets before an emoji name', '[[微笑]]', false, '', `[<img class="emote-img" src="${微笑}" alt="[微笑]">]`],
    ['keyword, case-sensitive', 'Ab ab AB', false, 'ab', 'Ab <span style="color: red">ab</span> AB'],
    ['keyword with markup characters', 'a<b>c', false, '<b>', 'a<span style="color: red">&lt;b&gt;</span>c'],
    ['keyword next to an entity', 'x&amp', false, 'amp', 'x&amp;<span style="color: red">amp</span>'],
    ['no links without linkify', 'see http://a.com', false, '', 'see http://a.com'],
    [
      'a link',
      '看 https://shop.example.com/p?id=1&x=2 吧',
      true,
      '',
      '看 <a href="https://shop.example.com/p?id=1&amp;x=2" target="_blank">https://shop.example.com/p?id=1&amp;x=2</a> 吧',
    ],
    ['a bare domain at the start', 'vorlan.cn/abc 看看', true, '', '<a href="https://vorlan.cn" target="_blank">vorlan.cn</a>/abc 看看'],
    ['a bare domain not at the start', '看看 vorlan.cn', true, '', '看看 vorlan.cn'],
    ['CJK before the dot is no domain', '你好吗.com', true, '', '你好吗.com'],
    ['a keyword inside a link stays marked', 'http://a.com/key', true, 'key', '<a href="http://a.com/key" target="_blank">http://a.com/<span style="color: red">key</span></a>'],
  ])('%s', (_n, text, linkify, keyword, html) => {
    expect(textToHtml(text, linkify, keyword)).toBe(html)
  })
})
