import { describe, expect, it } from 'vitest'
import { imageBox, remainingSeconds, stickerBox, voiceWidth } from './mediaBox'
import { decodeXmlText, openableUrl, parseContact, parseLink, parseMiniProgram, unwrapBrackets } from './shareParsers'
import { parseQuote, quoteLine } from '../quote'
import { msgTypeName, robotTypeText, unknownTypeText } from '../messageKinds'

describe('image box', () => {
  it.each([
    [300, 100, 170, 94],
    [100, 300, 100, 170],
    [80, 60, 80, 60],
    [120, 94, 120, 94],
    [1000, 800, 170, 94],
    [200, 200, 170, 170],
    [0, 0, 100, 100],
  ])('%i × %i → %i × %i', (w, h, width, height) => {
    expect(imageBox(w, h)).toEqual({ width, height })
  })
})

describe('voice bar', () => {
  it.each([
    [undefined, 95],
    [0, 95],
    [1, 95],
    [10, 95],
    [11, 120],
    [15, 120],
    [20, 120],
    [21, 170],
    [40, 170],
    [41, 210],
    [60, 210],
  ])('%s s → %i px', (seconds, width) => {
    expect(voiceWidth(seconds)).toBe(width)
  })

  it('counts whole seconds left', () => {
    expect([remainingSeconds(15, 0), remainingSeconds(15, 3.7), remainingSeconds(15, 20), remainingSeconds(NaN, 1)]).toEqual([15, 11, 0, 0])
  })
})

describe('sticker box', () => {
  it.each([
    [240, 120, { width: 120, height: 60 }],
    [60, 300, { width: 24, height: 120 }],
    [80, 80, { width: 80, height: 80 }],
    [0, 80, undefined],
  ])('%i × %i', (w, h, box) => {
    expect(stickerBox(w, h)).toEqual(box)
  })
})

const XML_LINK =
  '<?xml version="1.0"?><msg><appmsg appid=""><title>返利 &amp; 优惠 &lt;b&gt;</title><des>第二行</des>' +
  '<thumburl>https://img.example/t.png</thumburl><url>https://example.com/a?b=1&amp;c=2</url></appmsg></msg>'

describe('link share', () => {
  it.each([
    [
      'bracketed JSON',
      '[链接={"title":"标题","desc":"描述","image_url":"img-1","url":"https://e.com/[x]"}]',
      { title: '标题', desc: '描述', image: 'img-1', url: 'https://e.com/[x]' },
    ],
    [
      'JSON with a data object',
      '{"title":"外层","data":{"title":"内层","desc":"d","image_url":"i","url":"https://in"}}',
      { title: '内层', desc: 'd', image: 'i', url: 'https://in' },
    ],
    ['JSON whose data has no title', '{"title":"外层","url":"u","data":{"desc":"x"}}', { title: '外层', desc: '', image: '', url: 'u' }],
    ['XML inside msg', XML_LINK, { title: '返利 & 优惠 <b>', desc: '第二行', image: 'https://img.example/t.png', url: 'https://example.com/a?b=1&c=2' }],
    ['top-level appmsg', '<appmsg><title><![CDATA[<i>x</i>]]></title><url>http://a.b</url></appmsg>', { title: '<i>x</i>', desc: '', image: '', url: 'http://a.b' }],
  ])('%s', (_, message, share) => {
    expect(parseLink(message)).toEqual(share)
  })

  it.each(['', 'plain words', '{broken', '<msg><nothing/></msg>', '<unclosed'])('%j is not a link', (message) => {
    expect(parseLink(message)).toBeUndefined()
  })

  it('does not expand declared entities', () => {
    const bomb =
      '<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "AAAAAAAAAA"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>' +
      '<msg><appmsg><title>&b;</title><url>https://ok.example</url></appmsg></msg>'
    const share = parseLink(bomb)
    expect(share?.url).toBe('https://ok.example')
    expect(share?.title).toBe('&b;')
  })
})

describe('mini-program share', () => {
  it('reads the appmsg of msg, bracket wrapper removed', () => {
    const message =
      '[小程序=<msg><appmsg><title>t</title><sourcedisplayname>返利商城</sourcedisplayname><des>领券</des>' +
      '<url>https://mp.example/p</url><weappinfo><weappiconurl>https://icon.example/i.png</weappiconurl></weappinfo></appmsg></msg>]'
    expect(parseMiniProgram(message)).toEqual({ title: '返利商城', desc: '领券', icon: 'https://icon.example/i.png', url: 'https://mp.example/p' })
  })
  it('is nothing for JSON or text', () => {
    expect(parseMiniProgram('{"title":"x"}')).toBeUndefined()
    expect(parseMiniProgram('小程序')).toBeUndefined()
  })
})

describe('contact share', () => {
  it.each([
    ['JSON', '{"avatar":"a.png","source":"小王"}', { avatar: 'a.png', nick: '小王' }],
    ['XML attributes', '<msg smallheadimgurl="https://h/x" nickname="&lt;小李&gt;" username="v1"/>', { avatar: 'https://h/x', nick: '<小李>' }],
    ['XML without them', '<msg username="v1"/>', { avatar: '', nick: '' }],
    ['text', '名片', { avatar: '', nick: '' }],
  ])('%s', (_, message, share) => {
    expect(parseContact(message)).toEqual(share)
  })
})

describe('text helpers', () => {
  it('unwraps every wrapper and leaves other text', () => {
    expect(unwrapBrackets('[链接=a][链接=b]', '链接')).toBe('ab')
    expect(unwrapBrackets('[小程序=x]', '链接')).toBe('[小程序=x]')
  })
  it('decodes only the predefined entities and references', () => {
    expect(decodeXmlText('&lt;&gt;&amp;&quot;&apos;&#20320;&#x597D;&nbsp;&b;')).toBe('<>&"\'你好&nbsp;&b;')
  })
  it.each([
    ['https://a.example/x', 'https://a.example/x'],
    ['http://a.example', 'http://a.example/'],
    ['javascript:alert(1)', undefined],
    ['data:text/html,<b>x</b>', undefined],
    ['ftp://a.example', undefined],
    ['//a.example', undefined],
    ['', undefined],
  ])('openable %j', (url, out) => {
    expect(openableUrl(url)).toBe(out)
  })
})

describe('quote', () => {
  it.each([
    [
      'JSON',
      { UserNick: '张三', Message: '{"Message":"回复","QuoteUserNick":"李四","QuoteMessage":"\\n第一行\\n第二行","QuoteMessageId":"m1","QuoteMessageType":49}' },
      { Message: '回复', QuoteUserNick: '李四', QuoteMessage: '\n第一行\n第二行', QuoteMessageId: 'm1', QuoteMessageType: 49 },
      '李四：【小程序】第一行\n第二行',
    ],
    [
      'JSON without nick or type',
      { UserNick: '张三', Message: '{"QuoteMessage":"hi"}' },
      { Message: '', QuoteUserNick: '张三', QuoteMessage: 'hi', QuoteMessageId: '', QuoteMessageType: 0 },
      '张三：hi',
    ],
    [
      'plain text',
      { UserNick: '张三', Message: '<b>原文</b>' },
      { Message: '<b>原文</b>', QuoteUserNick: '张三', QuoteMessage: '', QuoteMessageId: '', QuoteMessageType: 0 },
      '张三：',
    ],
    ['broken JSON', { UserNick: 'n', Message: '{oops' }, { Message: '{oops', QuoteUserNick: 'n', QuoteMessage: '', QuoteMessageId: '', QuoteMessageType: 0 }, 'n：'],
  ])('%s', (_, quote, view, line) => {
    const parsed = parseQuote(quote)
    expect(parsed).toEqual(view)
    expect(quoteLine(parsed!)).toBe(line)
  })
  it('is nothing without a quote', () => {
    expect(parseQuote(undefined)).toBeUndefined()
  })
})

describe('names', () => {
  it('types and networks', () => {
    expect([1, 7, 12, 14, 99].map(msgTypeName)).toEqual(['文本', '大表情', '撤回', '邀请进群', '未知'])
    expect(unknownTypeText(10)).toBe('【红包】无法解析此类型消息')
    expect([0, 1, 2, 7].map(robotTypeText)).toEqual(['个人微信', '企业微信', 'QQ', '企业微信'])
  })
})
