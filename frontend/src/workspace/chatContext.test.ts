// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { createApp, defineComponent, h } from 'vue'
import { provideChatContext, useChatContext, QUOTE_NOT_FOUND, type ChatContext } from './chatContext'

function mountTree(withProvider: boolean): { provided?: ChatContext; seen?: ChatContext; error?: unknown } {
  const out: { provided?: ChatContext; seen?: ChatContext; error?: unknown } = {}
  const Child = defineComponent({
    setup() {
      try {
        out.seen = useChatContext()
      } catch (e) {
        out.error = e
      }
      return () => h('i')
    },
  })
  const Parent = defineComponent({
    setup() {
      if (withProvider) out.provided = provideChatContext()
      return () => h(Child)
    },
  })
  const app = createApp(Parent)
  app.config.warnHandler = () => {}
  app.mount(document.createElement('div'))
  app.unmount()
  return out
}

describe('chat context', () => {
  it('reaches a descendant through the provider, and fails loudly without one', () => {
    const withIt = mountTree(true)
    expect(withIt.seen).toBe(withIt.provided)
    const without = mountTree(false)
    expect(without.seen).toBeUndefined()
    expect(String(without.error)).toContain('no chat context provided')
  })

  it('starts with a list that is not at its end, scrolls nowhere, and finds no quote', async () => {
    const { provided } = mountTree(true)
    expect(provided!.isRollBottom()).toBe(false)
    expect(() => provided!.scrollToBottom()).not.toThrow()
    await expect(provided!.skipQuote('m1')).rejects.toThrow(QUOTE_NOT_FOUND)
  })

  it('carries its events to their listeners', () => {
    const { provided } = mountTree(true)
    const got: unknown[] = []
    provided!.emitter.on('changeTabPane', (k) => got.push(k))
    provided!.emitter.on('fileDrop', (p) => got.push(p))
    provided!.emitter.emit('changeTabPane', '3')
    provided!.emitter.emit('fileDrop', ['/tmp/a.png'])
    expect(got).toEqual(['3', ['/tmp/a.png']])
  })
})
