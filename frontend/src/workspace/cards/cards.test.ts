// @vitest-environment jsdom
// Cards mounted as the conversation mounts them: inside a parent that
// provides the chat context, with the page's stores and toast services.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, onBeforeUnmount, reactive, type Component } from 'vue'
import { createPinia } from 'pinia'
import { createChatContext, provideChatContext, QUOTE_NOT_FOUND, type ChatContext } from '@/workspace/chatContext'
import { publishPageServices, type PageServices } from '@/common/pageGlobals'
import { MsgType, type MsgRecord } from '@/conversation/msgRecord'
import { SendState } from '@/conversation/messageType'
import { useSendRecordsStore } from '@/conversation/sendRecords'
import type { CsImReceiveUserMessage } from '@/server/proto/messages'
import { chatMessageCard, chatMessageProps } from '@/workspace/talk/ChatMessage'
import { useTalkMessages } from '@/workspace/talk/useTalkMessages'
import { cardFor } from './cardTable'
import { cardTime } from './cardTime'
import { directionOf, type CardStyle } from './cardProps'
import { headImage } from './people'
import { cssUrl, headClass } from './headStyles'
import { DEFAULT_AVATAR } from '@/common/userHead'

const toasts: string[] = []
const shellCalls: Array<[string, unknown]> = []

beforeEach(() => {
  toasts.length = 0
  shellCalls.length = 0
  const toast = (kind: string) => (text: string) => toasts.push(`${kind}:${text}`)
  publishPageServices({ $message: { error: toast('error'), success: toast('success') } } as unknown as PageServices)
  window.__shell = {
    invoke: async (cmd: string, args?: unknown) => {
      shellCalls.push([cmd, args])
      return null
    },
    listen: async () => () => {},
    emit: async () => {},
    label: 'mian',
    ready: Promise.resolve(),
  }
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    return Promise.resolve()
  })
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {})
})

const mounted: Array<() => void> = []
afterEach(() => {
  while (mounted.length) mounted.pop()!()
  vi.restoreAllMocks()
})

function record(fields: Partial<MsgRecord>): MsgRecord {
  return reactive({
    Id: '1',
    QdUserId: '0',
    UserId: '42',
    Robot: { Id: '5', Username: 'robot_u', Nick: '小助手', RobotType: 2, HeadUrl: '' },
    MsgId: 'm1',
    MsgType: 1,
    Message: '',
    AnalysisMessage: '',
    IsRobotSend: false,
    Other: '',
    SendDateTime: new Date(2026, 0, 2, 3, 4, 5),
    Order: 1,
    IsRevoke: false,
    CreateTime: new Date(2026, 0, 2, 3, 4, 5),
    TaraceId: '',
    UpdateView: 1,
    IsHistory: true,
    Sequence: 1,
    ...fields,
  }) as MsgRecord
}

const USER = { Id: '42', HeadUrl: '', Nick: '顾客', UserName: 'cust' }

/** Mounts `Parent` with a fresh store in a root of its own, unmounted after the test; answers the root. */
function mountApp(Parent: Component): HTMLElement {
  const root = document.createElement('div')
  document.body.append(root)
  const app = createApp(Parent)
  app.use(createPinia())
  app.mount(root)
  mounted.push(() => {
    app.unmount()
    root.remove()
  })
  return root
}

/** Mounts the card of each record; answers the root element and the context. */
function mountCards(
  records: MsgRecord[],
  style: CardStyle = 'talk',
  context: ChatContext = createChatContext(),
  user: typeof USER = USER,
) {
  const Parent = defineComponent({
    setup() {
      provideChatContext(context)
      return () =>
        records.map((r) =>
          h(cardFor(r.MsgType, style) as Component, {
            key: r.MsgId,
            msgRecord: r,
            user,
            direction: directionOf(r),
            cardStyle: style,
          }),
        )
    },
  })
  return { root: mountApp(Parent), context }
}

const $ = (root: Element, test: string) => root.querySelector(`[data-test="${test}"]`) as HTMLElement

describe('text', () => {
  it('shows markup as its characters', () => {
    const text = '<b>粗</b><img src=x onerror="window.hit=1"> "\'&amp; \u202e倒'
    const { root } = mountCards([record({ Message: text })])
    const bubble = $(root, 'text-bubble')
    expect(bubble.querySelector('b, img, script')).toBeNull()
    expect(bubble.textContent).toBe(text)
  })

  it('opens web links through the shell and refuses others', async () => {
    const { root } = mountCards([record({ Message: 'see https://shop.example/a?b=1 or ftp://files.example/x' })])
    const [web, ftp] = Array.from(root.querySelectorAll('a'))
    web.click()
    ftp.click()
    await nextTick()
    expect(shellCalls).toEqual([['shell:opener|open', { url: 'https://shop.example/a?b=1' }]])
    expect(toasts).toEqual(['error:无效地址'])
  })
})

describe('image', () => {
  function load(img: HTMLImageElement, w: number, h: number) {
    Object.defineProperty(img, 'naturalWidth', { value: w, configurable: true })
    Object.defineProperty(img, 'naturalHeight', { value: h, configurable: true })
    img.dispatchEvent(new Event('load'))
  }

  it.each([
    [true, 1],
    [false, 2],
  ])('sizes its box once the thumbnail loads (history %s)', async (isHistory, updateView) => {
    const r = record({ MsgType: 2, IsHistory: isHistory, ImageData: { ImagePath: 'big', ThumbImagePath: 'thumb' } })
    const { root } = mountCards([r])
    const box = $(root, 'image-card')
    expect([box.style.width, box.style.height]).toEqual(['100px', '100px'])
    const img = box.querySelector('img')!
    expect(img.getAttribute('src')).toContain('/api/Resources-Resources/GetNoLogin?fileId=thumb')
    load(img, 300, 100)
    load(img, 300, 100)
    await nextTick()
    expect([box.style.width, box.style.height]).toEqual(['170px', '94px'])
    expect(r.UpdateView).toBe(updateView)
  })

  it('shows "图片失效" when the picture fails', async () => {
    const { root } = mountCards([record({ MsgType: 2, ImageData: { ImagePath: 'p', ThumbImagePath: 'p' } })])
    $(root, 'image-card').querySelector('img')!.dispatchEvent(new Event('error'))
    await nextTick()
    expect($(root, 'image-failed').textContent).toBe('图片失效')
  })
})

describe('voice', () => {
  it('plays one clip at a time, its bar as wide as its length', async () => {
    const a = record({ Id: 'a', MsgId: 'a', MsgType: 6, VoiceData: { VoicePath: 'va', VoiceLength: 15 } })
    const b = record({ Id: 'b', MsgId: 'b', MsgType: 6, VoiceData: { VoicePath: 'vb', VoiceLength: 45 } })
    const { root } = mountCards([a, b])
    const [barA, barB] = Array.from(root.querySelectorAll<HTMLElement>('[data-test="voice-bar"]'))
    expect([barA.style.width, barB.style.width]).toEqual(['120px', '210px'])
    expect(barA.textContent).toContain('15"')
    barA.click()
    await nextTick()
    expect([barA.dataset.playing, barB.dataset.playing]).toEqual(['true', 'false'])
    barB.click()
    await nextTick()
    expect([barA.dataset.playing, barB.dataset.playing]).toEqual(['false', 'true'])
    barB.click()
    await nextTick()
    expect(barB.dataset.playing).toBe('false')
  })
})

describe('shares', () => {
  it.each([
    ['javascript:alert(1)', []],
    ['data:text/html,<script>x</script>', []],
    ['https://shop.example/p', [['shell:opener|open', { url: 'https://shop.example/p' }]]],
  ])('a link card to %s', async (url, calls) => {
    const message = `[链接=${JSON.stringify({ title: '<b>标题</b>', desc: 'd', image_url: '', url })}]`
    const { root } = mountCards([record({ MsgType: 4, Message: message })])
    const card = $(root, 'link-card')
    expect(card.querySelector('b')).toBeNull()
    expect(card.textContent).toContain('<b>标题</b>')
    card.click()
    await nextTick()
    expect(shellCalls).toEqual(calls)
    expect(toasts).toEqual(calls.length ? [] : ['error:无效地址'])
  })

  it.each([
    [9, '【转账】无法解析此类型消息'],
    [13, '【共享位置】无法解析此类型消息'],
    [99, '【未知】无法解析此类型消息'],
    [4, '【链接】无法解析此类型消息'],
    [7, '【大表情】无法解析此类型消息'],
  ])('type %i without readable contents says so', (type, text) => {
    const { root } = mountCards([record({ MsgType: type, Message: 'not readable' })])
    expect($(root, 'unknown').textContent).toBe(text)
  })
})

describe('pictures of people and shares', () => {
  it('shows head images and share pictures at their own addresses; only message files are downloads', () => {
    const user = { Id: '42', HeadUrl: 'https://cdn.example/head/0', Nick: '顾客', UserName: 'cust' }
    const robot = { Id: '5', Username: 'r', Nick: 'r', RobotType: 0, HeadUrl: 'https://cdn.example/robot.png' }
    const link = `[链接=${JSON.stringify({ title: 't', desc: 'd', image_url: 'https://cdn.example/link.jpg', url: 'https://x.example' })}]`
    const miniProgram =
      '<msg><appmsg><sourcedisplayname>s</sourcedisplayname><url>https://mp.example</url>' +
      '<weappinfo><weappiconurl>https://cdn.example/mp.png</weappiconurl></weappinfo></appmsg></msg>'
    const { root } = mountCards(
      [
        record({ MsgId: 'a', Message: '在吗' }),
        record({ MsgId: 'b', Message: '在', IsRobotSend: true, Robot: robot }),
        record({ MsgId: 'c', MsgType: 4, Message: link }),
        record({ MsgId: 'd', MsgType: 5, Message: miniProgram }),
        record({ MsgId: 'e', MsgType: 8, Message: JSON.stringify({ avatar: 'https://cdn.example/card.jpg', source: '名片' }) }),
        record({ MsgId: 'f', MsgType: 7, CustomEmoji: { Name: 'n', Url: 'emoji-file', Width: 9, Height: 9 } }),
      ],
      'talk',
      createChatContext(),
      user,
    )
    const srcs = [...root.querySelectorAll('img')].map((i) => i.getAttribute('src'))
    const heads = [...root.querySelectorAll('.avatar, .chip-head')].map((e) => getComputedStyle(e).backgroundImage)
    expect(heads).toEqual(expect.arrayContaining([cssUrl('https://cdn.example/head/64'), cssUrl('https://cdn.example/robot.png')]))
    expect(srcs).toEqual(
      expect.arrayContaining([
        'https://cdn.example/link.jpg',
        'https://cdn.example/mp.png',
        'https://cdn.example/card.jpg',
      ]),
    )
    expect(srcs.filter((s) => s?.includes('GetNoLogin'))).toEqual([expect.stringMatching(/GetNoLogin\?fileId=emoji-file$/)])
  })

  it.each([
    ['', DEFAULT_AVATAR],
    ['file-id-7', DEFAULT_AVATAR],
    ['asset://localhost/etc/passwd', DEFAULT_AVATAR],
    ['javascript:alert(1)', DEFAULT_AVATAR],
    ['http://127.0.0.1:9/h/64', 'http://127.0.0.1:9/h/64'],
    ['HTTPS://cdn.example/a.png', 'HTTPS://cdn.example/a.png'],
  ])('head image %j is shown as %j', (address, shown) => {
    expect(headImage(address)).toBe(shown)
  })
})

describe('head pictures', () => {
  const shown = (className: string) => {
    const box = document.createElement('span')
    box.className = className
    document.body.append(box)
    const image = getComputedStyle(box).backgroundImage
    box.remove()
    return image
  }

  it('gives an address one class, its picture as background, and the default avatar once it fails', () => {
    const probes: HTMLImageElement[] = []
    vi.spyOn(HTMLImageElement.prototype, 'src', 'set').mockImplementation(function (this: HTMLImageElement) {
      probes.push(this)
    })
    const head = headClass('https://cdn.example/h/1.png')
    expect(headClass('https://cdn.example/h/1.png')).toBe(head)
    expect(headClass('https://cdn.example/h/2.png')).not.toBe(head)
    expect(shown(head)).toBe(cssUrl('https://cdn.example/h/1.png'))
    expect(probes).toHaveLength(2)
    probes[0].dispatchEvent(new Event('error'))
    expect(shown(head)).toBe(cssUrl(DEFAULT_AVATAR))
    // The default avatar itself needs no probe.
    expect(shown(headClass(DEFAULT_AVATAR))).toBe(cssUrl(DEFAULT_AVATAR))
    expect(probes).toHaveLength(2)
  })

  it('keeps an address that holds style text inside its own value', () => {
    vi.spyOn(HTMLImageElement.prototype, 'src', 'set').mockImplementation(() => {})
    const hostile = 'https://x.example/a") } body { display: none } .y { b: url("\\'
    expect(cssUrl(hostile + '\n')).toBe('url("https://x.example/a\\22 ) } body { display: none } .y { b: url(\\22 \\5c \\a ")')
    const head = headClass(hostile)
    // One url() whose text, read back, is the whole address.
    const value = /^url\("(.*)"\)$/.exec(shown(head))
    expect(value?.[1].replace(/\\(.)/g, '$1')).toBe(hostile)
    expect(getComputedStyle(document.body).display).not.toBe('none')
  })
})

describe('frames and quotes', () => {
  it('marks revoked messages in both layouts', () => {
    const r = record({ Message: 'x', IsRevoke: true })
    expect($(mountCards([r], 'talk').root, 'revoked').textContent).toBe('已撤回')
    expect($(mountCards([r], 'record').root, 'revoked').textContent).toBe('消息已撤回')
    expect($(mountCards([r], 'record').root, 'original-text')).not.toBeNull()
  })

  it('jumps to the quoted message and shows a failed jump', async () => {
    const context = createChatContext()
    const asked: string[] = []
    context.skipQuote = (id) => {
      asked.push(id)
      return Promise.reject(new Error(QUOTE_NOT_FOUND))
    }
    const quote = { UserNick: '顾客', Message: JSON.stringify({ QuoteMessage: '\n原话', QuoteMessageId: 'q-7' }) }
    const { root } = mountCards([record({ Message: '回复', Qoute: quote })], 'talk', context)
    expect($(root, 'quote').textContent).toContain('顾客：原话')
    $(root, 'quote-jump').click()
    await new Promise((r) => setTimeout(r, 0))
    expect(asked).toEqual(['q-7'])
    expect(toasts).toEqual([`error:${QUOTE_NOT_FOUND}`])
  })

  it('offers no jump on the agent side or without an id', () => {
    const quote = { UserNick: 'n', Message: JSON.stringify({ QuoteMessage: 'x', QuoteMessageId: 'q' }) }
    const right = mountCards([record({ IsRobotSend: true, Message: 'a', Qoute: quote })]).root
    const noId = mountCards([record({ Message: 'a', Qoute: { UserNick: 'n', Message: 'plain' } })]).root
    expect($(right, 'quote')).not.toBeNull()
    expect($(right, 'quote-jump')).toBeNull()
    expect($(noId, 'quote-jump')).toBeNull()
  })
})

describe("the robot's copy button", () => {
  const robotCard = () => mountCards([record({ IsRobotSend: true, Message: 'a' })]).root
  const settle = () => new Promise((r) => setTimeout(r, 0))
  const clipboardWrites = () => shellCalls.filter(([cmd]) => cmd.includes('clipboard'))

  it('copies the robot account on a first click', async () => {
    const root = robotCard()
    $(root, 'copy').click()
    await settle()
    expect(clipboardWrites()).toEqual([['shell:clipboard|write_text', { text: 'robot_u' }]])
    expect(toasts).toEqual(['success:复制成功！'])
  })

  it('becomes the real button when the pointer comes, and copies from it', async () => {
    const root = robotCard()
    const standIn = $(root, 'copy')
    standIn.dispatchEvent(new Event('pointerenter'))
    await nextTick()
    const button = $(root, 'copy')
    expect(button).not.toBe(standIn)
    expect(button.title).toBe('复制')
    button.click()
    await settle()
    expect(clipboardWrites()).toEqual([['shell:clipboard|write_text', { text: 'robot_u' }]])
    expect(toasts).toEqual(['success:复制成功！'])
  })
})

describe('card time', () => {
  it.each([
    [new Date(2026, 0, 5, 7, 8, 9), '2026-01-05 07:08:09'],
    [new Date(2026, 11, 16, 23, 59, 59), '2026-12-16 23:59:59'],
    [new Date(999, 1, 3, 0, 0, 0), '0999-02-03 00:00:00'],
    [new Date(Number.NaN), ''],
    [undefined, ''],
    [null, ''],
  ])('%s reads %j', (date, text) => {
    expect(cardTime(date)).toBe(text)
  })
})

describe('cards of the open conversation', () => {
  // The list's records are plain data: a card is drawn again because its
  // record is replaced, not because a field of it is watched.
  function mountTalk() {
    let talk!: ReturnType<typeof useTalkMessages>
    const Parent = defineComponent({
      setup() {
        provideChatContext(createChatContext())
        talk = useTalkMessages({ selectedUserId: () => '42', onListReplaced: () => {}, onReceived: () => {}, onSent: () => {} })
        talk.start()
        onBeforeUnmount(talk.stop)
        return () => talk.messages.value.map((m) => h(chatMessageCard(m) as Component, { key: m.MsgId, ...chatMessageProps(m, USER) }))
      },
    })
    return { root: mountApp(Parent), talk: () => talk }
  }
  const session = {
    UserId: '42',
    User: { Id: '42', UserName: 'cust', Nick: '顾客', HeadUrl: '' },
    Robot: { Id: '5', Username: 'robot_u', Nick: '小助手', RobotType: 2, HeadUrl: '' },
  }

  it('a sent picture leaves its spinner when its send is confirmed, and a revoke shows on the card', async () => {
    const { root, talk } = mountTalk()
    const sends = useSendRecordsStore()
    sends.addMessage('7-1700000000000-pcim', session, (r) => {
      r.MsgType = 2
      r.ImageData = { ImagePath: 'asset://localhost/a.png', ThumbImagePath: 'asset://localhost/a.png' }
      r.SendState = SendState.Sending
    })
    await nextTick()
    const card = () => root.querySelector('[data-test="talk-card"]') as HTMLElement
    expect($(card(), 'send-state').dataset.state).toBe(String(SendState.Sending))
    expect(card().querySelector('.n-spin')).not.toBeNull()
    const before = talk().messages.value[0]
    sends.updateMessage('7-1700000000000-pcim', (r) => (r.SendState = SendState.Success))
    await nextTick()
    expect($(card(), 'send-state').dataset.state).toBe(String(SendState.Success))
    expect(card().querySelector('.n-spin')).toBeNull()
    // The list holds its own copy: the store's record is not the one drawn.
    expect([talk().messages.value[0] === before, before.SendState]).toEqual([false, SendState.Sending])

    expect($(card(), 'revoked')).toBeNull()
    const revoke = { User: { Id: 42 }, Robot: { Id: 5 }, MsgType: MsgType.Revoke, MsgId: '7-1700000000000-pcim' }
    talk().onLive(revoke as unknown as CsImReceiveUserMessage)
    await nextTick()
    expect($(card(), 'revoked').textContent).toBe('已撤回')
  })
})
