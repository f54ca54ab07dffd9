// The fast-reply panel and the shared dialogs in the real main window against
// the stand-in server: group ordering by mouse drag and its persistence, a
// reply inserted by a double click, a reply with an emoji made in the reply
// dialog, the search dialog's contact search, the settings dialog, the message
// menu with its quote, and the connection status while the link is down.
// A picture is added to a reply through the file dialog, a separate window of
// the host's own widgets that only X input reaches (xdotool).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { pngFile } from '../../scripts/png.mjs'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { clickSettled, invoke, loadPagesHandle, sleep, waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'

const CUSTOMER = '1700000000001'
const NEW_GROUP = '售后问题处理（退款、换货与补发说明）'
const UPLOAD = 'Resources-Resources/ChunksUpload'
const PART = 1048576
// Long enough to wait at xdotool's --sync, short of hanging the run.
const xdotool = (...args) => promisify(execFile)('xdotool', args.map(String), { timeout: 30_000 })

// A picture of three upload parts: its data stored, so nothing shrinks it.
function bigPicture() {
  const [w, h] = [1000, 900]
  const raw = Buffer.alloc((w * 3 + 1) * h)
  for (let i = 0; i < raw.length; i++) raw[i] = (i * 7) & 0xff
  for (let y = 0; y < h; y++) raw[y * (w * 3 + 1)] = 0 // every row unfiltered
  return pngFile(w, h, 2, raw, { level: 0 })
}

describe('fast replies and shared dialogs', { timeout: 300_000 }, () => {
  let server
  let host
  let main

  const requests = async (action) => (await server.control('GET', 'log')).entries.filter((e) => e.action.endsWith(action))
  const toasts = () => main.$$eval('.n-message', (els) => els.map((e) => e.textContent.trim()))
  const groupTitles = () => main.$$eval('[data-test=reply-group] .reply-group-title', (els) => els.map((e) => e.textContent.trim()))
  const dropdownOptions = () => main.$$eval('.n-dropdown-option', (els) => els.map((e) => e.textContent.trim()))
  const clickOption = async (label) => {
    const option = await waitUntil(async () => {
      for (const o of await main.$$('.n-dropdown-option')) if ((await o.evaluate((e) => e.textContent.trim())) === label) return o
      return null
    }, `the menu entry ${label}`)
    await clickSettled(main, option)
  }
  const editorText = () => main.$eval('[data-test=chat-editor] .ql-editor', (e) => e.innerText.trim())
  const selectCustomer = async (id) => {
    const row = `[data-list=historySession] [data-user-id="${id}"]`
    await waitUntil(() => main.$(row), `the customer ${id} in the recent list`, 30_000)
    await main.click(row)
    await waitUntil(() => main.$('[data-test=fast-reply-panel]'), 'the fast-reply panel')
    await waitUntil(() => main.$('[data-test=chat-editor] .ql-editor'), 'the editor')
  }
  const groupOf = (title) =>
    main.evaluateHandle(
      (t) => [...document.querySelectorAll('[data-test=reply-group]')].find((g) => g.querySelector('.reply-group-title').textContent.trim() === t),
      title,
    )
  const expand = async (title) => {
    const group = await groupOf(title)
    if (await group.$eval('.reply-items', (e) => getComputedStyle(e).display === 'none')) await (await group.$('.reply-group-title')).click()
    await waitUntil(() => group.$eval('.reply-items', (e) => getComputedStyle(e).display !== 'none'), `the group ${title} to open`)
    return group
  }

  before(async () => {
    server = await startStandIn()
    host = await startHost()
    main = await openMainWindow(host, server)
    await main.setViewport({ width: 1280, height: 800 })
    await selectCustomer(CUSTOMER)
  })

  after(async () => {
    if (host) {
      if (main) await saveScreenshot(main, 'fast-replies-dialogs-end').catch(() => {})
      await saveArtifact('fast-replies-dialogs-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('dragging the third group to the top sends the three groups numbered 0, 1, 2, and the order stays after a reload', async () => {
    await waitUntil(async () => (await groupTitles()).length === 2, 'the two seeded groups')
    const token = await invoke(main, 'plugin:app_runtime_store|get', { key: '__currentLoginToken' })
    const res = await fetch(`${server.url}/api/CsImV2-ImFastReply/AddMenu`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: token },
      body: JSON.stringify({ Title: NEW_GROUP }),
    })
    const added = await res.json()
    assert.equal(added.Code, 0, JSON.stringify(added))
    const newId = String(added.Result)
    // The change notice makes the panel reload.
    await waitUntil(async () => (await groupTitles()).length === 3, 'the third group after the notice')
    assert.deepEqual(await groupTitles(), ['常用问候', '返利说明', NEW_GROUP])
    await saveScreenshot(main, 'fast-replies-panel')

    await server.control('DELETE', 'log')
    const boxes = await main.$$eval('[data-test=reply-group] .reply-group-title', (els) => els.map((e) => e.getBoundingClientRect().toJSON()))
    const from = { x: boxes[2].x + 60, y: boxes[2].y + boxes[2].height / 2 }
    const to = { x: boxes[0].x + 60, y: boxes[0].y + 4 }
    await main.mouse.move(from.x, from.y)
    await main.mouse.down()
    await main.mouse.move(from.x, from.y - 10, { steps: 4 })
    await main.mouse.move(to.x, to.y, { steps: 20 })
    await sleep(200) // the drop target follows the mouse in animation frames
    await main.mouse.up()
    const [set] = await waitUntil(async () => {
      const r = await requests('SetOrders')
      return r.length ? r : null
    }, 'the SetOrders request')
    assert.deepEqual(JSON.parse(set.body), { Items: [{ Id: newId, Order: 0 }, { Id: '1', Order: 1 }, { Id: '2', Order: 2 }] })
    await waitUntil(async () => (await groupTitles())[0] === NEW_GROUP, 'the new order in the panel')
    assert.deepEqual(await groupTitles(), [NEW_GROUP, '常用问候', '返利说明'])
    assert.equal((await requests('SetOrders')).length, 1)

    await main.reload()
    await loadPagesHandle(main)
    await selectCustomer(CUSTOMER)
    await waitUntil(async () => (await groupTitles()).length === 3, 'the groups after the reload')
    assert.deepEqual(await groupTitles(), [NEW_GROUP, '常用问候', '返利说明'])
  })

  it('an empty group, opened, says it has no replies', async () => {
    const group = await expand(NEW_GROUP)
    assert.equal(await group.$eval('[data-test=reply-empty]', (e) => e.textContent.trim()), '暂无回复语')
    assert.equal(await group.$$eval('[data-test=reply-row]', (r) => r.length), 0)
    await saveScreenshot(main, 'fast-replies-empty-group')
    // A group with replies has no such line.
    const filled = await expand('常用问候')
    assert.equal(await filled.$('[data-test=reply-empty]'), null)
    for (const title of [NEW_GROUP, '常用问候']) await (await (await groupOf(title)).$('.reply-group-title')).click()
  })

  it('a double click on a reply inserts its text into the editor, and it becomes an often-used reply', async () => {
    const group = await expand('常用问候')
    const [first] = await group.$$('[data-test=reply-row]')
    assert.equal(await first.evaluate((e) => e.textContent.trim()), '1.您好，请问有什么可以帮您？')
    await first.click({ count: 2 })
    await waitUntil(async () => (await editorText()).includes('您好，请问有什么可以帮您？'), 'the reply in the editor')
    await saveScreenshot(main, 'fast-replies-inserted')
    // The often-used pop-over of the send panel lists it; a click inserts it again.
    await main.click('[data-test=chat-editor] .ql-editor')
    await main.keyboard.down('Control')
    await main.keyboard.press('KeyA')
    await main.keyboard.up('Control')
    await main.keyboard.press('Backspace')
    await waitUntil(async () => (await editorText()) === '', 'an empty editor')
    await main.click('[data-action=oftenReply]')
    const often = await waitUntil(() => main.$('[data-test=often-replies] .often-row'), 'the often-used replies')
    assert.equal(await main.$eval('[data-test=often-replies] .often-title', (e) => e.textContent.trim()), '常用回复')
    await saveScreenshot(main, 'fast-replies-often')
    // Away from the button first, as a hand would go, so its tooltip is gone.
    await often.click({ offset: { x: 20, y: 12 } })
    await waitUntil(async () => (await editorText()) === '您好，请问有什么可以帮您？', 'the often-used reply in the editor')
    await waitUntil(async () => (await main.$('[data-test=often-replies]')) === null, 'the pop-over to close')
  })

  it('a reply with an emoji made in the reply dialog is saved with its code, and opens again with the emoji drawn', async () => {
    const title = await (await groupOf('返利说明')).$('.reply-group-title')
    await title.click({ button: 'right' })
    await waitUntil(async () => (await dropdownOptions()).length === 3, 'the group menu')
    assert.deepEqual(await dropdownOptions(), ['新增回复语', '编辑分组', '删除分组'])
    await clickOption('新增回复语')
    const editor = await waitUntil(() => main.$('[data-test=reply-dialog] [data-test=reply-editor]'), 'the reply dialog')
    await editor.click()
    await main.keyboard.type('返利已到账，请查收')
    await clickSettled(main, '[data-test=reply-dialog] [aria-label=表情]')
    const smile = await waitUntil(() => main.$('[data-testid=emote-view] [data-section=all] img[title="[微笑]"]'), 'the emoji picker')
    await smile.click()
    await waitUntil(() => editor.$('img'), 'the emoji in the editor')
    await saveScreenshot(main, 'fast-replies-reply-dialog')
    await server.control('DELETE', 'log')
    await clickSettled(main, '[data-test=reply-dialog] [data-test=reply-save]')
    await waitUntil(async () => (await toasts()).includes('新增成功！'), 'the saved toast')
    const [add] = await requests('AddReply')
    assert.deepEqual(JSON.parse(add.body), { MenuId: '2', Message: '返利已到账，请查收[微笑]', Resources: [] })
    await waitUntil(async () => (await main.$('[data-test=reply-dialog]')) === null, 'the dialog to close')

    const group = await expand('返利说明')
    const row = await waitUntil(async () => {
      for (const r of await group.$$('[data-test=reply-row]')) if ((await r.evaluate((e) => e.textContent)).includes('返利已到账')) return r
      return null
    }, 'the new reply in the panel after the notice')
    assert.equal(await row.$eval('img', (i) => i.getAttribute('alt') ?? i.title).catch(() => null), '[微笑]')
    await row.click({ button: 'right' })
    await waitUntil(async () => (await dropdownOptions()).includes('编辑此条'), 'the reply menu')
    assert.deepEqual(await dropdownOptions(), ['插入到输入框', '直接发送', '编辑此条', '删除此条'])
    await clickOption('编辑此条')
    const shown = await waitUntil(async () => {
      const e = await main.$('[data-test=reply-dialog] [data-test=reply-editor]')
      return e && (await e.evaluate((el) => el.textContent)).includes('返利已到账') ? e : null
    }, 'the dialog with the reply')
    const content = await shown.evaluate((el) => ({
      text: el.textContent,
      images: [...el.querySelectorAll('img')].map((i) => [i.width, i.height, i.complete && i.naturalWidth > 0]),
    }))
    assert.equal(content.text, '返利已到账，请查收')
    assert.deepEqual(content.images, [[35, 35, true]])
    assert.equal(await main.$eval('[data-test=reply-dialog] [data-test=reply-save]', (b) => b.textContent.trim()), '修改')
    await saveScreenshot(main, 'fast-replies-reply-dialog-edit')
    await main.keyboard.press('Escape')
    await waitUntil(async () => (await main.$('[data-test=reply-dialog]')) === null, 'the edit dialog to close')
  })

  it('removing a picture of a reply asks "是否删除？" in red, and "取消" keeps the picture', async () => {
    const group = await expand('返利说明')
    const row = await waitUntil(async () => {
      for (const r of await group.$$('[data-test=reply-row]')) if ((await r.evaluate((e) => e.textContent)).includes('提现步骤见下图')) return r
      return null
    }, 'the reply with a picture')
    await row.click({ button: 'right' })
    await clickOption('编辑此条')
    const resource = await waitUntil(() => main.$('[data-test=reply-dialog] [data-test=reply-resource]'), 'the picture in the dialog')
    const remove = await resource.evaluateHandle((e) => [...e.querySelectorAll('.n-button')].find((b) => b.textContent.trim() === '删除'))
    // The dialog scales in as it opens.
    await clickSettled(main, remove)
    const warning = await waitUntil(
      () => main.evaluateHandle(() => [...document.querySelectorAll('.n-dialog span')].find((s) => s.textContent === '是否删除？') ?? null).then((h) => h.asElement()),
      'the delete warning',
    )
    assert.equal(await warning.evaluate((e) => getComputedStyle(e).color), 'rgb(208, 48, 80)')
    await saveScreenshot(main, 'fast-replies-resource-delete')
    await (await main.evaluateHandle(() => [...document.querySelectorAll('.n-dialog .n-button')].find((b) => b.textContent.trim() === '取消'))).click()
    await waitUntil(async () => (await main.$('.n-dialog')) === null, 'the warning to close')
    assert.equal(await main.$$eval('[data-test=reply-dialog] [data-test=reply-resource]', (l) => l.length), 1)
    await main.keyboard.press('Escape')
    await waitUntil(async () => (await main.$('[data-test=reply-dialog]')) === null, 'the edit dialog to close')
    await (await group.$('.reply-group-title')).click()
  })

  it('a picture picked in the file dialog and still uploading is saved with the reply as it stands, and nothing is refused', async () => {
    const folder = await mkdtemp(join(tmpdir(), 'vorlan-reply-picture-'))
    const picture = bigPicture()
    const path = join(folder, 'slow-upload.png')
    await writeFile(path, picture)
    try {
      // The first part is answered; the second waits, as on a slow line.
      await server.control('POST', 'hold', { action: UPLOAD, after: 1 })
      await server.control('DELETE', 'log')
      const title = await (await groupOf('常用问候')).$('.reply-group-title')
      await title.click({ button: 'right' })
      await clickOption('新增回复语')
      const editor = await waitUntil(() => main.$('[data-test=reply-dialog] [data-test=reply-editor]'), 'the reply dialog')
      await editor.click()
      await main.keyboard.type('提现步骤请看图')
      const addPicture = await main.evaluateHandle(() =>
        [...document.querySelectorAll('[data-test=reply-dialog] .n-button')].find((b) => b.textContent.trim() === '新增图片'),
      )
      await clickSettled(main, addPicture)
      const [fileDialog] = (await xdotool('search', '--sync', '--onlyvisible', '--name', '^Open$')).stdout.trim().split('\n')
      await xdotool('windowfocus', '--sync', fileDialog)
      await xdotool('type', '--delay', 15, path)
      await xdotool('key', 'Return')

      const resource = await waitUntil(() => main.$('[data-test=reply-dialog] [data-test=reply-resource]'), 'the picture in the dialog')
      assert.equal(await resource.$eval('.reply-resource-name', (e) => e.textContent.trim()), 'slow-upload.png')
      await waitUntil(async () => (await server.control('GET', 'hold')).held[0]?.waiting === 1, 'the second part to wait')
      const shown = Math.floor((PART / picture.length) * 100)
      await waitUntil(
        () => resource.$eval('.n-progress', (e) => e.getAttribute('aria-valuenow')).catch(() => null).then((v) => Number(v) === shown),
        `the bar at ${shown} %`,
      )
      await saveScreenshot(main, 'fast-replies-picture-uploading')
      // The two parts so far, the second waiting, both under the picture's resource name.
      const parts = (await requests(UPLOAD)).map((p) => p.query.id)
      assert.equal(parts.length, 2)
      assert.equal(parts[0], parts[1])

      await server.control('DELETE', 'log')
      await clickSettled(main, '[data-test=reply-dialog] [data-test=reply-save]')
      await waitUntil(async () => (await toasts()).includes('新增成功！'), 'the saved toast')
      assert.ok(!(await toasts()).includes('图片正在上传，请等待上传完成后再保存'))
      assert.equal(await main.$('.n-dialog'), null)
      const [add] = await requests('AddReply')
      const body = JSON.parse(add.body)
      assert.deepEqual(body, {
        MenuId: '1',
        Message: '提现步骤请看图',
        Resources: [{ Type: 0, FileId: body.Resources[0]?.FileId, Name: 'slow-upload.png', percentage: shown }],
      })
      assert.match(body.Resources[0].FileId, /\.png$/)
      assert.equal(body.Resources[0].FileId, parts[0])
      // Saved while the upload still waited at its second part.
      assert.deepEqual((await server.control('GET', 'hold')).held, [{ action: UPLOAD, waiting: 1 }])

      await server.control('POST', 'release', { action: UPLOAD })
      await waitUntil(async () => {
        const res = await fetch(`${server.url}/api/Resources-Resources/GetNoLogin?fileId=${encodeURIComponent(body.Resources[0].FileId)}`)
        return res.ok && Buffer.from(await res.arrayBuffer()).equals(picture)
      }, 'the whole picture on the server')
      await waitUntil(async () => (await main.$('[data-test=reply-dialog]')) === null, 'the dialog to close')

      // The saved reply opens again with its picture.
      const group = await expand('常用问候')
      const row = await waitUntil(async () => {
        for (const r of await group.$$('[data-test=reply-row]')) if ((await r.evaluate((e) => e.textContent)).includes('提现步骤请看图')) return r
        return null
      }, 'the new reply in the panel')
      await row.click({ button: 'right' })
      await clickOption('编辑此条')
      const again = await waitUntil(() => main.$('[data-test=reply-dialog] [data-test=reply-resource]'), 'the saved picture')
      assert.equal(await again.$eval('.reply-resource-name', (e) => e.textContent.trim()), 'slow-upload.png')
      await main.keyboard.press('Escape')
      await waitUntil(async () => (await main.$('[data-test=reply-dialog]')) === null, 'the edit dialog to close')
      await (await group.$('.reply-group-title')).click()
    } finally {
      await server.control('POST', 'release', { action: UPLOAD })
      await rm(folder, { recursive: true, force: true })
    }
  })

  it('the search dialog searches once, 800 ms after the last of three quick keys, and "加入聊天" opens that customer', async () => {
    await server.control('DELETE', 'log')
    await main.click('[data-test=session-search]')
    const field = await waitUntil(() => main.$('[data-test=search-dialog] [data-test=search-field] input'), 'the search dialog')
    assert.ok((await main.$eval('[data-test=search-dialog]', (e) => e.textContent)).includes('通过账号或昵称查找联系人'))
    let lastKey = 0
    for (const key of 'zha') {
      // Taken before the key goes out, so a slow round trip cannot shorten the wait measured.
      lastKey = Date.now()
      await field.press(key)
      await sleep(150)
    }
    const [search] = await waitUntil(async () => {
      const r = await requests('SearchUser')
      return r.length ? r : null
    }, 'the search')
    assert.ok(search.time - lastKey >= 700, `searched ${search.time - lastKey} ms after the last key`)
    assert.deepEqual(JSON.parse(search.body), { Keyword: 'zha', Count: 20 })
    const rows = () => main.$$eval('[data-test=contact-row]', (els) => els.map((e) => e.querySelector('.contact-nick').textContent.trim()))
    await waitUntil(async () => (await rows()).length === 2, 'two results')
    assert.deepEqual(await rows(), ['张伟', '赵磊'])
    await sleep(900)
    assert.equal((await requests('SearchUser')).length, 1)
    await saveScreenshot(main, 'dialogs-search-results')

    const join = await main.evaluateHandle(() =>
      [...document.querySelectorAll('[data-test=contact-row]')].find((r) => r.textContent.includes('赵磊')).querySelector('.n-button'),
    )
    await clickSettled(main, join)
    await waitUntil(async () => (await main.$('[data-test=search-dialog]')) === null, 'the dialog to close')
    await waitUntil(async () => (await main.$eval('[data-test=pane-nick]', (e) => e.textContent.trim()).catch(() => '')) === '赵磊', 'the joined customer')
    const created = await requests('CreateSession')
    assert.deepEqual(created.map((e) => e.query.userId), ['1700000000006'])
  })

  it('the settings dialog opens with "系统设置", its buttons off until the switch is on', async () => {
    await main.click('[data-test=nav-settings]')
    const dialog = await waitUntil(() => main.$('[data-test=settings-dialog]'), 'the settings dialog')
    const shown = await dialog.evaluate((e) => ({
      title: e.querySelector('.n-card-header__main').textContent.trim(),
      buttons: [...e.querySelectorAll('.settings-row .n-button')].map((b) => [b.textContent.trim(), b.disabled]),
      placeholder: e.querySelector('.settings-file input').placeholder,
      width: e.offsetWidth, // the opening animation scales the box
    }))
    await saveScreenshot(main, 'dialogs-settings')
    assert.deepEqual(shown, { title: '系统设置', buttons: [['选择', true], ['试听', true]], placeholder: '请选择铃声', width: 600 })
    const close = await dialog.evaluateHandle((e) => [...e.querySelectorAll('.n-button')].find((b) => b.textContent.trim() === '关闭'))
    await clickSettled(main, close)
    await waitUntil(async () => (await main.$('[data-test=settings-dialog]')) === null, 'the settings dialog to close')
  })

  it('the message menu offers revoke on an own message sent just now, never on the customer\'s; "引用" shows the quote bar', async () => {
    const said = await server.control('POST', 'ws/customer-message', { userId: '1700000000006', text: '请问积分什么时候到账' })
    assert.equal(said.sent, 1)
    await main.click('[data-test=chat-editor] .ql-editor')
    await main.keyboard.type('您的积分今天内到账')
    await main.click('[data-test=send-button]')
    const bubble = (side, text) =>
      main.evaluateHandle(
        (s, t) => [...document.querySelectorAll(`[data-test=text-bubble].${s}`)].find((b) => b.textContent.includes(t)) ?? null,
        side,
        text,
      )
    const hasBubble = async (side, text) => (await (await bubble(side, text)).evaluate((b) => b !== null))
    await waitUntil(() => hasBubble('right', '您的积分今天内到账'), 'the sent message')
    await waitUntil(() => hasBubble('left', '请问积分什么时候到账'), 'the customer message')

    const menuFor = async (side, text) => {
      await main.mouse.click(5, 790) // closes any open menu
      await waitUntil(async () => (await dropdownOptions()).length === 0, 'no menu')
      await (await bubble(side, text)).click({ button: 'right' })
      return waitUntil(async () => {
        const o = await dropdownOptions()
        return o.length ? o : null
      }, 'the message menu')
    }
    assert.deepEqual(await menuFor('left', '请问积分什么时候到账'), ['复制', '引用'])
    assert.deepEqual(await menuFor('right', '您的积分今天内到账'), ['复制', '撤回', '引用'])
    await saveScreenshot(main, 'dialogs-message-menu')
    await clickOption('引用')
    const bar = await waitUntil(() => main.$('[data-test=quote-bar]'), 'the quote bar')
    assert.ok((await bar.evaluate((e) => e.textContent)).includes('您的积分今天内到账'))
    await saveScreenshot(main, 'dialogs-quote-bar')
  })

  it('the connection status shows "与服务器断开连接" after the server drops the socket, and hides after signing in again', async () => {
    const dialog = () => main.$eval('[data-test=connection-status]', (e) => e.textContent).catch(() => null)
    // The first reconnection fails, so the count shows.
    await server.control('POST', 'ws/fail-address', { times: 1 })
    await server.control('POST', 'ws/drop', {})
    await waitUntil(async () => (await dialog())?.includes('与服务器断开连接'), 'the connection status')
    await waitUntil(async () => (await dialog())?.includes('正在尝试重新连接 （1）'), 'the first failed attempt', 15_000)
    assert.ok(!(await dialog()).includes('退出程序'))
    await saveScreenshot(main, 'dialogs-connection-status')
    await waitUntil(async () => (await dialog()) === null, 'the status to hide after signing in again', 30_000)
    const connections = (await server.control('GET', 'ws/connections')).connections
    assert.equal(connections.filter((c) => c.authenticated).length, 1)
  })
})
