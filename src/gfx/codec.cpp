#include "gfx/codec.h"

#include "gfx/admission.h"
#include "gfx/image_header.h"
#include "gfx/input_file.h"
#include "gfx/parallel.h"
#include "gfx/pixel.h"
#include "gfx/png_writer.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPixelFormat>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <optional>

namespace gfx {

namespace {

[[noreturn]] void Fail(const QString& message) { throw Error(message.toStdString()); }

// Qt refuses any decode above a fixed allocation limit (128 MB on Debian's Qt 6.4, so
// already a 33-megapixel photo). Every size a header declares has passed the admission
// rule before Qt decodes, so Qt's limit only has to stop what no header declared: it is
// raised to the largest admitted picture at 8 bytes a pixel (16-bit formats). Set once,
// because the limit is process-wide and decodes run on several threads.
void RaiseQtAllocationLimit() {
  static const bool done = [] {
    const qint64 limitMb = kMaxPicturePixels * 8 / (1024 * 1024) + 1;
    QImageReader::setAllocationLimit(
        int(std::clamp<qint64>(limitMb, QImageReader::allocationLimit(), INT_MAX)));
    return true;
  }();
  (void)done;
}

// The admission rule for what Qt's reader declares, with the peak of the decode: the
// plugin's buffer, plus a rotated copy when an orientation is applied, plus our
// premultiplied copy unless the decoded format already has 32 bits a pixel (Qt converts
// those in place).
void AdmitDecode(QImageReader& reader) {
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return;  // not declared: Qt's limit applies
  const QImage::Format format = reader.imageFormat();
  const int bits = format == QImage::Format_Invalid
                       ? 32  // the plugin does not say; nearly every decoder gives 32 bits
                       : int(QImage::toPixelFormat(format).bitsPerPixel());
  const double pixels = double(size.width()) * double(size.height());
  const double decoded = pixels * bits / 8.0;
  double need = decoded;
  if (reader.transformation() != QImageIOHandler::TransformationNone) need += decoded;
  if (bits != 32) need += pixels * 4.0;
  AdmitPictureSize(size.width(), size.height(), need);
}

Image Decode(QIODevice* device) {
  RaiseQtAllocationLimit();
  // Our own look at the header first: no plugin may see a size or a structure that
  // could make it allocate more than the admission rule allows.
  const DeclaredSize declared = ReadDeclaredSize(device);
  if (declared.known()) AdmitPictureSize(declared.width, declared.height);
  QImageReader reader(device);
  // Cameras store pictures sideways with an orientation tag; users expect them upright.
  reader.setAutoTransform(true);
  if (!reader.canRead())
    Fail(QStringLiteral("The file is not an image in a format this program can read"));
  AdmitDecode(reader);

  QImage decoded;
  if (!reader.read(&decoded) || decoded.isNull()) {
    Fail(QStringLiteral("The image cannot be decoded (%1); the file may be damaged or "
                        "truncated")
             .arg(reader.errorString()));
  }
  // The rvalue conversion reuses the buffer for 32-bit formats, so a large photo is
  // never held twice.
  QImage premultiplied = std::move(decoded).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (premultiplied.isNull())
    Fail(QStringLiteral("Not enough memory for an image of %1 x %2 pixels")
             .arg(reader.size().width())
             .arg(reader.size().height()));
  return Image::FromQImage(premultiplied);
}

const char* FormatName(FileFormat format) {
  switch (format) {
    case FileFormat::Jpeg:
      return "JPEG";
    case FileFormat::Png:
      return "PNG";
    case FileFormat::WebP:
      return "WebP";
  }
  return "?";
}

bool HasTranslucentPixel(const Image& image) {
  std::atomic<bool> found{false};
  const int w = image.width();  // out of line: not asked for every pixel
  ParallelFor(image.height(), [&](int begin, int end) {
    for (int y = begin; y < end && !found.load(std::memory_order_relaxed); ++y) {
      const uint32_t* row = image.row(y);
      for (int x = 0; x < w; ++x)
        if (AlphaOf(row[x]) != 255) {
          found = true;
          return;
        }
    }
  });
  return found;
}

// The straight colour the files hold, by our own exact division. Left to the writer,
// Qt divides by alpha through an approximate reciprocal whose last bit differs between
// processor makers, so the same picture would be saved a level apart on translucent
// pixels from one machine to the next.
QImage Straight(const Image& image) {
  QImage out(image.width(), image.height(), QImage::Format_ARGB32);
  if (out.isNull())
    Fail(QStringLiteral("Not enough memory to encode an image of %1 x %2 pixels")
             .arg(image.width())
             .arg(image.height()));
  image.readPixels(out.bits(), out.bytesPerLine(), AlphaType::Unpremultiplied);
  return out;
}

// Premultiplied source over opaque white: c + 255 * (1 - a / 255) = c + 255 - a, exact
// in integers. Colour bytes above alpha (invalid premultiplied data) saturate.
QImage OverWhite(const Image& image) {
  QImage out(image.width(), image.height(), QImage::Format_RGB32);
  if (out.isNull())
    Fail(QStringLiteral("Not enough memory to encode an image of %1 x %2 pixels")
             .arg(image.width())
             .arg(image.height()));
  ParallelFor(image.height(), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint32_t* src = image.row(y);
      auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const uint32_t p = src[x];
        const uint32_t white = 255 - AlphaOf(p);
        auto ch = [white](uint32_t c) { return std::min<uint32_t>(c + white, 255); };
        dst[x] = PackArgb(255, ch(RedOf(p)), ch(GreenOf(p)), ch(BlueOf(p)));
      }
    }
  });
  return out;
}

}  // namespace

Image DecodeImageFile(const QString& path) {
  QFile file;
  OpenInputFile(file, path);
  return Decode(&file);
}

Image DecodeImageData(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);  // shares the bytes, no copy
  buffer.open(QIODevice::ReadOnly);
  return Decode(&buffer);
}

QByteArray EncodeImage(const Image& image, FileFormat format, int quality) {
  if (image.isEmpty()) Fail(QStringLiteral("There is no image to save"));
  // The limits of libjpeg and libwebp; past them the plugins fail with no useful message.
  const int maxSide = format == FileFormat::Jpeg   ? 65500
                      : format == FileFormat::WebP ? 16383
                                                   : INT_MAX;
  if (image.width() > maxSide || image.height() > maxSide)
    Fail(QStringLiteral("%1 images cannot be larger than %2 x %2 pixels; this one is %3 x %4")
             .arg(QString::fromLatin1(FormatName(format)))
             .arg(maxSide)
             .arg(image.width())
             .arg(image.height()));

  const bool translucent = HasTranslucentPixel(image);
  if (format == FileFormat::Png) return EncodePng(image, translucent);
  QImage pixels;
  if (format == FileFormat::Jpeg && translucent) {
    pixels = OverWhite(image);
  } else if (translucent) {
    pixels = Straight(image);
  } else {
    // A read-only view of the image's buffer: setting the resolution on the shared
    // QImage itself would copy every pixel. An opaque picture is viewed as RGB32 (the
    // same bytes, since every alpha is 255), so PNG and WebP leave out an alpha
    // channel that would only make the file larger.
    const QImage& q = image.qimage();
    pixels = QImage(q.constBits(), q.width(), q.height(), q.bytesPerLine(), QImage::Format_RGB32);
  }
  pixels.setDotsPerMeterX(kDotsPerMeter300Dpi);
  pixels.setDotsPerMeterY(kDotsPerMeter300Dpi);

  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const char* plugin = format == FileFormat::Jpeg ? "jpeg" : "webp";
  QImageWriter writer(&buffer, plugin);
  writer.setQuality(std::clamp(quality, 0, 100));
  if (!writer.write(pixels)) {
    if (writer.error() == QImageWriter::UnsupportedFormatError)
      Fail(QStringLiteral("This installation cannot write %1 images (the Qt image format "
                          "plugins are missing)")
               .arg(QString::fromLatin1(FormatName(format))));
    Fail(QStringLiteral("The image cannot be encoded as %1: %2")
             .arg(QString::fromLatin1(FormatName(format)), writer.errorString()));
  }
  return bytes;
}

}  // namespace gfx
