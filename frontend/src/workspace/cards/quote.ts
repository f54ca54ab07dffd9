// The quoted message inside a record: its `Message` is either JSON written by
// the server's quote feature or plain text.
import type { MsgQuote } from '@/conversation/msgRecord'

export type QuoteRecord = MsgQuote

export interface QuoteView {
  Message: string
  QuoteUserNick: string
  QuoteMessage: string
  QuoteMessageId: string
  QuoteMessageType: number
}

const MINI_PROGRAM_QUOTE_TYPE = 49

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '')

function readQuoteJson(message: string): Partial<Record<keyof QuoteView, unknown>> | undefined {
  if (!message.startsWith('{')) return undefined
  try {
    const v: unknown = JSON.parse(message)
    return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined
  } catch {
    return undefined
  }
}

export function parseQuote(quote?: QuoteRecord | null): QuoteView | undefined {
  if (!quote) return undefined
  const message = quote.Message ?? ''
  const json = readQuoteJson(message)
  const type = Number(json?.QuoteMessageType)
  const view: QuoteView = json
    ? {
        Message: text(json.Message),
        QuoteUserNick: text(json.QuoteUserNick),
        QuoteMessage: text(json.QuoteMessage),
        QuoteMessageId: text(json.QuoteMessageId),
        QuoteMessageType: Number.isFinite(type) ? type : 0,
      }
    : { Message: message, QuoteUserNick: '', QuoteMessage: '', QuoteMessageId: '', QuoteMessageType: 0 }
  if (!view.QuoteUserNick) view.QuoteUserNick = quote.UserNick ?? ''
  return view
}

export function quoteTypeLabel(type: number): string {
  return type === MINI_PROGRAM_QUOTE_TYPE ? '【小程序】' : ''
}

/** The quote box's one line: nick, colon, label and the quoted text without its first line break. */
export function quoteLine(view: QuoteView): string {
  return view.QuoteUserNick + '：' + quoteTypeLabel(view.QuoteMessageType) + view.QuoteMessage.replace(/\r?\n/, '')
}
