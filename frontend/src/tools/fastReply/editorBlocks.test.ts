// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { blocksOf, messageOf, pastedHtmlText } from './editorBlocks'

function dom(html: string): HTMLElement {
  const el = document.createElement('div')
  el.innerHTML = html
  return el
}

describe('reply editor blocks', () => {
  it.each([
    ['joins texts across spans and links', '  你好 <span>客户</span><a href="#">链接</a>  ', '你好 客户链接'],
    ['breaks lines at <br> and block starts', '第一行<br>第二行<div>第三行</div><p>第四行</p>', '第一行\n第二行\n第三行\n第四行'],
    ['writes emoji pictures as their codes', '谢谢<img src="x.png" data-replace="[微笑]">！', '谢谢[微笑]！'],
    ['keeps markup characters as text', '&lt;b&gt;粗&lt;/b&gt;', '<b>粗</b>'],
  ])('%s', (_, html, message) => {
    expect(messageOf(blocksOf(dom(html)))).toBe(message)
  })

  it('gives image and video blocks when no replacement text applies', () => {
    const blocks = blocksOf(dom('a<img src="p.png" width="120" height="42" data-extra="e"><span data-video data-name="v.mp4" data-size="2000000"></span>'), false)
    expect(blocks).toEqual([
      { type: 'text', text: 'a' },
      { type: 'image', src: 'p.png', width: 120, height: 42, replace: '', data: 'e' },
      { type: 'video', name: 'v.mp4', size: 2000000, data: '' },
    ])
  })

  it('reads pasted HTML inert: emoji codes kept, other pictures and styles dropped', () => {
    const html = '<p style="color:red">好的&nbsp;<img src="https://example.com/track.gif"><img src="e.png" data-replace="[微笑]"></p><script>window.x=1</script>'
    expect(pastedHtmlText(html)).toBe('好的 [微笑]')
    expect((window as unknown as { x?: number }).x).toBeUndefined()
  })
})
