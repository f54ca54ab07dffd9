// The reception sound of a main page that nobody has touched. Puppeteer's
// evaluate counts as a user gesture, so everything here goes through
// DevTools' Runtime.evaluate with userGesture false, and the page is made
// anew (a reload, no input) with an init script that records every play().
import assert from 'node:assert/strict'

function recordPlays() {
  window.__plays = []
  const play = HTMLMediaElement.prototype.play
  HTMLMediaElement.prototype.play = function () {
    const entry = { src: this.currentSrc || this.src, state: 'pending' }
    window.__plays.push(entry)
    const started = play.call(this)
    started.then(
      () => (entry.state = 'resolved'),
      (e) => ((entry.state = 'rejected'), (entry.error = `${e.name}: ${e.message}`)),
    )
    return started
  }
}

/** Reloads `main` with plays recorded; answers `read(expression)`, an evaluation without a gesture. */
export async function untouchedMainPage(main) {
  const cdp = await main.createCDPSession()
  await cdp.send('Page.enable')
  await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${recordPlays})()` })
  const loaded = new Promise((resolve) => cdp.once('Page.loadEventFired', resolve))
  await cdp.send('Page.reload')
  await loaded
  const read = async (expression) => {
    const r = await cdp.send('Runtime.evaluate', { expression, userGesture: false, returnByValue: true, awaitPromise: true })
    assert.equal(r.exceptionDetails, undefined, JSON.stringify(r.exceptionDetails))
    return r.result.value
  }
  return { cdp, read, plays: () => read('JSON.parse(JSON.stringify(window.__plays ?? null))') }
}
