#include "tools/manual_brush.h"

#include "gfx/parallel.h"
#include "gfx/pixel.h"
#include "gfx/surface.h"

#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillora {

namespace {

// A tip wider than this could not be allocated anyway; refusing it early keeps the
// side's arithmetic inside int.
constexpr double kMaxStampSide = 32768.0;

QRect ImageRect(QSize size) { return QRect(QPoint(0, 0), size); }

// The whole pixels a rectangle touches.
QRect CoveringPixels(const QRectF& r) {
  const double left = std::floor(r.left()), top = std::floor(r.top());
  const double right = std::ceil(r.right()), bottom = std::ceil(r.bottom());
  // Beyond the int range the box is clipped to a picture anyway.
  auto toInt = [](double v) { return int(std::clamp(v, -double(1 << 30), double(1 << 30))); };
  return QRect(QPoint(toInt(left), toInt(top)), QPoint(toInt(right) - 1, toInt(bottom) - 1));
}

void ClearBox(QImage& image, const QRect& box) {
  const QRect r = box.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    std::memset(image.scanLine(y) + size_t(r.x()) * 4, 0, size_t(r.width()) * 4);
}

// The box's pixels of `image` in a surface of the box's size.
gfx::Surface SurfaceFrom(const QImage& image, const QRect& box) {
  gfx::Surface s(box.width(), box.height());
  s.writePixels(image.constScanLine(box.y()) + size_t(box.x()) * 4, image.bytesPerLine(),
                gfx::AlphaType::Premultiplied);
  return s;
}

void CopyInto(QImage& image, QPoint at, gfx::Surface& s) {
  for (int y = 0; y < s.height(); ++y)
    std::memcpy(image.scanLine(at.y() + y) + size_t(at.x()) * 4, s.row(y), size_t(s.width()) * 4);
}

bool RowHasAlpha(const uint32_t* row, int x0, int x1) {
  uint32_t any = 0;
  for (int x = x0; x < x1; ++x) any |= row[x];
  return (any >> 24) != 0;
}

int CeilDiv100(int v) { return (v + 99) / 100; }

}  // namespace

gfx::Image BuildBrushStamp(float size, float softness) {
  const double diameter = size > 0.0f ? double(size) : 0.0;  // NaN draws nothing too
  const double side = std::max(2.0, std::nearbyint(diameter) + 2.0);
  if (side > kMaxStampSide) throw gfx::Error("The brush is too large");
  const int n = int(side);
  gfx::Surface s(n, n);
  const double radius = diameter / 2.0;
  if (radius > 0.0) {
    // Centred in the square, so a tip drawn into a square about a point is centred on
    // the point whether the side is odd or even.
    const QPointF centre(side / 2.0, side / 2.0);
    QPainter& p = s.painter();
    p.setPen(Qt::NoPen);
    if (softness > 0.01f) {
      QRadialGradient g(centre, radius);
      g.setColorAt(0.0, QColor(255, 255, 255, 255));
      g.setColorAt(std::max(0.0, 1.0 - double(softness)), QColor(255, 255, 255, 255));
      g.setColorAt(1.0, QColor(255, 255, 255, 0));
      p.setBrush(g);
    } else {
      p.setBrush(QColor(255, 255, 255, 255));
    }
    p.drawEllipse(centre, radius, radius);
  }
  return s.snapshot();
}

BrushStroke::BrushStroke(QSize imageSize)
    : size_(imageSize),
      live_(gfx::AllocateImage(imageSize.width(), imageSize.height())),
      mask_(gfx::AllocateImage(imageSize.width(), imageSize.height())) {
  live_.fill(0);
  mask_.fill(0);
  stamp_ = BuildBrushStamp(tipSize_, softness_);
}

void BrushStroke::SetTip(float size, float softness) {
  stamp_ = BuildBrushStamp(size, softness);
  tipSize_ = size;
  softness_ = softness;
}

void BrushStroke::Begin(QPointF screen, const BrushView& view) {
  ClearBox(live_, liveBounds_);
  liveBounds_ = QRect();
  StampAt((screen - view.pan) / double(view.zoom), view);
  last_ = screen;
  hasLast_ = true;
}

void BrushStroke::LineTo(QPointF screen, const BrushView& view) {
  if (!hasLast_) {
    // A move without a press (the button went down outside the view) starts the path
    // here rather than drawing a line from nowhere.
    StampAt((screen - view.pan) / double(view.zoom), view);
    last_ = screen;
    hasLast_ = true;
    return;
  }
  const float dx = float(screen.x() - last_.x()), dy = float(screen.y() - last_.y());
  const float d = std::sqrt(dx * dx + dy * dy);
  const float spacing = std::max(1.0f, tipSize_ * 0.2f);
  if (!(d >= spacing)) return;
  const double steps = std::max(1.0, std::trunc(double(d) / double(spacing)));
  // At most one step per screen pixel, so only a position far off any screen comes
  // near the int range.
  const int n = int(std::min(steps, double(std::numeric_limits<int>::max())));
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / double(n);
    const QPointF at = last_ + (screen - last_) * t;
    StampAt((at - view.pan) / double(view.zoom), view);
  }
  last_ = screen;
}

void BrushStroke::StampAt(QPointF at, const BrushView& view) {
  if (!(view.zoom > 0.0f) || stamp_.isEmpty()) return;
  const double half = (double(stamp_.width()) / double(view.zoom)) / 2.0;
  if (!std::isfinite(half) || !std::isfinite(at.x()) || !std::isfinite(at.y())) return;
  if (at.x() < -half || at.y() < -half || at.x() > size_.width() + half ||
      at.y() > size_.height() + half)
    return;
  const QRectF square(at.x() - half, at.y() - half, 2.0 * half, 2.0 * half);
  const QRect box = CoveringPixels(square).intersected(ImageRect(size_));
  if (box.isEmpty()) return;
  // The tip is drawn in a surface of its own square holding the live pixels there, so
  // a stamp costs its square and never a pass over the picture.
  gfx::Surface s = SurfaceFrom(live_, box);
  s.drawImageRect(stamp_, QRectF(0, 0, stamp_.width(), stamp_.height()),
                  square.translated(-box.x(), -box.y()), gfx::Sampling::Linear);
  CopyInto(live_, box.topLeft(), s);
  liveBounds_ |= box;
}

gfx::Image BrushStroke::Commit() {
  const QRect box = liveBounds_.intersected(ImageRect(size_));
  for (int y = box.top(); y <= box.bottom(); ++y) {
    const auto* s = reinterpret_cast<const uint32_t*>(live_.constScanLine(y));
    auto* d = reinterpret_cast<uint32_t*>(mask_.scanLine(y));
    for (int x = box.left(); x <= box.right(); ++x) {
      const uint32_t src = s[x];
      if (src == 0) continue;
      const uint32_t inv = 255 - gfx::AlphaOf(src);
      const uint32_t dst = d[x];
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8)
        out |= (((src >> shift) & 0xFF) + gfx::Div255(((dst >> shift) & 0xFF) * inv)) << shift;
      d[x] = out;
    }
  }
  ClearBox(live_, box);
  maskBox_ |= box;
  liveBounds_ = QRect();
  return gfx::Image::FromQImage(mask_);
}

void BrushStroke::Reset() {
  ClearBox(live_, liveBounds_);
  if (mask_.isDetached()) {
    ClearBox(mask_, maskBox_);
  } else {
    // A frozen mask still shares these pixels: clearing them would first copy them all.
    mask_ = gfx::AllocateImage(size_.width(), size_.height());
    mask_.fill(0);
  }
  liveBounds_ = QRect();
  maskBox_ = QRect();
  hasLast_ = false;
}

QRect MaskBounds(const gfx::Image& mask) {
  return MaskBounds(mask, QRect(0, 0, mask.width(), mask.height()));
}

QRect MaskBounds(const gfx::Image& mask, const QRect& within) {
  if (mask.isEmpty()) return QRect();
  const QRect area = within.intersected(QRect(0, 0, mask.width(), mask.height()));
  if (area.isEmpty()) return QRect();
  const int x0 = area.left(), x1 = area.right() + 1;
  int top = area.top();
  while (top <= area.bottom() && !RowHasAlpha(mask.row(top), x0, x1)) ++top;
  if (top > area.bottom()) return QRect();
  int bottom = area.bottom();
  while (!RowHasAlpha(mask.row(bottom), x0, x1)) --bottom;
  // Each row only needs looking at outside the columns already known to be inside.
  int left = x1, right = x0 - 1;
  for (int y = top; y <= bottom; ++y) {
    const uint32_t* row = mask.row(y);
    for (int x = x0; x < left; ++x)
      if (gfx::AlphaOf(row[x]) != 0) {
        left = x;
        break;
      }
    for (int x = x1 - 1; x > right; --x)
      if (gfx::AlphaOf(row[x]) != 0) {
        right = x;
        break;
      }
  }
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect BrushStrokeRegion(const QRect& bounds, QSize imageSize) {
  const QRect inside = bounds.intersected(ImageRect(imageSize));
  if (inside.isEmpty()) return QRect();
  // The margins W x 0.01 + 4 and H x 0.01 + 4 meet whole-pixel edges, so floor and ceil
  // of the widened edges are the edges moved by 4 + ceil(W / 100), counted in integers.
  const int gx = 4 + CeilDiv100(imageSize.width());
  const int gy = 4 + CeilDiv100(imageSize.height());
  const int x0 = std::max(0, inside.left() - gx);
  const int y0 = std::max(0, inside.top() - gy);
  const int x1 = std::min(imageSize.width(), inside.right() + 1 + gx);
  const int y1 = std::min(imageSize.height(), inside.bottom() + 1 + gy);
  if (x1 <= x0 || y1 <= y0) return QRect();
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

gfx::Image ComposeBrushStroke(const gfx::Image& result, const gfx::Image& effect,
                              const gfx::Image& mask, const QRect& region, float opacity) {
  if (result.isEmpty()) return result;
  // The one pass over the whole picture. Most of its time goes to the fresh pages'
  // faults, which two threads take in parallel.
  QImage out = gfx::AllocateImage(result.width(), result.height());
  uchar* bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  gfx::ParallelFor(
      result.height(),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
          std::memcpy(bits + y * stride, result.row(y), size_t(result.width()) * 4);
      },
      64);

  // Only where the effect, the result and the mask all reach; beyond the mask nothing
  // was painted, so the result stays as it is there.
  const QRect part =
      region.intersected(out.rect())
          .intersected(QRect(region.topLeft(), QSize(effect.width(), effect.height())))
          .intersected(QRect(0, 0, mask.width(), mask.height()));
  const float alpha = opacity > 0.0f ? std::min(opacity, 1.0f) : 0.0f;
  if (part.isEmpty() || alpha == 0.0f) return gfx::Image::FromQImage(out);

  const QRectF local(0, 0, part.width(), part.height());
  gfx::Surface masked(part.width(), part.height());
  masked.drawImageRect(effect, QRectF(part.translated(-region.topLeft())), local,
                       gfx::Sampling::Nearest);
  const gfx::Paint keepStroke{1.0f, gfx::BlendMode::DestIn};
  masked.drawImageRect(mask, QRectF(part), local, gfx::Sampling::Linear, &keepStroke);

  gfx::Surface composed = SurfaceFrom(out, part);
  const gfx::Paint over{alpha, gfx::BlendMode::SrcOver};
  composed.drawImage(masked.snapshot(), 0, 0, gfx::Sampling::Nearest, &over);
  CopyInto(out, part.topLeft(), composed);
  return gfx::Image::FromQImage(out);
}

gfx::Image ApplyBrushStroke(const BrushStrokeJob& job) {
  if (job.mask.isEmpty() || job.source.isEmpty() || job.result.isEmpty() || !job.runEffect)
    return gfx::Image();
  const QRect bounds =
      job.maskBox.isEmpty() ? MaskBounds(job.mask) : MaskBounds(job.mask, job.maskBox);
  const QSize sourceSize(job.source.width(), job.source.height());
  // A result of another size (the document changed under the panel) must not be cut
  // or drawn outside its own pixels.
  const QRect region = BrushStrokeRegion(bounds, sourceSize)
                           .intersected(QRect(0, 0, job.result.width(), job.result.height()));
  if (region.isEmpty()) return gfx::Image();

  const gfx::Image sourceRegion = job.source.subset(region);
  const gfx::Image baseRegion = job.result.subset(region);
  gfx::Image effect = job.runEffect(sourceRegion, baseRegion);
  if (effect.isEmpty()) return gfx::Image();
  if (job.finish) effect = job.finish(effect);
  return ComposeBrushStroke(job.result, effect, job.mask, region, job.opacity);
}

}  // namespace quillora
