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

describe('lazy dialog slots', () => {
  it('create the dialog on first use and then carry out the call', async () => {
    const { registerLazyDialog, registerDialog: register, showSettings } = await import('./dialogSlots')
    const { ref, h, nextTick } = await import('vue')
    const show = vi.fn()
    const wanted = ref(false)
    const Settings = defineComponent({
      setup() {
        register('settings', { show })
        return () => null
      },
    })
    const app = createApp(
      defineComponent({
        setup() {
          registerLazyDialog('settings', () => (wanted.value = true))
          return () => (wanted.value ? h(Settings) : null)
        },
      }),
    )
    app.mount(document.createElement('div'))
    showSettings()
    expect(show).not.toHaveBeenCalled()
    await nextTick()
    await Promise.resolve()
    expect(show).toHaveBeenCalledTimes(1)
    showSettings()
    expect(show).toHaveBeenCalledTimes(2)
    app.unmount()
  })
})
