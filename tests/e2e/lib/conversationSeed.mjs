// Conversations for the message cards: one card of every message type, a
// hostile text in every field a card shows, and the pictures they load.
import { INJECTION } from './sessionSeed.mjs'

const svg = (w, h, fill) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
  `<rect width="${w}" height="${h}" fill="${fill}"/><circle cx="${w / 2}" cy="${h / 2}" r="${Math.min(w, h) / 4}" fill="#fff" opacity="0.6"/></svg>`

export const FILES = {
  'pic-wide': { contentType: 'image/svg+xml', text: svg(300, 100, '#6a9fd8') },
  'pic-tall': { contentType: 'image/svg+xml', text: svg(100, 300, '#d89a6a') },
  'pic-sticker': { contentType: 'image/svg+xml', text: svg(240, 240, '#f2c94c') },
  'pic-icon': { contentType: 'image/svg+xml', text: svg(40, 40, '#7b68ee') },
}

const json = (v) => JSON.stringify(v)

/** Oldest first; every record has its own MsgId so quotes can point at them. */
export function everyTypeRecords() {
  return [
    { MsgId: 'all-1', Message: '你好[微笑]，这个商品的返利怎么算？\n链接：https://shop.example/item?id=1' },
    { MsgId: 'all-2', IsRobotSend: true, Message: '您好，下单并确认收货后 7 天内返利到账[玫瑰]' },
    { MsgId: 'all-3', MsgType: 2, Message: json({ ImagePath: 'pic-wide', ThumbImagePath: 'pic-wide' }) },
    { MsgId: 'all-4', MsgType: 2, IsRobotSend: true, Message: json({ ImagePath: 'pic-tall', ThumbImagePath: 'pic-tall' }) },
    { MsgId: 'all-5', MsgType: 3, Message: json({ VideoPath: 'vid-1', VideoImagePath: 'pic-tall' }) },
    {
      MsgId: 'all-6',
      MsgType: 4,
      Message: `[链接=${json({ title: '618 返利狂欢节', desc: '全场最高返 50%，点击查看详情', image_url: 'pic-icon', url: 'https://shop.example/618' })}]`,
    },
    {
      MsgId: 'all-7',
      MsgType: 4,
      Message:
        '<msg><appmsg><title>新人专享 &amp; 首单立减</title><des>注册即送 10 元无门槛券</des>' +
        '<thumburl>pic-icon</thumburl><url>https://shop.example/new</url></appmsg></msg>',
    },
    {
      MsgId: 'all-8',
      MsgType: 5,
      Message:
        '<msg><appmsg><title>t</title><sourcedisplayname>返利商城</sourcedisplayname><des>每日签到领积分</des>' +
        '<url>https://mp.example/p</url><weappinfo><weappiconurl>pic-icon</weappiconurl></weappinfo></appmsg></msg>',
    },
    { MsgId: 'all-9', MsgType: 6, Message: json({ VoicePath: 'voice-1', VoiceLength: 15 }) },
    { MsgId: 'all-10', MsgType: 7, Message: json({ Name: '[好的]', Url: 'pic-sticker', Width: 240, Height: 240 }) },
    { MsgId: 'all-11', MsgType: 8, Message: json({ avatar: 'pic-icon', source: '推荐的朋友小李' }) },
    { MsgId: 'all-12', MsgType: 8, Message: '<msg smallheadimgurl="pic-icon" nickname="老客户王姐" username="v1"/>' },
    ...[9, 10, 11, 13, 14, 99].map((t) => ({ MsgId: `all-t${t}`, MsgType: t, Message: 'opaque' })),
    {
      MsgId: 'all-19',
      Message: '就是上面那个商品',
      Qoute: { UserNick: '张伟', Message: json({ Message: '就是上面那个商品', QuoteUserNick: '张伟', QuoteMessage: '你好[微笑]，这个商品的返利怎么算？', QuoteMessageId: 'all-1', QuoteMessageType: 1 }) },
    },
    {
      MsgId: 'all-20',
      Message: '这条太早了',
      Qoute: { UserNick: '张伟', Message: json({ QuoteMessage: '很久以前的话', QuoteMessageId: 'gone-away', QuoteMessageType: 49 }) },
    },
    { MsgId: 'all-21', IsRobotSend: true, IsRevoke: true, Message: '发错了' },
    { MsgId: 'all-22', IsRobotSend: true, Message: '好的，已为您查询', Qoute: { UserNick: '张伟', Message: '就是上面那个商品' } },
  ]
}

/** Texts that must stay text in every field of every card (11 cards each and one more: 100 records, one history page). */
export const HOSTILE = INJECTION
export const HOSTILE_URLS = ['javascript:window.__pwned=9', 'data:text/html,<script>window.__pwned=10</script>', 'https://evil.example/x.png', '"><img src=x onerror=window.__pwned=11>']

const xmlEscape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
const ENTITY_BOMB = '<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "AAAAAAAAAA"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>'
/** A share that names an outside entity: refused whole, shown as the unknown-type text. */
export const EXTERNAL_ENTITY =
  '<?xml version="1.0"?><!DOCTYPE m [<!ENTITY ext SYSTEM "https://evil.example/dtd">]><msg><appmsg><title>&ext;</title><url>https://a.example</url></appmsg></msg>'

export function hostileRecords() {
  const out = []
  HOSTILE.forEach((t, i) => {
    const u = HOSTILE_URLS[i % HOSTILE_URLS.length]
    const quote = json({ Message: t, QuoteUserNick: t, QuoteMessage: t, QuoteMessageId: t, QuoteMessageType: 49 })
    out.push(
      { MsgId: `bad-text-${i}`, Message: t, Qoute: { UserNick: t, Message: quote } },
      { MsgId: `bad-right-${i}`, IsRobotSend: true, Message: t, Qoute: { UserNick: t, Message: t } },
      { MsgId: `bad-link-${i}`, MsgType: 4, Message: `[链接=${json({ title: t, desc: t, image_url: u, url: u })}]` },
      {
        MsgId: `bad-xml-${i}`,
        MsgType: 4,
        Message: `${ENTITY_BOMB}<msg><appmsg><title>${xmlEscape(t)}&b;</title><des>${xmlEscape(t)}</des><thumburl>${xmlEscape(u)}</thumburl><url>${xmlEscape(u)}</url></appmsg></msg>`,
      },
      {
        MsgId: `bad-mp-${i}`,
        MsgType: 5,
        Message: `<msg><appmsg><sourcedisplayname>${xmlEscape(t)}</sourcedisplayname><des>${xmlEscape(t)}</des><url>${xmlEscape(u)}</url><weappinfo><weappiconurl>${xmlEscape(u)}</weappiconurl></weappinfo></appmsg></msg>`,
      },
      { MsgId: `bad-card-${i}`, MsgType: 8, Message: json({ avatar: u, source: t }) },
      { MsgId: `bad-cardx-${i}`, MsgType: 8, Message: `<msg smallheadimgurl="${xmlEscape(u)}" nickname="${xmlEscape(t)}"/>` },
      { MsgId: `bad-img-${i}`, MsgType: 2, Message: json({ ImagePath: u, ThumbImagePath: u }) },
      { MsgId: `bad-vid-${i}`, MsgType: 3, Message: json({ VideoPath: u, VideoImagePath: u }) },
      { MsgId: `bad-voice-${i}`, MsgType: 6, Message: json({ VoicePath: u, VoiceLength: 30 }) },
      { MsgId: `bad-sticker-${i}`, MsgType: 7, Message: json({ Name: t, Url: u, Width: 99999, Height: 1 }) },
    )
  })
  out.push({ MsgId: 'bad-external', MsgType: 4, Message: EXTERNAL_ENTITY })
  return out
}

/** `count` plain texts of alternating sides, oldest first. */
export function manyRecords(count, prefix = 'many') {
  return Array.from({ length: count }, (_, i) => ({
    MsgId: `${prefix}-${i + 1}`,
    IsRobotSend: i % 3 === 2,
    Message: i % 7 === 0 ? `第${i + 1}条：请问这个订单的返利什么时候到账？[微笑]\n订单号 20261216${String(i).padStart(4, '0')}` : `第${i + 1}条消息`,
  }))
}
