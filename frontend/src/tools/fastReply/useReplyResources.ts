// The pictures of a reply being edited: each uploaded under a fresh resource
// name, with its progress in whole percent; a failed upload is dropped.
import { ref } from 'vue'
import type { ReplyResource } from '@/server/api/fastReply'
import { get_file_info, upload } from '@/conversation/messageType'
import { newResourceName } from '@/conversation/useUserSendService'

export const IMAGE_RESOURCE = 0

export function useReplyResources(onFailure: (text: string) => void) {
  const resources = ref<ReplyResource[]>([])

  async function add(path: string): Promise<void> {
    const info = await get_file_info(path)
    const resource: ReplyResource = { Type: IMAGE_RESOURCE, FileId: newResourceName(info.extendName), Name: info.fileName, percentage: 0 }
    resources.value.push(resource)
    const shown = () => resources.value.find((r) => r.FileId === resource.FileId)
    let complete = false
    try {
      await upload(resource.FileId, path, (p) => {
        complete = p.progress >= p.total
        const r = shown()
        if (r) r.percentage = p.total > 0 ? Math.floor((p.progress / p.total) * 100) : 0
      })
      if (!complete) throw new Error('上传失败')
    } catch (e) {
      resources.value = resources.value.filter((r) => r.FileId !== resource.FileId)
      onFailure(e instanceof Error ? e.message : String(e))
    }
  }

  return {
    resources,
    add,
    remove: (fileId: string) => (resources.value = resources.value.filter((r) => r.FileId !== fileId)),
    reset: (list: readonly ReplyResource[] = []) => (resources.value = list.map((r) => ({ ...r }))),
  }
}
