// Chunked upload: multipart parts of one file arrive one request at a time
// ("Filename", "PartNumber", "Chunks", "Start", "End", "Total", "Size",
// "file"); once the received parts cover "Total" bytes they are joined into a
// stored file that "Resources-Resources/GetNoLogin" serves by its id.
import { extname } from 'node:path'

const CONTENT_TYPES = {
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.bmp': 'image/bmp',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.mp4': 'video/mp4',
  '.wav': 'audio/wav',
  '.mp3': 'audio/mpeg',
  '.txt': 'text/plain; charset=utf-8',
}

export function contentTypeOf(name) {
  return CONTENT_TYPES[extname(name).toLowerCase()] ?? 'application/octet-stream'
}

/** Splits a multipart/form-data body into {name, filename, headers, data} parts. */
export function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '')
  if (!m) throw new Error('multipart body without boundary')
  const boundary = Buffer.from(`--${(m[1] ?? m[2]).trim()}`)
  const parts = []
  let pos = body.indexOf(boundary)
  if (pos < 0) throw new Error('multipart boundary not found')
  for (;;) {
    pos += boundary.length
    // "--" after a boundary closes the body.
    if (body[pos] === 0x2d && body[pos + 1] === 0x2d) break
    if (body[pos] === 0x0d && body[pos + 1] === 0x0a) pos += 2
    const headEnd = body.indexOf('\r\n\r\n', pos)
    if (headEnd < 0) throw new Error('multipart part without header end')
    const headers = {}
    for (const line of body.subarray(pos, headEnd).toString('utf8').split('\r\n')) {
      const i = line.indexOf(':')
      if (i > 0) headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim()
    }
    const next = body.indexOf(boundary, headEnd + 4)
    if (next < 0) throw new Error('multipart part not closed')
    // The part's data ends before the CRLF that precedes the next boundary.
    const data = body.subarray(headEnd + 4, next - 2)
    const disp = headers['content-disposition'] ?? ''
    const name = /\bname="([^"]*)"/i.exec(disp)?.[1]
    let filename = /\bfilename="([^"]*)"/i.exec(disp)?.[1]
    const extended = /\bfilename\*=UTF-8''([^;]+)/i.exec(disp)?.[1]
    if (extended) filename = decodeURIComponent(extended)
    parts.push({ name, filename, headers, data })
    pos = next
  }
  return parts
}

const NUMBER_FIELDS = ['PartNumber', 'Chunks', 'Start', 'End', 'Total', 'Size']

export function createUploads(files) {
  /** upload id -> {filename, total, parts: Map(partNumber -> Buffer)} */
  const pending = new Map()

  return {
    /**
     * Takes one part. Answers the envelope's Result, or throws an Error whose
     * message is the reason for a Code-not-0 answer.
     */
    receivePart(fileId, body, contentType) {
      const parts = parseMultipart(body, contentType)
      const field = (n) => parts.find((p) => p.name === n)
      const values = {}
      for (const n of ['Filename', ...NUMBER_FIELDS]) {
        const p = field(n)
        if (!p) throw new Error(`缺少字段 ${n}`)
        values[n] = p.data.toString('utf8')
      }
      for (const n of NUMBER_FIELDS) {
        if (!/^\d+$/.test(values[n])) throw new Error(`字段 ${n} 不是数字`)
        values[n] = Number(values[n])
      }
      const filePart = field('file')
      if (!filePart) throw new Error('缺少字段 file')
      if (values.Start !== values.PartNumber * values.Size) throw new Error('Start 与 PartNumber 不一致')
      // A page-chosen resource name is the stored file's id; without one the
      // file name is used.
      const id = fileId || values.Filename
      let up = pending.get(id)
      if (!up || up.total !== values.Total) {
        up = { filename: values.Filename, total: values.Total, parts: new Map() }
        pending.set(id, up)
      }
      up.parts.set(values.PartNumber, Buffer.from(filePart.data))
      let received = 0
      for (const b of up.parts.values()) received += b.length
      const count = Math.ceil(up.total / values.Size)
      const complete = received >= up.total && [...Array(count).keys()].every((i) => up.parts.has(i))
      if (complete) {
        const bytes = Buffer.concat([...Array(count).keys()].map((i) => up.parts.get(i)))
        if (bytes.length !== up.total) throw new Error('分片总长度与 Total 不一致')
        files.set(id, { name: up.filename, contentType: contentTypeOf(up.filename), bytes })
        pending.delete(id)
      }
      return {
        FileId: id,
        PartNumber: values.PartNumber,
        Received: received,
        Total: up.total,
        Completed: complete,
      }
    },
  }
}
