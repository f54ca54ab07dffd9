// Head pictures of the conversation's cards, drawn as the background of a box
// rather than as picture elements: a conversation shows up to a thousand of
// them, and each picture element asks the image loader for its address as it
// is made, on screen or not (about a sixth of drawing a card). A style rule
// per address costs a card one class name, and a picture loads once a row
// that shows it is painted. One probe per address stands in for every
// picture's error event: a head that fails shows the default avatar, as each
// picture element used to fall back to it.
import { FALLBACK_HEAD } from './people'

const classOf = new Map<string, string>()
let sheet: CSSStyleSheet | undefined

function headSheet(): CSSStyleSheet {
  if (!sheet) {
    const style = document.createElement('style')
    style.dataset.cardHeads = ''
    document.head.append(style)
    sheet = style.sheet as CSSStyleSheet
  }
  return sheet
}

/** A CSS url() of an address: quoted, with every quote, backslash and line break escaped. */
export function cssUrl(address: string): string {
  return `url("${address.replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`
}

/**
 * The class that shows the head picture at `address` (a loadable address:
 * headImage's answer) as its element's background.
 */
export function headClass(address: string): string {
  const known = classOf.get(address)
  if (known) return known
  const name = `card-head-pic-${classOf.size}`
  classOf.set(address, name)
  const rules = headSheet()
  const rule = rules.cssRules[rules.insertRule(`.${name} {}`, rules.cssRules.length)] as CSSStyleRule
  // Set as one property's value: whatever the address holds, it cannot end the rule.
  rule.style.setProperty('background-image', cssUrl(address))
  if (address !== FALLBACK_HEAD) {
    const probe = new Image()
    probe.onerror = () => rule.style.setProperty('background-image', cssUrl(FALLBACK_HEAD))
    probe.src = address
  }
  return name
}
