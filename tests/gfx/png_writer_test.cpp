// Our PNG encoder, checked against readers that share nothing with it: Qt's PNG
// plugin (libpng) for the pixels, zlib's own one-shot inflate for the joined stream,
// an independent chunk walker for the layout, and pngcheck where it is installed.
#include "gfx/png_writer.h"

#include "formats/file_structure.h"
#include "gfx/pixel.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

using namespace gfx;

namespace {

uint32_t BigEndian32(const QByteArray& b, qsizetype at) {
  const auto* u = reinterpret_cast<const uint8_t*>(b.constData() + at);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// A picture with detail in every row, so that every filter and every band has work;
// translucent pictures get alpha everywhere from 0 to 255, opaque ones none.
Image Picture(int w, int h, bool translucent) {
  std::vector<uint32_t> argb(size_t(w) * size_t(h));
  uint32_t s = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const uint32_t a = translucent ? (s >> 24) : 255u;
      argb[size_t(y) * size_t(w) + size_t(x)] =
          PackArgb(a, (x * 3 + (s >> 29)) & 0xFF, (y * 5) & 0xFF, (x ^ y) & 0xFF);
    }
  return testutil::MakeImage(w, h, argb);
}

TEST(EncodePng, DecodesToTheSamePixelsInAValidStream) {
  struct Case {
    int w, h;
    bool alpha;
  };
  // 1 x 1 and 3 x 7 have rows shorter than a filter's reach; the large ones span
  // several bands (1 MiB of rows each), in RGB and in RGBA.
  const Case cases[] = {{1, 1, false},  {1, 1, true},       {3, 7, false},   {3, 7, true},
                        {64, 48, true}, {1000, 800, false}, {700, 900, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << (c.alpha ? " RGBA" : " RGB"));
    const Image image = Picture(c.w, c.h, c.alpha);
    const QByteArray png = EncodePng(image, c.alpha);

    // The layout: IHDR, the 300 dpi pHYs, IDAT chunks, IEND, every CRC right.
    const QList<testutil::PngChunk> chunks = testutil::PngChunks(png);
    ASSERT_GE(chunks.size(), 4);
    EXPECT_EQ(chunks.first().type, "IHDR");
    EXPECT_EQ(chunks.first().data.toHex(), QByteArray::number(c.w, 16).rightJustified(8, '0') +
                                               QByteArray::number(c.h, 16).rightJustified(8, '0') +
                                               (c.alpha ? "0806000000" : "0802000000"));
    EXPECT_EQ(chunks[1].type, "pHYs");
    EXPECT_EQ(chunks[1].data.toHex(), "00002e2300002e2301");
    EXPECT_EQ(chunks.last().type, "IEND");
    QByteArray stream;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
      const testutil::PngChunk& chunk = chunks[i];
      const QByteArray typed = chunk.type + chunk.data;
      EXPECT_EQ(chunk.crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                                          uInt(typed.size()))))
          << chunk.type.constData();
      if (chunk.type == "IDAT") {
        EXPECT_TRUE(i >= 2 && i + 1 < chunks.size()) << "IDAT chunks sit together";
        stream += chunk.data;
      }
    }

    // The joined stream is one zlib stream: header, deflate data ending in a final
    // block, and the Adler-32 of every filtered byte (uncompress checks it).
    const size_t rowBytes = size_t(c.w) * (c.alpha ? 4 : 3);
    std::vector<Bytef> raw(size_t(c.h) * (rowBytes + 1) + 1);
    uLongf rawSize = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(stream.constData()),
                         uLong(stream.size())),
              Z_OK);
    EXPECT_EQ(rawSize, size_t(c.h) * (rowBytes + 1));
    ASSERT_EQ(BigEndian32(stream, stream.size() - 4),
              uint32_t(adler32(1, raw.data(), uInt(rawSize))));

    // The pixels, read by libpng: straight colour exactly as Unpremultiply gives it.
    QImage back = QImage::fromData(png, "PNG");
    ASSERT_FALSE(back.isNull());
    ASSERT_EQ(back.size(), QSize(c.w, c.h));
    back = back.convertToFormat(QImage::Format_ARGB32);  // straight, no rounding
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint32_t expected = Unpremultiply(image.row(y)[x]);
        const uint32_t got = reinterpret_cast<const uint32_t*>(back.constScanLine(y))[x];
        if (got != expected && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << std::hex << ": " << got << " instead of "
                        << expected;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(EncodePng, GivesTheSameBytesWhateverTheNumberOfThreads) {
  const Image image = Picture(900, 1200, false);  // several bands
  const QByteArray parallel = EncodePng(image, false);
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  const QByteArray serial = EncodePng(image, false);
  pool->setMaxThreadCount(threads);
  EXPECT_TRUE(serial == parallel);
}

TEST(EncodePng, PassesPngcheck) {
  const QString pngcheck = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
  if (pngcheck.isEmpty()) GTEST_SKIP() << "pngcheck is not installed";
  QTemporaryDir dir;
  for (const bool alpha : {false, true}) {
    const QString path = dir.filePath(alpha ? QStringLiteral("a.png") : QStringLiteral("o.png"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(EncodePng(Picture(700, 900, alpha), alpha));
    f.close();
    QProcess p;
    p.start(pngcheck, {QStringLiteral("-v"), path});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("No errors detected"))) << qPrintable(out);
  }
}

TEST(EncodePng, RefusesAnEmptyImage) { EXPECT_THROW(EncodePng(Image(), false), Error); }

}  // namespace
