// Where the API client shows a failure. The page's toast and dialog services
// are installed here once they exist; until then failures go to the console.

export interface ErrorDialog {
  title: string
  content: string
  positiveText: string
  closable: boolean
  /** Width in pixels. */
  width: number
}

export interface Notifier {
  /** An error toast. */
  error(text: string): void
  /** An error dialog with one button. */
  dialogError(dialog: ErrorDialog): void
}

export const consoleNotifier: Notifier = {
  error(text) {
    console.error(text)
  },
  dialogError(dialog) {
    console.error(`${dialog.title}: ${dialog.content}`)
  },
}

let current: Notifier = consoleNotifier

export function setNotifier(n: Notifier): void {
  current = n
}

export function notifier(): Notifier {
  return current
}
