// Pictures and logs that a person looks at after a run; the folder is not committed.
import { mkdir, writeFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const artifactsDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'artifacts')

const fileName = (name) => name.replace(/[^\w.-]+/g, '_')

/** Saves a PNG of the page's viewport as artifacts/<name>.png and returns its path. */
export async function saveScreenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true })
  const path = join(artifactsDir, `${fileName(name)}.png`)
  await page.screenshot({ path, type: 'png' })
  return path
}

/** Saves a text (host output, a page dump) as artifacts/<name> and returns its path. */
export async function saveArtifact(name, text) {
  await mkdir(artifactsDir, { recursive: true })
  const path = join(artifactsDir, fileName(name))
  await writeFile(path, text)
  return path
}
