// The send panel in the real main window against the stand-in server: what
// another program put on the clipboard (a file list, HTML with a forged
// image), sending text, emoji and a picture as separate frames, drafts across
// customers, a refused send that keeps what was typed, the chat-record window,
// the lock of another agent's customer and Esc on the last waiting session.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, rm, truncate, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { releaseClipboard, xclipPut } from './lib/clipboard.mjs'
import { encodePng } from './lib/png.mjs'
import { frames, invoke, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'
import { AGENT_ID } from './lib/sessionSeed.mjs'

// A 160 × 100 picture: a blue to orange gradient.
const PNG = encodePng(
  160,
  100,
  Array.from({ length: 160 * 100 }, (_, i) => {
    const t = (i % 160) / 159
    return [Math.round(40 + 200 * t), Math.round(120 + 40 * t), Math.round(230 - 180 * t), 255]
  }).flat(),
)
const ZHANG = { id: '1700000000001', nick: '张伟' }
const WANG = { id: '1700000000002', nick: '王芳' }
const LI = { id: '1700000000003', nick: '李娜' }
const LIU = { id: '1700000000004', nick: '刘洋' }
const CHEN = { id: '1700000000005', nick: '陈静' }

const EDITOR = '[data-test=send-panel] .ql-editor'
const framesIn = async (server, command) =>
  (await server.control('GET', 'ws/log')).entries.filter((e) => e.direction === 'in' && e.command === command)

describe('send panel in the main window', { timeout: 300_000 }, () => {
  let server
  let host
  let main
  let dir
  const files = {}

  const editorState = () =>
    main.$eval(EDITOR, (e) => ({
      text: e.innerText.replace(/\n+$/, ''),
      emotes: [...e.querySelectorAll('img.chat-emote')].map((i) => i.dataset.name),
      images: [...e.querySelectorAll('img.chat-image')].map((i) => i.dataset.path),
      videos: [...e.querySelectorAll('img.chat-video')].map((i) => [i.dataset.filename, i.width, i.height]),
      outside: [...e.querySelectorAll('img')].filter((i) => /^https?:/.test(i.getAttribute('src'))).length,
    }))

  async function select(who) {
    // The list may still move (its rows are recycled): click until the pane shows the customer.
    await waitUntil(
      () =>
        main.evaluate((id, nick) => {
          if (document.querySelector('[data-test=pane-nick]')?.textContent.trim() === nick) return true
          document.querySelector(`[data-test=session-item][data-user-id="${id}"]`)?.click()
          return false
        }, who.id, who.nick),
      `${who.nick} to be open`,
    )
    await main.waitForSelector(EDITOR, { timeout: 15_000 })
  }

  async function typeInEditor(text) {
    await main.click(EDITOR)
    await main.keyboard.type(text)
  }

  async function pasteFrom(data, type) {
    await xclipPut(data, type)
    await main.focus(EDITOR)
    await main.keyboard.down('Control')
    await main.keyboard.press('KeyV')
    await main.keyboard.up('Control')
  }

  // The texts of the tooltips on screen.
  const tooltips = () => main.$$eval('.n-tooltip', (l) => l.filter((e) => e.getClientRects().length > 0).map((e) => e.textContent.trim()))
  const clearEditor = () =>
    main.evaluate((sel) => {
      document.querySelector(sel).focus()
      document.execCommand('selectAll')
      document.execCommand('delete')
    }, EDITOR)

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'vorlan-send-'))
    files.png = join(dir, '商品截图.png')
    files.mp4 = join(dir, '一段很长很长的开箱视频文件名字.mp4')
    files.big = join(dir, 'big.mp4')
    files.txt = join(dir, 'notes.txt')
    await writeFile(files.png, PNG)
    await writeFile(files.mp4, Buffer.alloc(2_345_678, 1))
    await writeFile(files.big, '')
    await truncate(files.big, 51 * 1024 * 1024)
    await writeFile(files.txt, 'x')

    server = await startStandIn()
    host = await startHost()
    main = await openMainWindow(host, server)
    await main.waitForSelector('[data-test=session-item]', { timeout: 30_000 })
    // Authenticated on its link: sends can leave.
    await waitUntil(async () => (await server.control('GET', 'ws/connections')).connections.some((c) => c.authenticated), 'the link')
  })

  after(async () => {
    releaseClipboard()
    if (host) {
      await saveArtifact('send-panel-host.log', host.output())
      if (server) await saveArtifact('send-panel-frames.json', JSON.stringify((await server.control('GET', 'ws/log').catch(() => ({}))).entries ?? [], null, 1))
      await host.close()
    }
    await server?.stop()
    if (dir) await rm(dir, { recursive: true, force: true })
  })

  it('pastes a file list copied by another program: the picture and the mp4 go in, the 51 MiB mp4 and other files do not', async () => {
    await select(ZHANG)
    const uris = [files.png, files.mp4, files.big, files.txt].map((p) => pathToFileURL(p).href).join('\r\n') + '\r\n'
    await pasteFrom(uris, 'text/uri-list')
    await waitUntil(async () => (await editorState()).videos.length === 1, 'the video card')
    const state = await editorState()
    assert.deepEqual(state.images, [files.png])
    assert.deepEqual(state.videos, [['一段很长很长的开箱视频文件名字.mp4', 180, 42]])
    assert.equal(state.text, '')
    await waitUntil(
      () => main.evaluate(() => [...document.querySelectorAll('.n-message')].some((m) => m.textContent.includes('视频大小不能大于50M'))),
      'the 50M toast',
    )
    await saveScreenshot(main, 'send-panel-pasted-files')
    await clearEditor()
  })

  it('pastes HTML from another program as text and emoji only: a forged image with a path is refused', async () => {
    await pasteFrom(
      '<meta charset="utf-8"><p><b>您好</b><img class="chat-emote" data-name="[微笑]" src="http://127.0.0.1:9/e.png">' +
        `<img class="chat-image" data-path="/etc/passwd" src="http://127.0.0.1:9/track.png">` +
        `<img class="chat-image" data-path="${files.png}" src="asset://localhost/x">` +
        '<img src="http://127.0.0.1:9/other.png">再见</p>',
      'text/html',
    )
    await waitUntil(async () => (await editorState()).text.includes('再见'), 'the pasted text')
    const state = await editorState()
    assert.deepEqual(state, { text: '您好再见', emotes: ['[微笑]'], images: [files.png], videos: [], outside: 0 })
    await clearEditor()
  })

  it('sends text, emoji and a picture as a text frame and an asset frame', async () => {
    await server.control('DELETE', 'ws/log')
    await typeInEditor('你好 ')
    // The tooltip shown on hovering goes with the click, off the opened picker.
    await main.hover('[aria-label=表情]')
    await waitUntil(async () => (await tooltips()).includes('表情'), 'the tooltip')
    await main.click('[aria-label=表情]')
    await main.waitForSelector('[data-testid=emote-view] img[alt="[微笑]"]', { visible: true })
    await waitUntil(async () => (await tooltips()).length === 0, 'the tooltip to go')
    await main.click('[data-testid=emote-view] img[alt="[微笑]"]')
    await main.keyboard.type(' 请看图')
    await pasteFrom(pathToFileURL(files.png).href + '\r\n', 'text/uri-list')
    await waitUntil(async () => (await editorState()).images.length === 1, 'the picture')
    // The message menu's "引用" raises this page-wide event with the record.
    await main.evaluate((userId) => {
      window.__pages.globalEvent.emit('insertMessageQuote', { Id: '9001', MsgId: 'msg-9001', UserId: userId, Message: '你好，我的订单返利什么时候到账？' })
    }, ZHANG.id)
    const bar = await main.waitForSelector('[data-test=quote-bar]')
    assert.equal(await bar.evaluate((e) => e.textContent.replace(/\s+/g, '')), '引用张伟：你好，我的订单返利什么时候到账？')
    await saveScreenshot(main, 'send-panel-composed')
    await main.keyboard.press('Enter')
    const assets = await waitUntil(async () => {
      const f = await framesIn(server, 1001)
      return f.length > 0 ? f : null
    }, 'the asset frame', 30_000)
    const texts = await framesIn(server, 1000)
    assert.equal(texts.length, 1)
    assert.equal(texts[0].message.Content, '你好 [微笑] 请看图')
    assert.equal(texts[0].message.UserId, ZHANG.id)
    assert.equal(texts[0].message.Quote.MsgId, 'msg-9001')
    assert.equal(texts[0].message.Quote.Content, '你好，我的订单返利什么时候到账？')
    assert.equal(assets.length, 1)
    assert.equal(assets[0].message.ResourcesType, 1)
    assert.match(assets[0].message.Content, /^res-\d+_\d+\.png$/)
    assert.equal((await editorState()).text, '')
    await waitUntil(async () => !(await main.$('[data-test=quote-bar]')), 'the quote to be used up')
  })

  it('sends a fast reply at once: its text, then its picture by file id', async () => {
    await server.control('DELETE', 'ws/log')
    await main.evaluate(() => {
      window.__pages.globalEvent.emit('fastReplySend', {
        Id: '22',
        Message: '提现步骤见下图',
        Resources: [{ Type: 0, FileId: 'demo-image-1.svg', Name: '提现步骤.svg' }],
      })
    })
    const assets = await waitUntil(async () => {
      const f = await framesIn(server, 1001)
      return f.length > 0 ? f : null
    }, 'the picture frame')
    assert.deepEqual((await framesIn(server, 1000)).map((f) => f.message.Content), ['提现步骤见下图'])
    assert.deepEqual(assets.map((f) => [f.message.Content, f.message.ResourcesType]), [['demo-image-1.svg', 1]])
    await main.evaluate(() => {
      window.__pages.globalEvent.emit('fastReplyInsert', { Id: '11', Message: '您好，请问有什么可以帮您？', Resources: [] })
    })
    await waitUntil(async () => (await editorState()).text === '您好，请问有什么可以帮您？', 'the inserted reply')
    await clearEditor()
  })

  it('a refused send shows its dialog and puts the typed text, emoji included, back into the editor', async () => {
    await server.control('POST', 'ws/refuse', { command: 1000, error: '客户已拉黑机器人' })
    await typeInEditor('这句话会被拒绝 ')
    await main.click('[aria-label=表情]')
    await main.waitForSelector('[data-testid=emote-view] img[alt="[微笑]"]', { visible: true })
    await main.click('[data-testid=emote-view] img[alt="[微笑]"]')
    await main.keyboard.press('Enter')
    const dialogText = () => main.$eval('.n-dialog', (e) => e.textContent).catch(() => '')
    await waitUntil(async () => (await dialogText()).includes('客户已拉黑机器人'), 'the refusal dialog')
    await waitUntil(async () => (await editorState()).text.trim() === '这句话会被拒绝', 'the text back in the editor')
    assert.deepEqual((await editorState()).emotes, ['[微笑]'])
    await saveScreenshot(main, 'send-panel-refused')
    await main.click('.n-dialog .n-button')
    await waitUntil(async () => (await main.$('.n-dialog')) === null, 'the dialog to close')
    await clearEditor()
  })

  it('a long text with a picture and an emoji scrolls in the editor with its top line whole, clear of the toolbar, and the caret line in view', async () => {
    await select(ZHANG)
    await clearEditor()
    await main.click(EDITOR)
    const newLine = async () => {
      await main.keyboard.down('Control')
      await main.keyboard.press('Enter')
      await main.keyboard.up('Control')
    }
    // The first line in view and the caret, once the editor has settled.
    const view = async () => {
      await frames(main, 3)
      return main.$eval(EDITOR, (e) => {
        const box = e.getBoundingClientRect()
        const toolbar = document.querySelector('[data-test=send-panel] .send-toolbar').getBoundingClientRect()
        const lines = [...e.children].map((p, i) => ({ i, top: p.getBoundingClientRect().top, bottom: p.getBoundingClientRect().bottom, picture: !!p.querySelector('img.chat-image') }))
        const first = lines.find((r) => r.bottom > box.top + 0.5)
        const sel = window.getSelection().getRangeAt(0).getClientRects()[0] ?? e.lastElementChild.getBoundingClientRect()
        return { scrolled: e.scrollTop, first, toolbarBottom: toolbar.bottom, caretTop: sel.top, caretBottom: sel.bottom, top: box.top, bottom: box.bottom }
      })
    }
    for (let i = 1; i <= 3; i++) {
      await main.keyboard.type(`第${i}行：长文本的一行`)
      await newLine()
    }
    await main.keyboard.type('第4行带表情')
    await main.click('[aria-label=表情]')
    await main.waitForSelector('[data-testid=emote-view] img[alt="[微笑]"]', { visible: true })
    await main.click('[data-testid=emote-view] img[alt="[微笑]"]')
    await newLine()
    await main.keyboard.type('第5行带图片')
    await pasteFrom(pathToFileURL(files.png).href + '\r\n', 'text/uri-list')
    await waitUntil(async () => (await editorState()).images.length === 1, 'the picture')
    const pictureLine = await main.$eval(`${EDITOR} img.chat-image`, (i) => i.closest('p').getBoundingClientRect().height)
    assert.ok(pictureLine > 44, `the picture's line is taller than two of text: ${pictureLine}`)
    // Each line typed moves the view; the picture's line, then the lines after
    // it, come to the top, and each time that line is whole.
    const check = (v, when) => {
      assert.ok(v.first.top >= v.top - 0.5, `${when}: the top line is whole: ${JSON.stringify(v)}`)
      assert.ok(v.first.top >= v.toolbarBottom, `${when}: the top line starts below the toolbar: ${JSON.stringify(v)}`)
      assert.ok(v.caretTop >= v.top && v.caretBottom <= v.bottom, `${when}: the caret line is inside the editor: ${JSON.stringify(v)}`)
    }
    // Each line typed moves the view down past the picture's line; the top
    // line is whole each time, though the lines after the picture are off
    // the grid of text lines.
    for (let i = 6; i <= 16; i++) {
      await newLine()
      await main.keyboard.type(`第${i}行：长文本的一行`)
      const v = await view()
      if (v.scrolled > 0) check(v, `line ${i}`)
      if (i === 16) assert.ok(v.first.i > 4, `the view went past the picture: ${JSON.stringify(v)}`)
    }
    await saveScreenshot(main, 'send-panel-long-text')
    // The caret going up brings each line, the picture's too, in whole at the top.
    let pictureAtTop = false
    for (let k = 1; k <= 13; k++) {
      await main.keyboard.press('ArrowUp')
      const v = await view()
      if (v.scrolled > 0) check(v, `up ${k}`)
      if (v.first.picture && v.scrolled > 0 && !pictureAtTop) await saveScreenshot(main, 'send-panel-picture-line-top')
      pictureAtTop ||= v.first.picture && v.scrolled > 0
    }
    assert.ok(pictureAtTop, 'the picture\'s line came to the top')
    await clearEditor()
  })

  it('stars the customer from the toolbar and takes the star off again', async () => {
    const star = '[aria-label=星标]'
    const rowStar = `[data-test=session-item][data-user-id="${ZHANG.id}"] [data-test=session-star]`
    assert.equal(await main.$eval(star, (e) => e.getAttribute('aria-pressed')), 'false')
    await main.click(star)
    await main.waitForSelector(rowStar, { timeout: 10_000 })
    assert.equal(await main.$eval(star, (e) => e.getAttribute('aria-pressed')), 'true')
    await main.click(star)
    await waitUntil(async () => !(await main.$(rowStar)), 'the star to go')
  })

  it('keeps a draft per customer across three customers', async () => {
    await select(WANG)
    await typeInEditor('给王芳的半句话')
    await select(LI)
    assert.equal((await editorState()).text, '')
    await typeInEditor('给李娜的')
    await select(LIU)
    assert.equal((await editorState()).text, '')
    await select(WANG)
    assert.equal((await editorState()).text, '给王芳的半句话')
    await select(LI)
    assert.equal((await editorState()).text, '给李娜的')
    await clearEditor()
  })

  it('opens one chat-record window per customer and focuses it when asked again', async () => {
    await select(WANG)
    const label = 'chatRecord-' + WANG.id
    await main.hover('[aria-label=聊天记录]')
    await waitUntil(async () => (await tooltips()).includes('聊天记录'), 'the tooltip')
    await main.click('[aria-label=聊天记录]')
    await waitUntil(async () => (await invoke(main, 'shell:window|labels')).includes(label), 'the chat-record window')
    await waitUntil(async () => (await tooltips()).length === 0, 'the tooltip to go')
    const record = await host.pageFor(new RegExp(`#/chatRecord\\?userId=${WANG.id}$`))
    assert.ok(record)
    await main.click('[aria-label=聊天记录]')
    await main.evaluate(() => new Promise((r) => setTimeout(r, 500)))
    const labels = await invoke(main, 'shell:window|labels')
    assert.equal(labels.filter((l) => l === label).length, 1)
    assert.equal(await invoke(main, 'shell:window|is_visible', { label }), true)
  })

  it('covers the panel of a customer another agent serves', async () => {
    await server.control('POST', 'ws/push', {
      command: 2002,
      message: { CsUserId: '1002', UserId: CHEN.id, UnreadCount: 1, UnreadType: '', PushReason: '', PushMsgId: '' },
    })
    await select(CHEN)
    const lock = await main.waitForSelector('[data-test=send-lock]', { timeout: 10_000 })
    assert.equal(await lock.evaluate((e) => e.textContent.trim()), '【客服阿强】正在接待此客户')
    assert.equal(await lock.evaluate((e) => getComputedStyle(e).cursor), 'not-allowed')
    assert.equal(await main.$eval(EDITOR, (e) => e.getAttribute('contenteditable')), 'false')
    await saveScreenshot(main, 'send-panel-locked')
  })

  it('Esc finishes the session and opens the next waiting one; on the last one it stays open', async () => {
    const paneNick = () => main.$eval('[data-test=pane-nick]', (e) => e.textContent.trim()).catch(() => '')
    await server.control('POST', 'ws/push', {
      command: 2002,
      message: { CsUserId: String(AGENT_ID), UserId: LIU.id, UnreadCount: 0, UnreadType: '', PushReason: '', PushMsgId: '' },
    })
    await select(LIU)
    await main.waitForSelector('[data-test=finish-session]', { timeout: 10_000 })
    await server.control('DELETE', 'ws/log')
    await main.click(EDITOR)
    const walked = []
    for (let outcome = 'moved'; outcome === 'moved' && walked.length < 30; ) {
      const nick = await paneNick()
      walked.push(nick)
      await main.keyboard.press('Escape')
      await waitUntil(async () => (await framesIn(server, 1006)).length === walked.length, `the finish frame of ${walked}`)
      outcome = await waitUntil(async () => {
        if ((await paneNick()) !== nick) return 'moved'
        return (await main.$('[data-test=finish-session]')) ? null : 'stayed'
      }, 'the next session or the end of the list')
    }
    const finished = (await framesIn(server, 1006)).map((f) => f.message.UserId)
    assert.equal(new Set(finished).size, walked.length, 'each Esc finished another session')
    assert.equal(finished[0], LIU.id)
    // The last waiting session stays open after it is finished.
    assert.equal(await paneNick(), walked.at(-1))
    // Esc on a session that waits no more opens the first waiting one (or none) and finishes it again.
    await main.keyboard.press('Escape')
    await waitUntil(async () => (await framesIn(server, 1006)).length === walked.length + 1, 'one more finish frame')
    await waitUntil(async () => (await paneNick()) !== walked.at(-1), 'the first waiting session or none')
  })
})
