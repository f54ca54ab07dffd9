// The image viewer, loaded on first use: the first script of the page does
// not carry it.
import type Viewer from 'viewerjs'

let current: Viewer | undefined

/** Shows one picture full-window; a second call replaces the first viewer. */
export async function openImageViewer(url: string): Promise<void> {
  if (!url) return
  const [{ default: ViewerJs }] = await Promise.all([import('viewerjs'), import('viewerjs/dist/viewer.css')])
  current?.destroy()
  const img = document.createElement('img')
  img.src = url
  const viewer = new ViewerJs(img, {
    navbar: false,
    title: false,
    toolbar: { zoomIn: true, zoomOut: true, oneToOne: true, reset: true, rotateLeft: true, rotateRight: true },
    hidden: () => {
      viewer.destroy()
      if (current === viewer) current = undefined
    },
  })
  current = viewer
  viewer.show()
}
