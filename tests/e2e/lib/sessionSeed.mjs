// Server sessions for filling the main view's lists through the stand-in's
// scripted GetSessions answer, and the texts that try to break out of them.
export const AGENT_ID = 1001
const pad = (n) => String(n).padStart(2, '0')

/** The server's date text, "yyyy-MM-dd HH:mm:ss" in local time. */
export function dateText(ms) {
  const d = new Date(ms)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

export const LONG_NAME = '欧阳娜娜超级无敌长长长长长长的微信昵称用来测试省略号显示效果'

/** Texts that must stay text wherever a session shows them. */
export const INJECTION = [
  '<img src=x onerror="window.__pwned=1">',
  '"><script>window.__pwned=2</script><b x="',
  "'><svg onload=window.__pwned=3>",
  'javascript:window.__pwned=4',
  'data:text/html,<script>window.__pwned=5</script>',
  '\u202Eevil\u202C مرحبا بالعالم \u200F',
  '长'.repeat(400),
  'W'.repeat(3000),
  '<a href="https://evil.example/x">点我</a> https://evil.example/track.png',
]
export const INJECTION_HEADS = [
  'javascript:window.__pwned=6',
  'https://evil.example/head.png',
  '"><img src=x onerror=window.__pwned=7>',
  'data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg" onload="window.__pwned=8"/>',
]

/**
 * `count` server sessions, newest first, ids from `firstId`. `make(i)` may
 * override any field of session i (Nick, HeadUrl, Message, MsgType, SendTime,
 * UnreadCount, CsUserId, UserName).
 */
export function serverSessions(count, { firstId = 1800000000000, now = Date.now(), make = () => ({}) } = {}) {
  const out = []
  for (let i = 0; i < count; i++) {
    const o = make(i)
    const id = firstId + i
    const sent = o.SendTime ?? now - i * 60_000
    out.push({
      User: { Id: id, HeadUrl: o.HeadUrl ?? '', Nick: o.Nick ?? `客户${i + 1}`, UserName: o.UserName ?? `user_${id}` },
      Robot: { Id: 5001 + (i % 3), Username: `robot_${i % 3}`, Nick: '返利小助手', RobotType: i % 3, HeadUrl: '' },
      Order: sent,
      NewMessage: { Message: o.Message ?? `第${i + 1}条消息`, SendTime: dateText(sent), MsgType: o.MsgType ?? 1, ModelId: String(700000 + i) },
      CsUserId: o.CsUserId ?? AGENT_ID,
      UnreadCount: o.UnreadCount ?? 0,
    })
  }
  return out
}

/** Makes the next `times` GetSessions calls answer these sessions (Cursor "0": nothing more). */
export async function scriptSessions(server, sessions, times = 2) {
  const body = JSON.stringify({ Code: 0, Result: { Sessions: sessions, Cursor: '0' }, Message: '' })
  await server.control('POST', 'script', { action: 'CsImV2-ImCustomer/GetSessions', times, body })
}
