// The page's layout values, as style variables on the document so that
// pop-overs and dialogs mounted outside the view read them too.
export const LAYOUT_VARIABLES = {
  '--appTitlebarHeight': '70px',
  '--appNavMenuWidth': '55px',
  '--appSessionWidth': '250px',
  '--appFastReplyWidth': '280px',
  // A narrower window takes from the session list and the fast replies first,
  // down to these; the conversation keeps room for its bubbles (320 px).
  '--appSessionMinWidth': '200px',
  '--appConversationMinWidth': '360px',
  '--appFastReplyMinWidth': '200px',
  '--primaryColor': '#0096f5',
  '--chatLeftBgColor': '#ffffff',
  '--chatRightBgColor': '#95ec69',
} as const

export function applyLayoutVariables(root: HTMLElement = document.documentElement): void {
  for (const [name, value] of Object.entries(LAYOUT_VARIABLES)) root.style.setProperty(name, value)
}
