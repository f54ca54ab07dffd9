// The widget library's common theme overrides, also published as CSS variables.
import type { GlobalThemeOverrides } from 'naive-ui'

const FONTS =
  'Helvetica Neue, Helvetica, Arial, PingFang SC, Hiragino Sans GB, Heiti SC, Microsoft YaHei, WenQuanYi Micro Hei, sans-serif'

export const PRIMARY_COLOR = '#0096f5'
export const THEME_COLOR_KEY = '__THEME_COLOR__'

export const commonThemeOverrides = {
  fontFamily: FONTS,
  fontFamilyMono: FONTS,
  fontWeight: '400',
  primaryColor: PRIMARY_COLOR,
  primaryColorHover: PRIMARY_COLOR,
  primaryColorPressed: PRIMARY_COLOR,
  primaryColorSuppl: '#A782FE',
  infoColor: '#2080F0FF',
  infoColorHover: '#4098FCFF',
  infoColorPressed: '#1060C9FF',
  infoColorSuppl: '#4098FCFF',
  successColor: '#18A058FF',
  successColorHover: '#36AD6AFF',
  successColorPressed: '#0C7A43FF',
  successColorSuppl: '#36AD6AFF',
  warningColor: '#F0A020FF',
  warningColorHover: '#FCB040FF',
  warningColorPressed: '#C97C10FF',
  warningColorSuppl: '#FCB040FF',
  errorColor: '#D03050FF',
  errorColorHover: '#DE576DFF',
  errorColorPressed: '#AB1F3FFF',
  errorColorSuppl: '#DE576DFF',
} satisfies NonNullable<GlobalThemeOverrides['common']>

export const themeOverrides: GlobalThemeOverrides = { common: commonThemeOverrides }

/** "primaryColorHover" → "--primary-color-hover". */
export function cssVariableName(key: string): string {
  return '--' + key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase())
}

/** Sets one CSS variable per override on the root element and remembers the primary colour. */
export function applyThemeVariables(root: HTMLElement = document.documentElement): void {
  for (const [key, value] of Object.entries(commonThemeOverrides)) root.style.setProperty(cssVariableName(key), value)
  try {
    localStorage.setItem(THEME_COLOR_KEY, commonThemeOverrides.primaryColor)
  } catch {
    // Storage refused (private mode): the colour is only a record.
  }
}
