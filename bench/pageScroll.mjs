// Page-side helpers the benchmarks hand to the web view.

// Runs in the page: scrolls `el` by `step` each animation frame to its end; the frame gaps in ms.
export function scrollEndToEnd(el, step) {
  el.scrollTop = 0
  return new Promise((resolve) => {
    const gaps = []
    let last
    const tick = (t) => {
      if (last !== undefined) gaps.push(t - last)
      last = t
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return resolve(gaps)
      el.scrollTop += step
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
}
