#include "tools/resize.h"

#include "gfx/admission.h"
#include "gfx/parallel.h"
#include "gfx/pixel.h"
#include "gfx/surface.h"

#include <QRectF>
#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

// The cubic overshoots next to an edge between transparent and opaque pixels, and the
// sampler clamps each channel to 0..255 on its own, so a colour byte can end up above
// its alpha: not a premultiplied pixel at all, and it would blend too bright.
void HoldColourWithinAlpha(gfx::Surface& surface) {
  uint8_t* bits = surface.bits();
  const qsizetype stride = surface.bytesPerLine();
  const int w = surface.width();
  gfx::ParallelFor(
      surface.height(),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          auto* row = reinterpret_cast<uint32_t*>(bits + qsizetype(y) * stride);
          for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const uint32_t a = gfx::AlphaOf(p);
            if (a == 255) continue;
            row[x] = gfx::PackArgb(a, std::min(gfx::RedOf(p), a), std::min(gfx::GreenOf(p), a),
                                   std::min(gfx::BlueOf(p), a));
          }
        }
      },
      64);
}

gfx::Image Scaled(gfx::Surface& surface, const gfx::Image& image) {
  surface.clear(0);
  surface.drawImageRect(image, QRectF(0, 0, image.width(), image.height()),
                        QRectF(0, 0, surface.width(), surface.height()), gfx::Sampling::Cubic);
  HoldColourWithinAlpha(surface);
  return surface.snapshot();
}

}  // namespace

gfx::Image ResizeImage(const gfx::Image& image, int width, int height) {
  if (image.isEmpty()) return gfx::Image();
  gfx::AdmitPictureSize(width, height);
  gfx::Surface surface(width, height);
  return Scaled(surface, image);
}

ResizedPair ResizeImages(const gfx::Image& source, const gfx::Image& result, int width,
                         int height) {
  // Two new pictures of the new size; the surface is shared and its pixels are copied
  // once, when the second draw writes over the first snapshot.
  gfx::AdmitPictureSize(width, height, 2.0 * 4.0 * double(width) * double(height));
  gfx::Surface surface(width, height);
  ResizedPair out;
  if (!source.isEmpty()) out.source = Scaled(surface, source);
  if (!result.isEmpty()) out.result = Scaled(surface, result);
  return out;
}

ResizeBoxLinkage::ResizeBoxLinkage(int originalWidth, int originalHeight)
    : originalWidth_(originalWidth), originalHeight_(originalHeight) {}

ResizeBoxValues ResizeBoxLinkage::Initial() const {
  return ResizeBoxValues{double(originalWidth_), double(originalHeight_), 100, 100};
}

ResizeBoxValues ResizeBoxLinkage::Changed(const ResizeBoxValues& current, ResizeBox box,
                                          double value, bool locked) const {
  auto pixels = [](double v) { return std::clamp(v, 0.0, kMaxPixels); };
  auto percent = [](double v) { return std::clamp(v, 0.0, kMaxPercent); };
  const double w0 = originalWidth_, h0 = originalHeight_;
  // Width over height and back, as one exact ratio of the original sides rather than
  // through a rounded aspect factor: 75 wide on 100 x 152 must be 114 high, not 113.99...,
  // which "OK" would truncate to 113.
  auto heightFor = [&](double w) { return h0 >= 1 && w0 > 0 ? w * h0 / w0 : w; };
  auto widthFor = [&](double h) { return h0 >= 1 ? h * w0 / h0 : h; };
  auto percentOf = [](double v, double original, double fallback) {
    return original > 0 ? v * 100.0 / original : fallback;
  };

  ResizeBoxValues out = current;
  const bool widthSide = box == ResizeBox::Width || box == ResizeBox::WidthPercent;
  double& side = widthSide ? out.width : out.height;
  double& sidePercent = widthSide ? out.widthPercent : out.heightPercent;
  const double original = widthSide ? w0 : h0;
  if (box == ResizeBox::Width || box == ResizeBox::Height) {
    side = pixels(value);
    sidePercent = percent(percentOf(side, original, sidePercent));
  } else {
    sidePercent = percent(value);
    side = pixels(original * sidePercent / 100.0);
  }
  if (locked && widthSide) {
    out.height = pixels(heightFor(out.width));
    out.heightPercent = out.widthPercent;
  } else if (locked) {
    out.width = pixels(widthFor(out.height));
    out.widthPercent = out.heightPercent;
  }
  return out;
}

int ResizeBoxLinkage::ConfirmedSide(double boxValue) {
  if (!(boxValue > 0)) return 0;
  return int(std::trunc(std::min(boxValue, kMaxPixels)));
}

}  // namespace quillora
