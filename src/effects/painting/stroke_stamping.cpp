/*
 * Prepares and lays down brush strokes. ScaleImageMedium shrinks a picture through 2 x 2 box mip
 * levels before a bilinear draw, and BuildGradientMap runs Sobel on that reduced picture. A
 * StrokeBrush stores an alpha mip pyramid in one buffer, each level ringed by zero texels. A
 * BrushStamp, built per placement from a brush, maps each target pixel to fixed-point texel
 * coordinates and precomputes per-row column limits that Render and StampStroke use to skip empty
 * pixels. A stroke is either Render, optionally ImpastoRelief, then CompositeStroke, or
 * StampStroke alone when no relief is needed.
 */
#include "effects/painting/stroke_stamping.h"

#include "gfx/surface.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

namespace quillora {

namespace {

// The mipmap level medium sampling reads for a reduction to `scale`: the level of
// reduction log2(1 / scale) less half a level (which keeps the picture crisp), rounded
// to the nearest level, 0 when enlarging.
int MipLevelFor(double scale) {
  // A NaN or non-positive scale also gives 0. Worked: scale 0.25 gives 2 - 0.5 = 1.5, rounded to
  // level 2; 0.5 gives level 1; 0.6 gives 0.24, level 0.
  if (!(scale > 0.0) || scale >= 1.0) return 0;
  const double level = std::max(-std::log2(scale) - 0.5, 0.0);
  return int(std::floor(level + 0.5));
}

// One 2 x 2 box reduction of premultiplied pixels (the last odd row or column is
// averaged with itself).
gfx::Image HalveImage(const gfx::Image& image) {
  const int w = image.width(), h = image.height();
  // A dimension of 1 stays 1, and the min clamps then read its single row or column twice.
  const int hw = std::max(1, w / 2), hh = std::max(1, h / 2);
  QImage out = gfx::AllocateImage(hw, hh);
  for (int y = 0; y < hh; ++y) {
    const uint32_t* r0 = image.row(std::min(2 * y, h - 1));
    const uint32_t* r1 = image.row(std::min(2 * y + 1, h - 1));
    auto* d = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < hw; ++x) {
      const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
      uint32_t v = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = ((r0[x0] >> shift) & 0xFF) + ((r0[x1] >> shift) & 0xFF) +
                             ((r1[x0] >> shift) & 0xFF) + ((r1[x1] >> shift) & 0xFF);
        // Adding 2 before the shift rounds the mean to nearest, for example 10 + 11 + 11 + 11 = 43
        // becomes 45 >> 2 = 11. Each byte sum is at most 1020, so it never spills into the next
        // channel.
        v |= ((sum + 2) >> 2) << shift;
      }
      d[x] = v;
    }
  }
  return gfx::Image::FromQImage(out);
}

inline int Luma(uint32_t p) {
  // The weights add to 100, so the result stays within 0..255.
  return (30 * int((p >> 16) & 0xFF) + 59 * int((p >> 8) & 0xFF) + 11 * int(p & 0xFF)) / 100;
}

}  // namespace

gfx::Image ScaleImageMedium(const gfx::Image& image, int width, int height) {
  if (image.isEmpty() || width <= 0 || height <= 0) return {};
  // The same size returns the input itself, with no resampling.
  if (width == image.width() && height == image.height()) return image;
  // The smaller ratio picks the level, so the stronger reduction decides. For 400 x 200 to 100 x
  // 100, the scale is 0.25, giving level 2 and a 100 x 50 image stretched to the target.
  const double scale = std::min(double(width) / image.width(), double(height) / image.height());
  gfx::Image level = image;
  // Halving stops at 1 x 1, even if more levels were asked for.
  for (int n = MipLevelFor(scale); n > 0 && (level.width() > 1 || level.height() > 1); --n)
    level = HalveImage(level);
  gfx::Surface out(width, height);
  out.drawImageRect(level, QRectF(0, 0, level.width(), level.height()), QRectF(0, 0, width, height),
                    gfx::Sampling::Linear);
  return out.snapshot();
}

TGradientMap BuildGradientMap(const gfx::Image& image, int width, int height) {
  TGradientMap map;
  if (image.isEmpty() || width <= 0 || height <= 0) return map;
  map.width = width;
  map.height = height;
  // Cells start zeroed. The loops below fill only interior cells, so a map under 3 cells wide or
  // high stays all zero.
  map.cells.assign(size_t(width) * size_t(height), TGradientInfo{});
  const gfx::Image small = ScaleImageMedium(image, width, height);
  for (int y = 1; y <= height - 2; ++y) {
    const uint32_t* t = small.row(y - 1);
    const uint32_t* m = small.row(y);
    const uint32_t* b = small.row(y + 1);
    for (int x = 1; x <= width - 2; ++x) {
      const int TL = Luma(t[x - 1]), TC = Luma(t[x]), TR = Luma(t[x + 1]);
      const int ML = Luma(m[x - 1]), MR = Luma(m[x + 1]);
      const int BL = Luma(b[x - 1]), BC = Luma(b[x]), BR = Luma(b[x + 1]);
      // gx is positive where the right column is brighter, and gy is positive where the bottom row
      // is brighter, with y pointing down.
      const int gx = TR + 2 * MR + BR - TL - 2 * ML - BL;
      const int gy = BL + 2 * BC + BR - TL - 2 * TC - TR;
      TGradientInfo& cell = map.cells[size_t(y) * size_t(width) + size_t(x)];
      cell.Magnitude = uint8_t(std::min(255, std::abs(gx) + std::abs(gy)));
      cell.Angle = std::atan2(float(gy), float(gx));
    }
  }
  return map;
}

// ---- brushes ---------------------------------------------------------------------

StrokeBrush::StrokeBrush(const gfx::Image& image) {
  // An empty picture leaves no levels, so isMissing() holds and blank_ stays true.
  if (image.isEmpty()) return;
  int w = image.width(), h = image.height();
  // Level 0 is the picture's alpha; every further level halves it with a 2 x 2 box.
  std::vector<uint8_t> current(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const uint32_t* r = image.row(y);
    for (int x = 0; x < w; ++x) current[size_t(y) * size_t(w) + size_t(x)] = uint8_t(r[x] >> 24);
  }
  for (;;) {
    Level level;
    level.width = w;
    level.height = h;
    level.stride = w + 2;
    level.offset = data_.size();
    // Each level takes (w + 2) x (h + 2) zeroed bytes after the previous one. Copying rows to
    // offset (y + 1) * stride + 1 leaves the zero ring untouched.
    data_.resize(data_.size() + size_t(w + 2) * size_t(h + 2), 0);
    // These track the bounding box of non-zero alpha in unframed coordinates; maxX stays -1 when
    // the level has none.
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
      uint8_t* d = &data_[level.offset + size_t(y + 1) * size_t(level.stride) + 1];
      const uint8_t* s = &current[size_t(y) * size_t(w)];
      std::memcpy(d, s, size_t(w));
      for (int x = 0; x < w; ++x)
        if (s[x]) {
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
    }
    if (maxX >= 0) {
      blank_ = false;
      // A bilinear sample whose top-left framed texel is (tx, ty) reads up to
      // (tx + 1, ty + 1): it can see a covered texel (framed minX + 1 .. maxX + 1)
      // from tx = minX .. maxX + 1.
      level.covered = QRect(QPoint(minX, minY), QPoint(maxX + 1, maxY + 1));
    }
    levels_.push_back(level);
    // The pyramid ends at 1 x 1; for example 5 x 3 gives levels 5 x 3, 2 x 1 and 1 x 1.
    if (w == 1 && h == 1) break;
    const int hw = std::max(1, w / 2), hh = std::max(1, h / 2);
    std::vector<uint8_t> next(size_t(hw) * size_t(hh));
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < hw; ++x) {
        const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
        const int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
        const int sum = current[size_t(y0) * w + x0] + current[size_t(y0) * w + x1] +
                        current[size_t(y1) * w + x0] + current[size_t(y1) * w + x1];
        // This is the same rounded box mean as HalveImage, on one byte.
        next[size_t(y) * hw + x] = uint8_t((sum + 2) >> 2);
      }
    current.swap(next);
    w = hw;
    h = hh;
  }
}

BrushStamp::BrushStamp(const StrokeBrush& brush, double size, double angle, double cx, double cy,
                       float opacity) {
  // Full opacity maps to 256, so the >> 24 in CoverageAt then returns the bilinear alpha itself.
  opacity_ = uint32_t(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 256.0f));
  // These early returns leave texels_ null and bounds_ empty, so the stamp paints nothing.
  if (brush.levels_.empty() || brush.blank_ || !(size > 0.0)) return;
  const int baseW = brush.levels_[0].width, baseH = brush.levels_[0].height;
  // For a 64 x 64 brush at size 16, the scale is 0.25, which gives level 2 (16 x 16). The cap
  // keeps the index inside the pyramid.
  const int n =
      std::min(MipLevelFor(std::min(size / baseW, size / baseH)), int(brush.levels_.size()) - 1);
  const StrokeBrush::Level& level = brush.levels_[size_t(n)];
  // Rounding in the box reduction can wipe out faint coverage at coarse levels, for example a lone
  // alpha of 1 becomes (1 + 2) >> 2 = 0.
  if (level.covered.isEmpty()) return;
  texels_ = brush.data_.data() + level.offset;
  stride_ = level.stride;

  // Pixel centre (col + 1/2, row + 1/2) -> the brush square turned back by `angle`
  // (x' = cos x + sin y, y' = -sin x + cos y, about the centre) -> level coordinates
  // (0 .. width) -> framed texel index + 1/2, times 256 for 8-bit bilinear weights.
  const double c = std::cos(angle), s = std::sin(angle);
  // The number of texels crossed per target pixel, in 1/256 units.
  const double ku = 256.0 * level.width / size, kv = 256.0 * level.height / size;
  const double px = 0.5 - cx, py = 0.5 - cy;
  ux_ = float(ku * c);
  uy_ = float(ku * s);
  // This constant puts the stamp centre (cx, cy) at level coordinate width / 2. It adds one for
  // the frame and subtracts a half, so the integer part names the top-left texel of the bilinear
  // footprint.
  u0_ = float(ku * (c * px + s * py) + 256.0 * (level.width * 0.5 + 0.5));
  vx_ = float(-kv * s);
  vy_ = float(kv * c);
  v0_ = float(kv * (-s * px + c * py) + 256.0 * (level.height * 0.5 + 0.5));
  // Outside [uMin_, uMax_) x [vMin_, vMax_), every footprint texel is zero, and CoverageAt returns
  // 0 without reading.
  uMin_ = float(level.covered.left() * 256);
  uMax_ = float((level.covered.right() + 1) * 256);
  vMin_ = float(level.covered.top() * 256);
  vMax_ = float((level.covered.bottom() + 1) * 256);

  // u0 + uy row + ux col in [uMin, uMax) solved for col, likewise for v.
  auto lines = [](double a0, double ar, double ac, double min, double max, double& k, double& lo,
                  double& hi, bool& flat) {
    // u is flat when it does not change along a row, as when the cosine term vanishes at a quarter
    // turn.
    flat = std::abs(ac) < 1e-9;
    if (flat) return;
    // From a0 + ar row + ac col = bound, col = (bound - a0) / ac + k row. So lo and hi are the
    // row-0 limits, and k is their slope per row.
    k = -ar / ac;
    lo = (min - a0) / ac;
    hi = (max - a0) / ac;
    if (lo > hi) std::swap(lo, hi);
  };
  lines(u0_, uy_, ux_, uMin_, uMax_, uK_, uLo0_, uHi0_, uFlat_);
  lines(v0_, vy_, vx_, vMin_, vMax_, vK_, vLo0_, vHi0_, vFlat_);

  // The target pixels whose sample can see a covered texel: the parallelogram of the
  // covered texels mapped back, with a pixel of slack for rounding.
  const double det = double(ux_) * vy_ - double(uy_) * vx_;
  // A zero determinant has no inverse mapping; dropping texels_ makes RowSpan always fail.
  if (!(std::abs(det) > 0.0)) {
    texels_ = nullptr;
    return;
  }
  double minC = 1e300, maxC = -1e300, minR = 1e300, maxR = -1e300;
  // The four corners of the u, v range box are mapped back to target (col, row), and their
  // extremes bound the parallelogram.
  for (const double fu : {double(uMin_), double(uMax_)})
    for (const double fv : {double(vMin_), double(vMax_)}) {
      const double du = fu - u0_, dv = fv - v0_;
      const double col = (vy_ * du - uy_ * dv) / det;
      const double row = (-vx_ * du + ux_ * dv) / det;
      minC = std::min(minC, col);
      maxC = std::max(maxC, col);
      minR = std::min(minR, row);
      maxR = std::max(maxR, row);
    }
  bounds_ = QRect(QPoint(int(std::floor(minC)) - 1, int(std::floor(minR)) - 1),
                  QPoint(int(std::ceil(maxC)) + 1, int(std::ceil(maxR)) + 1));
}

bool BrushStamp::RowSpan(int row, int colFirst, int colLast, int& first, int& last) const {
  // A stamp without texels or a row outside the bounds has no span.
  if (!texels_ || row < bounds_.top() || row > bounds_.bottom()) return false;
  colFirst = std::max(colFirst, bounds_.left());
  colLast = std::min(colLast, bounds_.right());
  if (colFirst > colLast) return false;
  double lo = colFirst, hi = colLast;
  if (uFlat_) {
    const double u = double(u0_) + double(uy_) * row;
    // A flat u makes the whole row either inside or outside; the tolerance of 1 is 1/256 of a
    // texel.
    if (u < uMin_ - 1.0 || u >= uMax_ + 1.0) return false;
  } else {
    lo = std::max(lo, uLo0_ + uK_ * row);
    hi = std::min(hi, uHi0_ + uK_ * row);
  }
  if (vFlat_) {
    const double v = double(v0_) + double(vy_) * row;
    if (v < vMin_ - 1.0 || v >= vMax_ + 1.0) return false;
  } else {
    lo = std::max(lo, vLo0_ + vK_ * row);
    hi = std::min(hi, vHi0_ + vK_ * row);
  }
  // A gap of up to two columns still passes, because the one column of slack on each side below
  // may reach a covered pixel.
  if (lo > hi + 2.0) return false;
  // One column of slack either way for the float rounding of CoverageAt.
  first = std::max(colFirst, int(std::floor(lo)) - 1);
  last = std::min(colLast, int(std::ceil(hi)) + 1);
  return first <= last;
}

// ---- scratch -----------------------------------------------------------------------

StrokeScratch::StrokeScratch(int side)
    : side_(std::max(1, side)), pixels_(size_t(side_) * size_t(side_), 0u) {}

void StrokeScratch::Clear() {
  // An empty QRect has bottom below top, so nothing is cleared.
  for (int y = dirty_.top(); y <= dirty_.bottom(); ++y)
    std::memset(row(y) + dirty_.left(), 0, size_t(dirty_.width()) * 4);
  dirty_ = QRect();
}

void StrokeScratch::Render(const BrushStamp& stamp, uint32_t colour) {
  Clear();
  const QRect area = stamp.Bounds().intersected(QRect(0, 0, side_, side_));
  if (area.isEmpty()) return;
  // The whole area is marked dirty before drawing. Pixels that get no span stay zero from Clear,
  // and coverage 0 writes tint entry 0, which is zero.
  dirty_ = area;
  const TintTable tint(colour);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    int first, last;
    if (!stamp.RowSpan(y, area.left(), area.right(), first, last)) continue;
    uint32_t* r = row(y);
    for (int x = first; x <= last; ++x) {
      r[x] = tint.pixel[stamp.CoverageAt(x, y)];
    }
  }
}

void StampStroke(const BrushStamp& stamp, uint32_t colour, int side, uint32_t* target,
                 qsizetype strideWords, int dx, int dy, const QRect& clip) {
  const QRect area =
      stamp.Bounds().intersected(QRect(0, 0, side, side)).intersected(clip.translated(-dx, -dy));
  if (area.isEmpty()) return;
  // A table of the tinted colour pays for itself only on strokes of more pixels than
  // it has entries; the small ones tint pixel by pixel.
  const bool large = int64_t(area.width()) * area.height() > 1024;
  std::optional<TintTable> tint;
  if (large) tint.emplace(colour);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    int first, last;
    if (!stamp.RowSpan(y, area.left(), area.right(), first, last)) continue;
    uint32_t* d = target + qsizetype(y + dy) * strideWords + dx;
    for (int x = first; x <= last; ++x) {
      const int coverage = stamp.CoverageAt(x, y);
      if (coverage == 0) continue;
      const uint32_t p = large ? tint->pixel[coverage] : TintPixel(colour, uint32_t(coverage));
      // Low coverage of a faint colour can round the tinted alpha to zero; such pixels leave the
      // target as it was.
      if ((p >> 24) == 0) continue;
      d[x] = BlendStroke(p, d[x]);
    }
  }
}

void ImpastoRelief(StrokeScratch& scratch, int size, int strength) {
  const int z = scratch.centre(), half = size / 2;
  // The default range is the centre plus or minus half the size plus 2, for example 50 +/- 12 for
  // size 20 on a scratch of side 100.
  ImpastoRelief(scratch, size, strength, std::max(1, z - half - 2),
                std::min(scratch.side() - 2, z + half + 2));
}

void ImpastoRelief(StrokeScratch& scratch, int size, int strength, int first, int last) {
  const int z = scratch.centre();
  const int half = size / 2;
  // The falloff radius is about three quarters of the size, for example size 20 gives 10 + 5 = 15.
  const int r = std::max(1, half + size / 4);
  // Keeping one pixel away from the scratch edge lets x +/- 1 and y +/- 1 be read without tests.
  first = std::max(first, 1);
  last = std::min(last, scratch.side() - 2);
  // Only rendered pixels have alpha; the rest are skipped by the alpha test anyway.
  const QRect dirty = scratch.dirty();
  if (dirty.isEmpty()) return;
  const int y0 = std::max(first, dirty.top()), y1 = std::min(last, dirty.bottom());
  const int x0 = std::max(first, dirty.left()), x1 = std::min(last, dirty.right());
  if (y0 > y1 || x0 > x1) return;

  // The falloff f^2 div 255 with f = 255 - v * 255 div r, by city-block distance v.
  std::vector<int>& falloff = scratch.falloff_;
  falloff.resize(size_t(r));
  for (int v = 0; v < r; ++v) {
    const int f = 255 - v * 255 / r;
    // With r = 15: v = 0 gives 255, and v = 5 gives f = 170, so 170 * 170 / 255 = 113.
    falloff[size_t(v)] = f * f / 255;
  }
  // The alpha weight table is built once, on first use, and shared by every call.
  static const auto weight = [] {
    std::array<int, 256> w{};
    for (int a = 0; a < 256; ++a) w[size_t(a)] = a * a / 255;
    return w;
  }();

  for (int y = y0; y <= y1; ++y) {
    const int dy = std::abs(y - z);
    // v = |x - z| + dy < r holds for |x - z| < r - dy.
    const int reach = r - dy;
    // Rows at distance r or more from the centre get no shading.
    if (reach <= 0) continue;
    const int xs = std::max(x0, z - reach + 1), xe = std::min(x1, z + reach - 1);
    uint32_t* row = scratch.row(y);
    const uint32_t* above = scratch.row(y - 1);
    const uint32_t* below = scratch.row(y + 1);
    for (int x = xs; x <= xe; ++x) {
      const uint32_t p = row[x];
      const int a = int(p >> 24);
      // Pixels of alpha 5 or less are left as they are.
      if (a <= 5) continue;
      const int tx = std::clamp(int(row[x + 1] >> 24) - int(row[x - 1] >> 24), -40, 40);
      const int ty = std::clamp(int(below[x] >> 24) - int(above[x] >> 24), -40, 40);
      if (tx == ty) continue;  // no slope across the light: A = 0
      const int v = std::abs(x - z) + dy;
      // Each step truncates toward zero. Worked: tx = 40, ty = 0, strength 10, alpha 255, v = 0
      // gives 40 * 10 / 10 = 40, then 40 * 255 / 255 = 40, and the falloff step also keeps 40.
      int A = (tx - ty) * strength / 10 * weight[size_t(a)] / 255 * falloff[size_t(v)] / 255;
      A = std::clamp(A, -50, 50);
      if (A == 0) continue;
      uint32_t out = p & 0xFF000000u;
      if (A < 0) {
        // The darkening factor k runs from 255 down to 230 at A = -50, which is about 0.9 of the
        // channel after >> 8.
        const int k = 255 - (-A) / 2;
        for (int shift = 0; shift < 24; shift += 8)
          out |= uint32_t((int((p >> shift) & 0xFF) * k) >> 8) << shift;
      } else {
        for (int shift = 0; shift < 24; shift += 8) {
          const int c = int((p >> shift) & 0xFF);
          // Lightening moves the channel toward alpha, which is white at that opacity. For A = 40,
          // a = 255 and c = 100, it gives 100 + 40 * 155 / 512 = 112. Because A <= 50 < 512, the
          // channel never passes alpha.
          out |= uint32_t(std::clamp(c + A * (a - c) / 512, 0, 255)) << shift;
        }
      }
      row[x] = out;
    }
  }
}

void CompositeStroke(const StrokeScratch& scratch, const QRect& area, uint32_t* target,
                     qsizetype strideWords, int dx, int dy, const QRect& clip) {
  // Scratch pixels whose target lies inside the clip, and that may hold paint.
  const QRect src = area.intersected(QRect(0, 0, scratch.side(), scratch.side()))
                        .intersected(scratch.dirty())
                        .intersected(clip.translated(-dx, -dy));
  for (int y = src.top(); y <= src.bottom(); ++y) {
    const uint32_t* s = scratch.row(y);
    uint32_t* d = target + qsizetype(y + dy) * strideWords + dx;
    for (int x = src.left(); x <= src.right(); ++x) {
      const uint32_t p = s[x];
      if ((p >> 24) == 0) continue;
      std::atomic_ref<uint32_t> pixel(d[x]);
      // Relaxed ordering: the atomics only keep each word whole, and give no ordering between
      // pixels.
      pixel.store(BlendStroke(p, pixel.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    }
  }
}

}  // namespace quillora
