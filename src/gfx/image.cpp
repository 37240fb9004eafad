/*
 * Implements Image as a shared pointer to an immutable Data that holds a premultiplied ARGB32
 * QImage and an id from a process-wide counter. FromQImage, FromPixels and subset each build a new
 * Data, so each result gets a fresh id, while copies of an Image share the pointer and its id. The
 * accessors answer zero or a null QImage for a null Image, except row(), which reads the data
 * directly, so callers check isEmpty() first. AllocateImage turns a bad size or a failed
 * allocation into Error.
 */
#include "gfx/image.h"

#include "gfx/pixel.h"

#include <QString>
#include <atomic>
#include <cstring>

namespace gfx {

namespace {
// Starts at 1 so that no real image gets 0, the id uniqueId() reports for a null Image.
std::atomic<uint64_t> g_nextImageId{1};
}

struct Image::Data {
  // fetch_add is atomic, so images created on different threads still get distinct ids.
  explicit Data(QImage img) : image(std::move(img)), id(g_nextImageId.fetch_add(1)) {}
  QImage image;
  uint64_t id;
};

QImage AllocateImage(int width, int height) {
  if (width <= 0 || height <= 0)
    throw Error(QStringLiteral("Invalid image size %1 x %2").arg(width).arg(height).toStdString());
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  if (img.isNull())
    throw Error(QStringLiteral("Not enough memory for an image of %1 x %2 pixels")
                    .arg(width)
                    .arg(height)
                    .toStdString());
  return img;
}

Image Image::FromQImage(const QImage& image) {
  if (image.isNull()) return Image();
  // Already premultiplied: the stored QImage shares the caller's pixels instead of converting.
  if (image.format() == QImage::Format_ARGB32_Premultiplied)
    return Image(std::make_shared<const Data>(image));
  QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (converted.isNull())
    throw Error(QStringLiteral("Not enough memory for an image of %1 x %2 pixels")
                    .arg(image.width())
                    .arg(image.height())
                    .toStdString());
  return Image(std::make_shared<const Data>(std::move(converted)));
}

Image Image::FromPixels(const void* pixels, int width, int height, qsizetype stride,
                        AlphaType alphaType) {
  QImage img = AllocateImage(width, height);
  const auto* src = static_cast<const uint8_t*>(pixels);
  for (int y = 0; y < height; ++y) {
    auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(y));
    // The stride is in bytes and may exceed width * 4. For example, with width 3 and stride 16,
    // row 2 starts at byte 32 and only its first 12 bytes are copied.
    const uint8_t* s = src + y * stride;
    if (alphaType == AlphaType::Premultiplied) {
      std::memcpy(dst, s, size_t(width) * 4);
    } else {
      for (int x = 0; x < width; ++x) {
        uint32_t p;
        // memcpy instead of a uint32_t cast, because the caller's buffer need not be 4-byte
        // aligned.
        std::memcpy(&p, s + x * 4, 4);
        dst[x] = Premultiply(p);
      }
    }
  }
  return Image(std::make_shared<const Data>(std::move(img)));
}

int Image::width() const { return d_ ? d_->image.width() : 0; }
int Image::height() const { return d_ ? d_->image.height() : 0; }
uint64_t Image::uniqueId() const { return d_ ? d_->id : 0; }

const QImage& Image::qimage() const {
  static const QImage kNull;
  return d_ ? d_->image : kNull;
}

const uint32_t* Image::row(int y) const {
  return reinterpret_cast<const uint32_t*>(d_->image.constScanLine(y));
}

qsizetype Image::bytesPerLine() const { return d_ ? d_->image.bytesPerLine() : 0; }

bool Image::readPixels(void* dst, qsizetype stride, AlphaType alphaType) const {
  if (isEmpty()) return false;
  auto* out = static_cast<uint8_t*>(dst);
  const int w = width();
  for (int y = 0; y < height(); ++y) {
    const uint32_t* s = row(y);
    uint8_t* d = out + y * stride;
    if (alphaType == AlphaType::Premultiplied) {
      std::memcpy(d, s, size_t(w) * 4);
    } else {
      for (int x = 0; x < w; ++x) {
        const uint32_t p = Unpremultiply(s[x]);
        std::memcpy(d + x * 4, &p, 4);
      }
    }
  }
  return true;
}

Image Image::subset(const QRect& rect) const {
  if (isEmpty()) return Image();
  // Clipping first keeps the copy inside the image. For example, (-10, -10, 30, 30) on a 100 x 50
  // image becomes (0, 0, 20, 20).
  const QRect r = rect.intersected(QRect(0, 0, width(), height()));
  if (r.isEmpty()) return Image();
  QImage img = AllocateImage(r.width(), r.height());
  for (int y = 0; y < r.height(); ++y)
    std::memcpy(img.scanLine(y), row(r.y() + y) + r.x(), size_t(r.width()) * 4);
  return Image(std::make_shared<const Data>(std::move(img)));
}

bool HasTransparency(const Image& image) {
  for (int y = 0; y < image.height(); ++y) {
    const uint32_t* row = image.row(y);
    for (int x = 0; x < image.width(); ++x)
      if ((row[x] >> 24) != 255) return true;
  }
  return false;
}

}  // namespace gfx
