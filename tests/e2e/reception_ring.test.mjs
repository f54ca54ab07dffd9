// A customer who arrives right after sign-in rings, before the agent has
// touched the main window at all.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { saveArtifact } from './lib/screenshot.mjs'
import { startStandIn } from './lib/standin.mjs'
import { waitUntil } from './lib/page.mjs'
import { openMainWindow } from './lib/mainWindow.mjs'
import { untouchedMainPage } from './lib/ring.mjs'

const NEWCOMER = { id: '1900000000007', nick: '刚来的顾客' }

describe('the reception ring without any input', { timeout: 120_000 }, () => {
  let server
  let host
  let page

  before(async () => {
    server = await startStandIn()
    host = await startHost()
    const main = await openMainWindow(host, server)
    page = await untouchedMainPage(main)
    await waitUntil(async () => (await server.control('GET', 'ws/connections')).connections.some((c) => c.authenticated), 'the link', 30_000)
  })

  after(async () => {
    if (host) {
      await saveArtifact('reception-ring-host.log', host.output())
      await host.close()
    }
    await server?.stop()
  })

  it('the page is unactivated and the reception sound plays', async () => {
    // Receptions pushed as the link comes up ring too; the arrival makes sure of one.
    await server.control('POST', 'ws/arrive', { userId: Number(NEWCOMER.id), nick: NEWCOMER.nick, text: '你好', reason: '新会话' })
    const plays = await waitUntil(async () => {
      const list = await page.plays()
      return list.length > 0 && list.every((p) => p.state !== 'pending') ? list : null
    }, 'the reception sound to be played')
    assert.deepEqual(
      plays.map((p) => p.state),
      plays.map(() => 'resolved'),
      JSON.stringify(plays),
    )
    assert.match(plays[0].src, /^http:\/\/localhost:\d+\/.+\.wav$/)
    assert.equal(await page.read('navigator.userActivation.hasBeenActive'), false)
  })
})
