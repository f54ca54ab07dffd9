import { afterEach, describe, expect, it, vi } from 'vitest'
import { useWindowManager } from './windowManager'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('window manager', () => {
  it.each([
    ['a text', 'done', '已经请求，提醒用户！done'],
    ['no value', null, '已经请求，提醒用户！null'],
    ['a value', true, '已经请求，提醒用户！true'],
  ])('requestAttention writes the request and the reply (%s) to the console', async (_n, reply, line) => {
    const invoke = vi.fn(() => Promise.resolve(reply))
    vi.stubGlobal('window', { __shell: { invoke } })
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    await expect(useWindowManager().requestAttention()).resolves.toBe(reply)
    expect(invoke).toHaveBeenCalledWith('plugin:app_window_manager|request_attention', {})
    expect(log).toHaveBeenCalledWith(line)
  })
})
