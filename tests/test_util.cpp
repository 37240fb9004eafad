/*
 * Builds small test images from unpremultiplied words, reads their pixels back, compares images
 * channel by channel, waits on the event loop, resolves test data paths and pins the memory figure
 * seen by gfx admission checks. Images go into gfx::Image as unpremultiplied words and come back
 * premultiplied through row(), which PixelAt undoes. ExpectMatchesGolden converts to
 * unpremultiplied ARGB32 before it compares or writes, because a PNG keeps unpremultiplied colour.
 */
#include "test_util.h"

#include "gfx/admission.h"

#include "engine/ui_dispatcher.h"
#include "gfx/pixel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstdlib>

namespace testutil {

gfx::Image MakeImage(int width, int height, const std::vector<uint32_t>& argb) {
  // The stride is width * 4 bytes with no padding, so argb must hold at least width * height
  // words, row by row.
  return gfx::Image::FromPixels(argb.data(), width, height, qsizetype(width) * 4,
                                gfx::AlphaType::Unpremultiplied);
}

gfx::Image SolidImage(int width, int height, uint32_t argb) {
  return MakeImage(width, height, std::vector<uint32_t>(size_t(width) * height, argb));
}

// Nothing checks bounds: x and y must lie inside the image, and the word returned is
// premultiplied.
uint32_t PremultipliedAt(const gfx::Image& image, int x, int y) { return image.row(y)[x]; }

uint32_t PixelAt(const gfx::Image& image, int x, int y) {
  return gfx::Unpremultiply(PremultipliedAt(image, x, y));
}

int MaxChannelDifference(const gfx::Image& a, const gfx::Image& b) {
  int worst = 0;
  // Only a's size is walked, so b must be at least as large; all four bytes count, alpha included.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const uint32_t p = a.row(y)[x], q = b.row(y)[x];
      // s takes 0, 8, 16 and 24, the blue, green, red and alpha bytes of 0xAARRGGBB.
      for (int s = 0; s < 32; s += 8)
        worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)));
    }
  return worst;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  return quillora::UiDispatcher::RunUntil(done, 1, timeoutMs);
}

QString TestDataPath(const QString& name) {
  return QStringLiteral(QUILLORA_TEST_DATA) + QLatin1Char('/') + name;
}

QString PhotoPath(const QString& name) {
  return QStringLiteral(QUILLORA_PHOTOS) + QLatin1Char('/') + name;
}

ScopedAvailableMemory::ScopedAvailableMemory(long long bytes) {
  // Instances cannot be copied, so each constructor is undone by exactly one destructor; a nested
  // instance resets to -1 on exit rather than to the outer value.
  gfx::OverrideAvailableMemoryForTesting(bytes);
}
ScopedAvailableMemory::~ScopedAvailableMemory() { gfx::OverrideAvailableMemoryForTesting(-1); }

}  // namespace testutil

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>

namespace testutil {

namespace {

// PNG holds unpremultiplied colour. The conversion is our own exact one: Qt's vector
// path divides by alpha through an approximate reciprocal whose last bit differs
// between processor makers, which moved translucent pixels of a reference by one level
// from one machine to the next.
QImage Unpremultiplied(const gfx::Image& image) {
  QImage out(image.width(), image.height(), QImage::Format_ARGB32);
  image.readPixels(out.bits(), out.bytesPerLine(), gfx::AlphaType::Unpremultiplied);
  return out;
}

}  // namespace

void ExpectMatchesGolden(const gfx::Image& actual, const QString& name, int tolerance) {
  const QString path = TestDataPath(QStringLiteral("golden/%1.png").arg(name));
  const QImage got = Unpremultiplied(actual);
  // Only the exact value 1 rewrites; the function then returns without comparing anything.
  if (qEnvironmentVariableIntValue("QUILLORA_UPDATE_GOLDEN") == 1) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(got.save(path)) << qPrintable(path);
    return;
  }
  // Both sides are compared unpremultiplied; premultiplied words would not survive the
  // trip through the file.
  const QImage ref = QImage(path).convertToFormat(QImage::Format_ARGB32);
  // An ASSERT failure returns from this function, so no size check or pixel loop runs against a
  // missing reference.
  ASSERT_FALSE(ref.isNull()) << "missing reference " << qPrintable(path)
                             << " (QUILLORA_UPDATE_GOLDEN=1 writes it)";
  ASSERT_EQ(ref.width(), got.width());
  ASSERT_EQ(ref.height(), got.height());
  QImage diff(got.width(), got.height(), QImage::Format_ARGB32);
  int bad = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x) {
      const uint32_t p = got.pixel(x, y), q = ref.pixel(x, y);
      int worst = 0;
      // When both pixels have alpha 0, worst stays 0 and their colour bytes are ignored.
      if ((p >> 24) != 0 || (q >> 24) != 0)
        for (int sh = 0; sh < 32; sh += 8)
          worst = std::max(worst, std::abs(int((p >> sh) & 0xFF) - int((q >> sh) & 0xFF)));
      if (worst > tolerance) ++bad;
      // Pixels over the tolerance turn red; the rest turn grey, eight levels brighter per level of
      // difference.
      diff.setPixel(x, y,
                    worst > tolerance ? qRgb(255, 0, 0) : qRgb(worst * 8, worst * 8, worst * 8));
    }
  if (bad > 0) {
    // Both files go to the relative path name, so they land in the test's working folder.
    got.save(name + QStringLiteral(".actual.png"));
    diff.save(name + QStringLiteral(".diff.png"));
  }
  EXPECT_EQ(bad, 0) << bad << " pixels of " << qPrintable(name) << " differ by more than "
                    << tolerance << "; see " << qPrintable(name) << ".actual.png and .diff.png";
}

}  // namespace testutil
