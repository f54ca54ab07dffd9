// Local files as addresses the web view can load into img, audio and video
// elements. The host serves them (with byte ranges) to the app's own pages only.

/** "asset://localhost/" + the percent-encoded path. */
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`
}
