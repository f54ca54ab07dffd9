// The customer panes of the conversation pane in the real main window against
// the stand-in server's ledgers (47 orders, 45 withdrawals, 52 points records
// per customer): each pane pages through all three pages, and the order and
// withdrawal actions are sent once per confirmation.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { saveArtifact, saveScreenshot } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'

const CUSTOMER = '1700000000001'

describe('customer panes', { timeout: 240_000 }, () => {
  let server
  let host
  let main

  // The requests the server got for one action, oldest first.
  const requests = async (action) => (await server.control('GET', 'log')).entries.filter((e) => e.action.endsWith(action))
  const bodies = async (action) => (await requests(action)).map((e) => JSON.parse(e.body))
  const toasts = () => main.$$eval('.n-message', (els) => els.map((e) => e.textContent.trim()))
  const visible = (sel) =>
    main.$eval(sel, (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden').catch(() => false)
  // The shown rows of a table pane: each cell's text.
  const tableRows = (pane) =>
    main.$$eval(`[data-test=${pane}] .n-data-table-tbody .n-data-table-tr`, (trs) =>
      trs.map((tr) => [...tr.querySelectorAll('.n-data-table-td')].map((td) => td.textContent.trim())),
    )
  const activePage = (pane) => main.$eval(`[data-test=${pane}] .n-pagination-item--active`, (e) => e.textContent.trim())
  const clickPage = async (pane, page) => {
    const items = await main.$$(`[data-test=${pane}] .n-pagination-item`)
    for (const item of items) if ((await item.evaluate((e) => e.textContent.trim())) === String(page)) return item.click()
    assert.fail(`no page ${page} in the pager of ${pane}`)
  }
  // Clicks a button of the open warning dialog by its text.
  const dialogButton = async (label) => {
    const handle = await waitUntil(async () => {
      for (const b of await main.$$('.n-dialog .n-button')) {
        if ((await b.evaluate((e) => e.textContent.trim())) === label) return b
      }
      return null
    }, `the dialog button ${label}`)
    return handle
  }
  const dialogGone = () => waitUntil(async () => (await main.$('.n-dialog')) === null, 'the dialog to close')

  before(async () => {
    server = await startStandIn()
    host = await startHost()
    main = await openMainWindow(host, server)
    await main.setViewport({ width: 1280, height: 800 })
    const row = `[data-list=historySession] [data-user-id="${CUSTOMER}"]`
    await waitUntil(() => main.$(row), 'the customer in the recent list', 30_000)
    await main.click(row)
    await waitUntil(() => main.$('[data-test=pane-tabs]'), 'the pane tabs')
  })

  after(async () => {
    if (host) {
      await saveArtifact('customer-panes-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('orders: three pages by the arrows, the forward arrow disabled on the short last page', async () => {
    await server.control('DELETE', 'log')
    await main.click('[data-test=pane-tab-2]')
    const orderIds = () => main.$$eval('[data-test=order-row]', (els) => els.map((e) => e.textContent.match(/订单：(\d+)/)?.[1]))
    await waitUntil(async () => (await orderIds()).length === 20, 'the first page of orders')
    const forward = '[data-test=orders-pane] [aria-label=下一页]'
    const back = '[data-test=orders-pane] [aria-label=上一页]'
    const disabled = (sel) => main.$eval(sel, (e) => e.disabled)
    assert.equal(await disabled(back), true)
    await saveScreenshot(main, 'customer-panes-orders')
    const seen = new Set(await orderIds())
    for (const [page, count] of [
      [2, 20],
      [3, 7],
    ]) {
      await main.click(forward)
      await waitUntil(async () => (await main.$eval('[data-test=orders-page]', (e) => e.textContent.trim())) === String(page), `page ${page}`)
      await waitUntil(async () => (await orderIds()).length === count, `${count} orders on page ${page}`)
      for (const id of await orderIds()) seen.add(id)
    }
    assert.equal(seen.size, 47, 'the three pages hold every order once')
    assert.equal(await disabled(forward), true)
    assert.equal(await disabled(back), false)
    const sent = await bodies('GetUserOrders')
    assert.deepEqual(sent.map((b) => b.PageIndex), [1, 2, 3])
    for (const b of sent) {
      assert.deepEqual([b.UserId, b.SearchType, b.PageSize, b.SystemOrderStatus, b.IsRebateCalculateDetail], [CUSTOMER, -1, 20, 0, true])
    }
    // The first order of the last page has both status tags and the three actions.
    const first = await main.$eval('[data-test=order-row]', (e) => ({
      tags: [...e.querySelectorAll('.n-tag')].map((t) => t.textContent.trim()),
      buttons: [...e.querySelectorAll('.n-button')].map((b) => [b.textContent.trim(), b.disabled]),
      times: e.textContent.includes('结算：-'),
    }))
    assert.deepEqual(first.tags, ['订单创建', '未支付'])
    assert.deepEqual(first.buttons, [['解除绑定', false], ['立即结算', false], ['强制失效', false]])
    assert.equal(first.times, true)
    await saveScreenshot(main, 'customer-panes-orders-last-page')
  })

  it('orders: "立即结算" confirmed with a double click sends one request and shows "设置成功！"', async () => {
    const row = await main.$('[data-test=order-row]')
    const orderId = await row.evaluate((e) => e.textContent.match(/订单：(\d+)/)[1])
    const settle = await row.evaluateHandle((e) => [...e.querySelectorAll('.n-button')].find((b) => b.textContent.trim() === '立即结算'))
    await server.control('DELETE', 'log')
    await settle.click()
    await waitUntil(async () => (await main.$eval('.n-dialog', (e) => e.textContent).catch(() => '')).includes(orderId), 'the dialog')
    assert.ok((await main.$eval('.n-dialog', (e) => e.textContent)).includes(`立即将订单${orderId}设置为结算订单?`))
    await saveScreenshot(main, 'customer-panes-settle-dialog')
    await (await dialogButton('设置')).click({ count: 2 })
    await waitUntil(async () => (await toasts()).includes('设置成功！'), 'the success toast')
    await dialogGone()
    // The page reloads: the order is settled now, and its actions are off.
    await waitUntil(async () => (await bodies('GetUserOrders')).length === 1, 'the reload')
    await waitUntil(
      () => main.$eval('[data-test=order-row] .n-tag', (t) => t.textContent.trim() === '订单结算').catch(() => false),
      'the settled status',
    )
    const sent = await requests('SetOrderSettlementStatus')
    assert.equal(sent.length, 1)
    assert.equal(JSON.parse(sent[0].body).OrderId, Number(`${CUSTOMER}00`) + 41)
    assert.equal((await bodies('GetUserOrders'))[0].PageIndex, 3)
    // With its settle time the row holds three times; in a narrower window too
    // they stay on one line.
    await main.setViewport({ width: 1100, height: 800 })
    const lines = await main.$eval('[data-test=order-row] .order-body', (body) =>
      [...body.children].map((line) => ({ text: line.textContent.trim(), height: line.getBoundingClientRect().height })),
    )
    assert.equal(lines.length, 4)
    assert.match(lines[3].text, /^创建：.+结算：\d{4}-.+解冻：\d{4}-/)
    const lineHeight = lines[0].height
    for (const line of lines) assert.ok(line.height < lineHeight * 1.5, `"${line.text}" takes one line (${line.height}px)`)
    await saveScreenshot(main, 'customer-panes-settled-row')
    await main.setViewport({ width: 1280, height: 800 })
  })

  it('withdrawals: three pages by the pager', async () => {
    await server.control('DELETE', 'log')
    await main.click('[data-test=pane-tab-3]')
    await waitUntil(async () => (await tableRows('withdrawals-pane')).length === 20, 'the first page of withdrawals')
    const first = (await tableRows('withdrawals-pane'))[0]
    assert.match(first[0], /^申请：\d{4}-\d\d-\d\d \d\d:\d\d:\d\d审核：-$/)
    assert.deepEqual(first.slice(1, 4), ['未审核', '10', '-'])
    await saveScreenshot(main, 'customer-panes-withdrawals')
    for (const [page, count] of [
      [2, 20],
      [3, 5],
    ]) {
      await clickPage('withdrawals-pane', page)
      await waitUntil(async () => (await activePage('withdrawals-pane')) === String(page), `page ${page}`)
      await waitUntil(async () => (await tableRows('withdrawals-pane')).length === count, `${count} rows on page ${page}`)
    }
    const sent = await bodies('GetTiXianRecords')
    assert.deepEqual(sent.map((b) => [b.PageIndex, b.SearchType, b.PageSize, b.Keyword]), [1, 2, 3].map((p) => [p, 3, 20, CUSTOMER]))
  })

  it('withdrawals: "通过" then "通过审核" sends one Audit, and the row then shows "已通过"', async () => {
    // The last page holds withdrawals 41-45; the 43rd is still open.
    const rows = await tableRows('withdrawals-pane')
    const open = rows.findIndex((r) => r[1] === '未审核')
    assert.equal(open, 2, JSON.stringify(rows))
    const approve = await main.evaluateHandle(
      (i) =>
        [...document.querySelectorAll('[data-test=withdrawals-pane] .n-data-table-tbody .n-data-table-tr')][i].querySelector('.wd-actions .n-button'),
      open,
    )
    assert.equal(await approve.evaluate((b) => [b.textContent.trim(), b.disabled].join()), '通过,false')
    await server.control('DELETE', 'log')
    await approve.click()
    await waitUntil(async () => (await main.$eval('.n-dialog', (e) => e.textContent).catch(() => '')).includes('是否通过审核？'), 'the dialog')
    await (await dialogButton('通过审核')).click({ count: 2 })
    await dialogGone()
    await waitUntil(async () => (await tableRows('withdrawals-pane'))[open]?.[1] === '已通过', 'the approved row')
    const audits = await requests('Audit')
    assert.equal(audits.length, 1)
    assert.equal(audits[0].method, 'GET')
    assert.equal(audits[0].query.id, `${Number(`${CUSTOMER}00`) + 43}`)
    assert.equal(await activePage('withdrawals-pane'), '3')
    // Done with: both actions are off.
    const buttons = await main.evaluate(
      (i) =>
        [...[...document.querySelectorAll('[data-test=withdrawals-pane] .n-data-table-tbody .n-data-table-tr')][i].querySelectorAll('.wd-actions .n-button')].map((b) => b.disabled),
      open,
    )
    assert.deepEqual(buttons, [true, true])
    await saveScreenshot(main, 'customer-panes-withdrawals-approved')
  })

  it('points: three pages by the pager, the sums drawn with their signs and colours', async () => {
    await server.control('DELETE', 'log')
    await main.click('[data-test=pane-tab-4]')
    await waitUntil(async () => (await tableRows('points-pane')).length === 20, 'the first page of points')
    const [first, second] = await tableRows('points-pane')
    assert.match(first[0], /^客服修改\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/)
    assert.equal(first[1], '5000 - 15 = 4985')
    assert.equal(second[1], '4985 + 21 = 5006')
    const colours = await main.$$eval('[data-test=points-pane] .points-sum span', (els) => els.slice(0, 2).map((e) => getComputedStyle(e).color))
    assert.deepEqual(colours, ['rgb(24, 160, 88)', 'rgb(252, 176, 64)'])
    await saveScreenshot(main, 'customer-panes-points')
    for (const [page, count] of [
      [2, 20],
      [3, 12],
    ]) {
      await clickPage('points-pane', page)
      await waitUntil(async () => (await activePage('points-pane')) === String(page), `page ${page}`)
      await waitUntil(async () => (await tableRows('points-pane')).length === count, `${count} rows on page ${page}`)
    }
    const sent = await bodies('GetPointsRecords')
    assert.deepEqual(sent.map((b) => [b.PageIndex, b.SearchType, b.PageSize, b.Keyword]), [1, 2, 3].map((p) => [p, 2, 20, CUSTOMER]))
    assert.equal(await visible('[data-test=points-pane]'), true)
    await saveScreenshot(main, 'customer-panes-points-last-page')
  })
})
