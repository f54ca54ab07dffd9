// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent } from 'vue'
import { previewVideo, registerDialog, showSearch } from './dialogSlots'

describe('dialog slots', () => {
  it('forward only while the dialog is mounted', () => {
    const show = vi.fn()
    expect(() => previewVideo('before')).not.toThrow()
    const app = createApp(
      defineComponent({
        setup() {
          registerDialog('previewVideo', { show })
          return () => null
        },
      }),
    )
    app.mount(document.createElement('div'))
    previewVideo('asset://localhost/a.mp4')
    showSearch() // another slot, still empty
    app.unmount()
    previewVideo('after')
    expect(show.mock.calls).toEqual([['asset://localhost/a.mp4']])
  })
})
