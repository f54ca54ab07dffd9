// Names of the message types and of the robots' networks, as the cards and
// the session previews show them.

const MSG_TYPE_NAMES: Readonly<Record<number, string>> = {
  1: '文本',
  2: '图片',
  3: '视频',
  4: '链接',
  5: '小程序',
  6: '语音',
  7: '大表情',
  8: '名片',
  9: '转账',
  10: '红包',
  11: '文件',
  12: '撤回',
  13: '共享位置',
  14: '邀请进群',
}

export function msgTypeName(type: number): string {
  return MSG_TYPE_NAMES[type] ?? '未知'
}

export function unknownTypeText(type: number): string {
  return '【' + msgTypeName(type) + '】无法解析此类型消息'
}

/** "类型：" in the robot's hover card. */
export function robotTypeText(type: number): string {
  if (type === 0) return '个人微信'
  if (type === 2) return 'QQ'
  return '企业微信'
}
