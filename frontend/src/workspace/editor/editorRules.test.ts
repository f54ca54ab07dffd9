import { describe, expect, it } from 'vitest'
import { fitName, shortenVideoName, videoCardSvg, videoSizeText } from './videoCard'
import { contentToParts, type ContentOp } from './editorParts'
import { filterPastedOps } from './pasteFilter'
import { planPaste } from './pastePlan'
import { judgeLocalFile, judgePastedFile } from './insertLocalFiles'
import { createEditorForward } from './editorOperations'

const MiB = 1024 * 1024

describe('video card', () => {
  it.each([
    ['short.mp4', 'short.mp4'],
    ['exactly18chars.mp4', 'exactly18chars.mp4'],
    ['twenty-two-characters.mp4', 'twenty-two-char.mp4'],
    ['一个非常非常非常长的视频文件名字真的很长.mp4', '一个非常非常非常长的视频文件名.mp4'],
    ['a-long-name-without-extension', 'a-long-name-withou'],
    ['long-name-with-ext.webm1', 'long-name-wit.webm1'],
  ])('%s shows as %s', (name, shown) => {
    expect(shortenVideoName(name)).toBe(shown)
  })

  it.each([
    [0, '0.00 MB'],
    [1_234_567, '1.23 MB'],
    [50 * MiB, '52.43 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(videoSizeText(bytes)).toBe(text)
  })

  it.each([
    ['clip.mp4', { fontSize: 12 }],
    ['twenty-two-char.mp4', { fontSize: 12 }],
    ['一个非常非常非常长的视频文件名.mp4', { fontSize: 9, textLength: 138 }],
    ['十个汉字的视频名字.mp4', { fontSize: 12 }],
    ['十二个汉字的视频文件名字.mp4', { fontSize: 9.6 }],
  ])('fits "%s" on the card', (name, fit) => {
    expect(fitName(name)).toEqual(fit)
  })

  it('keeps the name as text, never as markup', () => {
    const svg = videoCardSvg('<b>&"x.mp4', 10)
    expect(svg).toContain('&lt;b&gt;&amp;&quot;x.mp4')
    expect(svg).not.toContain('<b>')
    expect(svg).toMatch(/^<svg [^>]*width="180" height="42"/)
  })
})

describe('content parts', () => {
  const img = (path: string) => ({ insert: { 'chat-image': { url: 'asset://' + path, extendData: { path } } } })
  const vid = (path: string) => ({
    insert: { 'chat-video': { url: 'asset://' + path, filename: 'v.mp4', filesize: 9, data: { path } } },
  })
  const emote = (name: string) => ({ insert: { 'chat-emote': { name } } })
  it.each<[string, ContentOp[], unknown[]]>([
    ['empty editor', [{ insert: '\n' }], []],
    ['blank text', [{ insert: '  \n \n' }], []],
    [
      'text, emoji and text are one trimmed text part',
      [{ insert: '  你好' }, emote('[微笑]'), { insert: '再见 \n' }],
      [{ type: 'text', data: '你好[微笑]再见' }],
    ],
    [
      'image then text',
      [img('/a.png'), { insert: ' 看这个\n' }],
      [
        { type: 'image', data: { url: 'asset:///a.png', filePath: '/a.png' } },
        { type: 'text', data: '看这个' },
      ],
    ],
    [
      'text, video, emoji, image in order',
      [{ insert: 'a\n' }, vid('/v.mp4'), emote('[OK]'), img('/b.jpg'), { insert: '\n' }],
      [
        { type: 'text', data: 'a' },
        { type: 'video', data: { url: 'asset:///v.mp4', filePath: '/v.mp4' } },
        { type: 'text', data: '[OK]' },
        { type: 'image', data: { url: 'asset:///b.jpg', filePath: '/b.jpg' } },
      ],
    ],
    ['inner line breaks stay', [{ insert: 'one\ntwo\n' }], [{ type: 'text', data: 'one\ntwo' }]],
  ])('%s', (_, ops, parts) => {
    expect(contentToParts(ops)).toEqual(parts)
  })
})

describe('pasted HTML', () => {
  const know = {
    isEmote: (n: string) => n === '[微笑]',
    embedOf: (kind: 'image' | 'video', path: unknown) =>
      kind === 'image' && path === '/picked.png'
        ? { 'chat-image': { url: 'asset://picked', extendData: { path: '/picked.png' } } }
        : undefined,
  }
  it('keeps plain text and known embeds, rebuilt from what the page knows', () => {
    const ops: ContentOp[] = [
      { insert: 'bold', attributes: { bold: true } },
      { insert: { 'chat-emote': { name: '[微笑]' } } },
      { insert: { 'chat-emote': { name: '[nope]' } } },
      { insert: { 'chat-image': { url: 'http://tracker/x.png', extendData: { path: '/picked.png' } } } },
      { insert: { 'chat-image': { url: 'asset://secret', extendData: { path: '/etc/shadow' } } } },
      { insert: { 'chat-video': { url: 'x', filename: 'v.mp4', filesize: 1, data: { path: '/picked.png' } } } },
      { insert: { image: 'http://elsewhere/a.png' } },
      { insert: '\n', attributes: { header: 1 } },
    ]
    expect(filterPastedOps(ops, know)).toEqual([
      { insert: 'bold' },
      { insert: { 'chat-emote': { name: '[微笑]' } } },
      { insert: { 'chat-image': { url: 'asset://picked', extendData: { path: '/picked.png' } } } },
      { insert: '\n' },
    ])
  })
})

describe('paste plan', () => {
  const file = new File(['x'], 'a.png', { type: 'image/png' })
  it.each([
    ['nothing offered', { types: [], html: '', text: '', files: [] }, { files: false }],
    ['plain text alone', { types: ['text/plain'], html: '', text: 'hi', files: [] }, { text: 'hi', files: false }],
    [
      'HTML with its text',
      { types: ['text/plain', 'text/html'], html: '<b>hi</b>', text: 'hi', files: [] },
      { html: '<b>hi</b>', files: false },
    ],
    [
      'a file list from a file manager',
      { types: ['text/plain', 'text/uri-list'], html: '', text: '/home/a.png', files: [] },
      { files: true },
    ],
    ['an image on the clipboard', { types: ['Files'], html: '', text: '', files: [file] }, { files: true }],
    [
      'HTML and files',
      { types: ['text/html', 'Files'], html: '<img>', text: '', files: [file] },
      { html: '<img>', files: true },
    ],
  ])('%s', (_, input, plan) => {
    expect(planPaste(input)).toEqual({ text: undefined, html: undefined, ...plan })
  })
})

describe('file rules', () => {
  it.each([
    ['png', 51 * MiB, 'image'],
    ['JPEG', 1, 'image'],
    ['gif', 1, 'image'],
    ['bmp', 1, 'image'],
    ['mp4', 50 * MiB, 'video'],
    ['MP4', 50 * MiB + 1, 'videoTooBig'],
    ['mov', 1, 'skip'],
    ['txt', 1, 'skip'],
    ['', 1, 'skip'],
  ])('a local .%s of %d bytes: %s', (extendName, fileSize, verdict) => {
    expect(judgeLocalFile({ extendName, fileSize, isExist: true })).toBe(verdict)
  })
  it('a missing file is skipped', () => {
    expect(judgeLocalFile({ extendName: 'png', fileSize: 0, isExist: false })).toBe('skip')
  })
  it.each([
    ['image/png', 'shot', 51 * MiB, 'image'],
    ['video/mp4', 'a.mp4', 51 * MiB, 'videoTooBig'],
    ['video/mp4', 'a', 1, 'video'],
    ['video/quicktime', 'a.mov', 1, 'videoNotMp4'],
    ['application/pdf', 'a.pdf', 1, 'skip'],
    ['', 'from-a-file-list.PNG', 1, 'image'],
    ['', 'from-a-file-list.mp4', 1, 'video'],
    ['', 'from-a-file-list.txt', 1, 'skip'],
  ])('pasted %s "%s" of %d bytes: %s', (type, name, size, verdict) => {
    expect(judgePastedFile({ type, name, size })).toBe(verdict)
  })
})

describe('editor forward', () => {
  it('answers the empty defaults before the editor registers, then forwards', () => {
    const f = createEditorForward()
    f.insertText('x')
    f.clear()
    expect(f.getContents()).toEqual([])
    expect(f.isEmpty()).toBe(true)
    expect(f.getCacheContentObject()).toBeUndefined()
    const calls: string[] = []
    f.register({
      insertText: (t) => calls.push('text:' + t),
      focus: () => calls.push('focus'),
      insertEmote: () => {},
      insertImage: () => {},
      insertVideo: () => {},
      getContents: () => [{ type: 'text', data: 'hi' }],
      clear: () => calls.push('clear'),
      getCacheContentObject: () => ({ ops: [] }),
      setCacheContentObject: () => {},
      isEmpty: () => false,
    })
    f.insertText('y')
    f.clear()
    expect(calls).toEqual(['text:y', 'clear'])
    expect(f.getContents()).toEqual([{ type: 'text', data: 'hi' }])
    expect(f.isEmpty()).toBe(false)
    f.unregister()
    expect(f.isEmpty()).toBe(true)
  })
})
