import { describe, expect, it, vi } from 'vitest'
import mitt from 'mitt'
import type { ImNoticeEvents } from '@/server/imLink'
import { EXIT_REASON, useExitWithTransfer } from './useExitWithTransfer'

function setup(sendOk = true) {
  const notices = mitt<ImNoticeEvents>()
  const sent: unknown[] = []
  const exit = vi.fn(async () => {})
  let n = 0
  const link = {
    emitterImCommonNotice: notices,
    wsTransferUserSession: (m: unknown) => (sent.push(m), sendOk),
  }
  const x = useExitWithTransfer({ link, exit, newRequestId: () => `req-${++n}` })
  const notice = (RequestId: string) => notices.emit('recrivedActiveTransferUser', { RequestId })
  return { x, sent, exit, notice, notices }
}

describe('exit with transfer', () => {
  it('ends at once without the hand-over', () => {
    const { x, sent, exit } = setup()
    x.open()
    x.state.transfer = false
    x.confirm()
    expect(exit).toHaveBeenCalledWith(0)
    expect(sent).toEqual([])
  })

  it('asks for the hand-over and ends only on the notice with its request id', () => {
    const { x, sent, exit, notice } = setup()
    x.open()
    expect(x.state.transfer).toBe(true)
    x.confirm()
    x.confirm() // a second press while busy sends nothing more
    expect(sent).toEqual([{ Reason: EXIT_REASON, RequestId: 'req-1' }])
    expect(x.state.busy).toBe(true)
    notice('someone-else')
    expect(exit).not.toHaveBeenCalled()
    expect(x.state.visible).toBe(true)
    notice('req-1')
    expect(exit).toHaveBeenCalledWith(0)
    expect(x.state.visible).toBe(false)
  })

  it('a notice for a request made before a cancel still ends the program', () => {
    const { x, exit, notice } = setup()
    x.open()
    x.confirm()
    x.cancel()
    expect(exit).not.toHaveBeenCalled()
    x.open()
    expect(x.state.busy).toBe(false)
    notice('req-1')
    expect(exit).toHaveBeenCalledTimes(1)
  })

  it('stays busy when the request cannot be sent, and the agent may still leave without it', () => {
    const { x, exit } = setup(false)
    x.open()
    x.confirm()
    expect(x.state.busy).toBe(true)
    x.cancel()
    x.open()
    x.state.transfer = false
    x.confirm()
    expect(exit).toHaveBeenCalledWith(0)
  })

  it('hears no notice once disposed', () => {
    const { x, exit, notice } = setup()
    x.open()
    x.confirm()
    x.dispose()
    notice('req-1')
    expect(exit).not.toHaveBeenCalled()
  })
})
