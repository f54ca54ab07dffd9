/*
 * Connects the shell's clipboard interface to QClipboard and converts images between tightly
 * packed RGBA bytes and QImage. Each read, write and clear of the board runs through app_.on_loop,
 * so the QClipboard calls happen on the event-loop thread, while PNG encoding and image decoding
 * work on the calling thread. The board's dataChanged signal notifies ClipboardChanges, which
 * hands out the watches.
 */
#include "shell/qt/qt_clipboard.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QObject>

#include <cstring>

namespace shell::qt {

namespace {

using Kind = ClipboardError::Kind;

QImage to_qimage(const RgbaImage &image) {
  // The buffer must hold exactly four bytes a pixel, e.g. 24 bytes for 2 x 3.
  if (image.pixels.size() != image.width * image.height * 4)
    throw ClipboardError(Kind::conversion_failure);
  QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
             QImage::Format_RGBA8888);
  // A null QImage with a non-zero area means the image could not be allocated.
  if (out.isNull() && image.width * image.height != 0)
    throw ClipboardError(Kind::conversion_failure);
  const std::size_t row = image.width * 4;
  // Copying line by line through scanLine follows the QImage's own line stride.
  for (std::size_t y = 0; y < image.height; ++y)
    std::memcpy(out.scanLine(static_cast<int>(y)), image.pixels.data() + y * row, row);
  return out;
}

RgbaImage from_qimage(const QImage &in) {
  // Converting first makes any source format four bytes a pixel in RGBA order, so each line copies
  // whole.
  const QImage img = in.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage out;
  out.width = static_cast<std::size_t>(img.width());
  out.height = static_cast<std::size_t>(img.height());
  const std::size_t row = out.width * 4;
  out.pixels.resize(row * out.height);
  for (std::size_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + y * row, img.constScanLine(static_cast<int>(y)), row);
  return out;
}

// "text/uri-list" (RFC 2483): one URI a line, CRLF (LF tolerated), lines
// starting with "#" are comments.
std::vector<std::string> uri_lines(const QByteArray &data) {
  std::vector<std::string> out;
  const std::string text = data.toStdString();
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line.front() == '#')
      continue;
    out.push_back(std::move(line));
  }
  return out;
}

// Only the pixels travel: the writer's ancillary chunks (physical size and
// the like) are dropped, which leaves a valid PNG.
std::string pixel_chunks_only(const std::string &png) {
  constexpr std::size_t kSignature = 8;
  std::string out = png.substr(0, kSignature);
  std::size_t pos = kSignature;
  // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so 12 +
  // length bytes; a 13-byte IHDR takes 25.
  while (pos + 12 <= png.size()) {
    const auto *p = reinterpret_cast<const unsigned char *>(png.data() + pos);
    const std::size_t length =
        std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
    const std::string type = png.substr(pos + 4, 4);
    // A chunk cut short ends the walk, keeping the chunks before it.
    if (pos + 12 + length > png.size())
      break;
    if (type == "IHDR" || type == "PLTE" || type == "IDAT" || type == "IEND")
      out.append(png, pos, 12 + length);
    pos += 12 + length;
  }
  return out;
}

class QtClipboard final : public ClipboardBackend {
public:
  explicit QtClipboard(App &app) : app_(app) {
    auto *cb = QGuiApplication::clipboard();
    if (!cb)
      throw ClipboardError(Kind::not_supported);
    // context_ is declared after changes_, so it is destroyed first and the connection ends before
    // changes_ goes.
    QObject::connect(cb, &QClipboard::dataChanged, &context_, [this] { changes_.notify(); });
  }

  std::string read_text() override {
    return app_.on_loop([] {
      const QMimeData *data = board().mimeData();
      if (!data || !data->hasText())
        throw ClipboardError(Kind::content_not_available);
      return data->text().toStdString();
    });
  }

  void write_text(const std::string &text) override {
    // The lambda captures text by reference, so it has to run before write_text returns.
    app_.on_loop([&] {
      // Setting replaces every format at once: one change, as the system sees it.
      board().setText(QString::fromStdString(text));
    });
  }

  RgbaImage read_image() override {
    return app_.on_loop([] {
      const QMimeData *data = board().mimeData();
      if (!data || !data->hasImage())
        throw ClipboardError(Kind::content_not_available);
      const QImage img = qvariant_cast<QImage>(data->imageData());
      if (img.isNull())
        throw ClipboardError(Kind::conversion_failure);
      return from_qimage(img);
    });
  }

  void write_image(const RgbaImage &image) override {
    // Converting before going to the loop checks the size on the calling thread, so a bad buffer
    // throws without reaching the board.
    QImage img = to_qimage(image);
    app_.on_loop([&] { board().setImage(img); });
  }

  void clear() override {
    app_.on_loop([] { board().clear(); });
  }

  std::vector<std::string> read_uri_list() override {
    return app_.on_loop([] {
      const QMimeData *data = board().mimeData();
      const QString format = QStringLiteral("text/uri-list");
      if (!data || !data->hasFormat(format))
        throw ClipboardError(Kind::content_not_available);
      return uri_lines(data->data(format));
    });
  }

  std::string encode_png(const RgbaImage &image) override {
    // A zero width or height throws here, e.g. "Image has no pixels: 0 x 4", before the encoder
    // sees the image.
    if (image.width == 0 || image.height == 0)
      throw std::runtime_error("Image has no pixels: " + std::to_string(image.width) + " x " +
                               std::to_string(image.height));
    const QImage img = to_qimage(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Qt maps quality 80..89 to zlib level 1, the fast level.
    if (!img.save(&buffer, "PNG", 85))
      throw std::runtime_error("the PNG encoder refused the image");
    return pixel_chunks_only(bytes.toStdString());
  }

  RgbaImage decode_image(std::string_view bytes) override {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The format is detected from the content; an unknown one throws.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty())
      throw std::runtime_error("The image format could not be determined");
    // Rewinding makes the reader start at the first byte, whatever the format probe read.
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    QImage img;
    // The message names the format in capitals, e.g. "Format error decoding PNG: " followed by the
    // reader's text.
    if (!reader.read(&img))
      throw std::runtime_error("Format error decoding " + format.toUpper().toStdString() + ": " +
                               reader.errorString().toStdString());
    return from_qimage(img);
  }

  std::unique_ptr<ClipboardWatch> watch() override { return changes_.watch(); }

private:
  // Dereferences without a check; the constructor has already thrown when there is no clipboard.
  static QClipboard &board() { return *QGuiApplication::clipboard(); }

  App &app_;
  ClipboardChanges changes_;
  QObject context_; // ties the signal connection to this object's life
};

} // namespace

std::unique_ptr<ClipboardBackend> make_clipboard(App &app) {
  return std::make_unique<QtClipboard>(app);
}

} // namespace shell::qt
