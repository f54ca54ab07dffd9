import { describe, expect, it } from 'vitest'
import { decodeMessage, encodeMessage, Long } from './schema'
import type * as M from './messages'

const BIG = '9223372036854775807' // 2^63 - 1
const ABOVE_53 = '9007199254740993' // 2^53 + 1: a double would read ...992

describe('schema round trips', () => {
  it('a received message keeps 64-bit ids above 2^53 to the last digit', () => {
    const bytes = encodeMessage('CsImReceiveUserMessage', {
      Robot: { Id: ABOVE_53, Username: 'wxid', RobotType: 1 },
      User: { Id: BIG, Nick: '张伟' },
      MsgId: 'm-1',
      MsgType: 1,
      Message: '你好',
      SendDateTime: '1700000000',
      ModelId: '18446744073709551615', // beyond int64: wraps to -1 as int64 does
      QDUserId: '-9223372036854775808',
      TaraceId: 'abc-1-pcim',
      Order: 3,
    })
    const m = decodeMessage<M.CsImReceiveUserMessage>('CsImReceiveUserMessage', bytes)
    expect(Long.isLong(m.User!.Id)).toBe(true)
    expect(m.User!.Id.toString()).toBe(BIG)
    expect(String(m.Robot!.Id)).toBe(ABOVE_53)
    expect(m.QDUserId.toString()).toBe('-9223372036854775808')
    expect(m.ModelId.toString()).toBe('-1')
    expect(m.SendDateTime.toString()).toBe('1700000000')
    expect([m.MsgId, m.Message, m.TaraceId, m.Order, m.User!.Nick]).toEqual(['m-1', '你好', 'abc-1-pcim', 3, '张伟'])
    // Absent fields read back as defaults, absent messages as null.
    expect([m.IsRobotSend, m.Other, m.Sequence, m.ImageData, m.Quote]).toEqual([false, '', 0, null, null])
    expect(m.CreateTime.isZero()).toBe(true)
  })

  it.each([
    ['0'],
    ['1850000000000'],
    ['-1'],
    ['9007199254740991'], // 2^53 - 1
    ['-9007199254740992'], // -2^53
    [ABOVE_53],
    ['-9007199254740993'],
    [BIG],
    ['-9223372036854775808'],
  ])('a decoded 64-bit value %s reads back as its digits', (digits) => {
    const m = decodeMessage<M.CsImReceiveUserMessage>('CsImReceiveUserMessage', encodeMessage('CsImReceiveUserMessage', { ModelId: digits }))
    expect([m.ModelId.toString(), String(m.ModelId), `${m.ModelId}`]).toEqual([digits, digits, digits])
    expect(m.ModelId.toString(16)).toBe(BigInt(digits).toString(16))
  })

  it.each<[string, object]>([
    ['ServerPackSendTextModel', { Id: 't', Content: 'c', UserId: ABOVE_53, RobotId: BIG, RobotType: 2, Quote: { MsgRecordId: ABOVE_53, UserId: '1' } }],
    ['ServerPackRenokeMessageModel', { UserId: ABOVE_53, RobotId: '5', MsgRecordId: BIG, MsgId: 'x', RequestId: 'r' }],
    ['UpdateRelpyOrderModel', { CsUserId: '1001', Orders: [{ Id: ABOVE_53, Order: 1 }, { Id: BIG, Order: 2 }] }],
    ['ReceivePushCsImReceptionUserListData', { Datas: [{ UserId: ABOVE_53, NewMessage: { ModelId: BIG, SendTime: '1' } }], ClientId: 'c' }],
  ])('%s from digit texts and back', (type, value) => {
    const back = decodeMessage(type, encodeMessage(type, value))
    const texts = JSON.parse(JSON.stringify(back, (_k, v) => (Long.isLong(v) ? v.toString() : v)))
    expect(texts).toMatchObject(value)
  })

  it('SubscribeReceiveNewMsgUserModel with three ids writes field 1 once, packed', () => {
    const bytes = encodeMessage('SubscribeReceiveNewMsgUserModel', { UserIds: ['1', '300', ABOVE_53] })
    // tag 1, wire type 2 (length-delimited), then the three varints.
    expect(bytes[0]).toBe(0x0a)
    expect(bytes.filter((b, i) => i === 0 || b === 0x0a).length).toBe(1)
    expect(bytes[1]).toBe(bytes.length - 2)
    const back = decodeMessage<{ UserIds: Long[] }>('SubscribeReceiveNewMsgUserModel', bytes)
    expect(back.UserIds.map(String)).toEqual(['1', '300', ABOVE_53])
  })

  it('fields at their defaults are not written', () => {
    expect(encodeMessage('ServerPackExecuteResultModel', { Code: 0, Error: '', RequestId: '' }).length).toBe(0)
    expect([...encodeMessage('SetWiringStatePackInputModel', { State: 0 })]).toEqual([])
    expect([...encodeMessage('SetWiringStatePackInputModel', { State: 1 })]).toEqual([0x08, 0x01])
    expect([...encodeMessage('ServerPackSendTextModel', { UserId: '0', Quote: {} })]).toEqual([0x42, 0x00])
  })

  it('an ExecuteResult without field 1 reads as Code 0', () => {
    const r = decodeMessage<M.ServerPackExecuteResultModel>('ServerPackExecuteResultModel', encodeMessage('ServerPackExecuteResultModel', { RequestId: 'q' }))
    expect(r).toEqual({ Code: 0, Error: '', RequestId: 'q' })
  })

  it('an authentication frame payload is Token then DeviceType 1', () => {
    const b = encodeMessage('InitializeConnectionVerifyData', { Token: 'ab', DeviceType: 1 })
    expect([...b]).toEqual([0x0a, 0x02, 0x61, 0x62, 0x10, 0x01])
  })

  it('unknown fields are skipped; bytes that do not decode throw', () => {
    // field 15 (varint 5) then field 1 "x"
    const withUnknown = new Uint8Array([0x78, 0x05, 0x0a, 0x01, 0x78])
    expect(decodeMessage<M.SendMessageResult>('SendMessageResult', withUnknown).Id).toBe('x')
    expect(() => decodeMessage('SendMessageResult', new Uint8Array([0x0a, 0x05, 0x61]))).toThrow()
  })

  it('a 64-bit field given text that is not a number is refused', () => {
    expect(() => encodeMessage('ServerPackFinishSessionModel', { UserId: '12a' })).toThrow(/UserId/)
  })
})
