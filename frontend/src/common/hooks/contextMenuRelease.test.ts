// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { createApp, defineComponent, h } from 'vue'
import { useContextMenuRelease } from './useContextMenuRelease'

function mountMenu() {
  const state = { closed: 0, menu: undefined as ReturnType<typeof useContextMenuRelease> | undefined }
  const app = createApp(
    defineComponent({
      setup() {
        state.menu = useContextMenuRelease(() => state.closed++)
        return () => h('div')
      },
    }),
  )
  app.mount(document.createElement('div'))
  return { state, menu: state.menu!, unmount: () => app.unmount() }
}

const mouse = (type: string, button: number) => new MouseEvent(type, { button, bubbles: true })

describe('closing a menu opened by the right button', () => {
  it.each([
    // [what happens after the menu opened, closes]
    ['the release of the press that opened it', [['mouseup', 2]], 0],
    ['a left click outside', [['mousedown', 0], ['mouseup', 0]], 1],
    ['a later right click outside', [['mousedown', 2], ['mouseup', 2]], 1],
    ['its own release, then a left click', [['mouseup', 2], ['mousedown', 0], ['mouseup', 0]], 1],
  ] as const)('%s', (_what, events, closes) => {
    const { state, menu, unmount } = mountMenu()
    menu.opened(mouse('contextmenu', 2))
    for (const [type, button] of events) {
      const e = mouse(type, button)
      document.dispatchEvent(e)
      if (type === 'mouseup') menu.outside(e)
    }
    expect(state.closed).toBe(closes)
    unmount()
  })

  it('a menu opened otherwise closes on any release outside', () => {
    const { state, menu, unmount } = mountMenu()
    menu.opened(mouse('click', 0))
    menu.outside(mouse('mouseup', 2))
    expect(state.closed).toBe(1)
    unmount()
  })
})
