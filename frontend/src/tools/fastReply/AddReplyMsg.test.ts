// @vitest-environment jsdom
// The reply dialog while a picture is still uploading: the save goes through
// with the picture's resource as it stands.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'

const calls = vi.hoisted(() => ({ add: [] as unknown[], uploading: false }))

vi.mock('@/shell/dialog', () => ({ open: vi.fn(async () => '/home/agent/桌面/提现步骤.png') }))
vi.mock('@/shell/path', async (original) => ({ ...(await original<object>()), desktopDir: vi.fn(async () => '/home/agent/桌面') }))
vi.mock('@/conversation/messageType', () => ({
  get_file_info: vi.fn(async () => ({ fileName: '提现步骤.png', extendName: 'png', fileSize: 5000 })),
  // The upload reports a third of the file and never finishes.
  upload: vi.fn((_name: string, _path: string, onProgress: (p: { progress: number; total: number }) => void) => {
    calls.uploading = true
    onProgress({ progress: 1000, total: 3000 })
    return new Promise(() => {})
  }),
}))
vi.mock('@/server/api/fastReply', () => ({
  fastReplyApi: {
    AddReply: vi.fn(async (body: unknown) => {
      calls.add.push(JSON.parse(JSON.stringify(body)))
      return {}
    }),
    EditReply: vi.fn(),
  },
}))

const flush = async () => {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve()
    await nextTick()
  }
}
const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)

describe('the reply dialog with a picture still uploading', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('saves the reply with the picture resource as it is, and closes', async () => {
    const { publishPageServices } = await import('@/common/pageGlobals')
    const errors: string[] = []
    const success: string[] = []
    publishPageServices({
      $message: { error: (t: string) => errors.push(t), success: (t: string) => success.push(t) },
      $dialog: { error: (o: { content: string }) => errors.push(o.content), warning: vi.fn() },
      $notification: {},
      $loadingBar: {},
    } as never)
    const { default: AddReplyMsg } = await import('./AddReplyMsg.vue')
    const dialog = ref<InstanceType<typeof AddReplyMsg> | null>(null)
    const saved = vi.fn()
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp({ render: () => h(AddReplyMsg, { ref: dialog, onSuccess: saved }) })
    app.mount(host)

    await dialog.value!.show({ Id: 7, Name: '返利说明' } as never)
    await flush()
    const area = document.querySelector<HTMLElement>('[data-test=reply-editor]')!
    area.textContent = '提现步骤见下图'
    button('新增图片')!.click()
    await flush()
    expect(document.querySelectorAll('[data-test=reply-resource]')).toHaveLength(1)
    expect(calls.uploading).toBe(true)

    button('新增')!.click()
    await flush()
    expect(errors).toEqual([])
    expect(calls.add).toHaveLength(1)
    const body = calls.add[0] as { MenuId: number; Message: string; Resources: { Type: number; FileId: string; Name: string; percentage: number }[] }
    expect(body.MenuId).toBe(7)
    expect(body.Message).toBe('提现步骤见下图')
    expect(body.Resources).toHaveLength(1)
    expect(body.Resources[0]).toMatchObject({ Type: 0, Name: '提现步骤.png', percentage: 33 })
    expect(body.Resources[0].FileId).toMatch(/\.png$/)
    expect(success).toEqual(['新增成功！'])
    expect(saved).toHaveBeenCalledTimes(1)
    app.unmount()
  })
})
