// The manual brush without its widgets: the soft round tip, a stroke stamped along the
// pointer's path into a mask of the picture's size, the mask's bounds, and the
// application of an effect through the mask onto the result with an opacity. Only the
// stroke's bounding region (plus a margin) goes through the effect, so a small stroke on
// a large photo stays quick.
//
// The panel of the desktop program paints the stroke and shows it; this is the part a
// benchmark and the tests drive directly.
#pragma once

#include "gfx/image.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <functional>

namespace quillora {

// The tip for a diameter `size` (screen pixels) and `softness` 0..1: a square of side
// max(2, round(size) + 2), transparent outside an anti-aliased disc of radius size / 2
// about its centre. Above softness 0.01 the disc is a radial gradient, opaque white
// from the centre out to max(0, 1 - softness) of the radius and fading to transparent
// at the rim; otherwise it is opaque white. A size below 0 counts as 0. Throws
// gfx::Error for a tip too large to allocate.
gfx::Image BuildBrushStamp(float size, float softness);

// The screen-to-picture mapping of the view the stroke is painted on: picture position
// = (screen - pan) / zoom.
struct BrushView {
  float zoom = 1.0f;
  QPointF pan;
};

// A stroke being painted and the finished mask, both the picture's size (premultiplied
// ARGB, transparent where nothing was painted). Positions are screen positions of the
// view; the tip's size is in screen pixels, so it covers size / zoom picture pixels.
class BrushStroke {
 public:
  // Throws gfx::Error when the memory for the two layers cannot be had.
  explicit BrushStroke(QSize imageSize);

  QSize imageSize() const { return size_; }
  // A new tip (when the size or softness slider moves). Throws as BuildBrushStamp does,
  // and keeps the previous tip then.
  void SetTip(float size, float softness);
  float tipSize() const { return tipSize_; }

  // Left button down: the live layer cleared, one tip at `screen`, which becomes the
  // last stamp.
  void Begin(QPointF screen, const BrushView& view);
  // Pointer moved while drawing: nothing while it is less than max(1, size x 0.2) from
  // the last stamp; otherwise n = max(1, trunc(d / spacing)) tips at i / n along the
  // segment (i = 1..n), and `screen` becomes the last stamp. Without a last stamp it
  // places one tip at `screen`, which becomes the last stamp.
  void LineTo(QPointF screen, const BrushView& view);
  // A tip centred at picture position `at` (not a screen position: the view only gives
  // the zoom, which decides how many picture pixels the tip covers); skipped when the
  // centre lies more than half a tip outside the picture. Costs the tip's square only.
  void StampAt(QPointF at, const BrushView& view);

  // Button released: the live layer drawn over the mask and cleared; returns the mask
  // (the frozen mask the effect step is given). Works on the stroke's box; the first
  // write to the mask after it copies the mask once while the frozen one is still held.
  gfx::Image Commit();
  // Both layers cleared and the last stamp forgotten (after a stroke was applied).
  void Reset();

  // The stroke being painted, for the view to tint and show. Read on the thread that
  // paints; valid until the next call that changes the stroke. Draw from the reference
  // rather than keeping a copy: while a copy lives, every stamp copies the whole layer.
  const QImage& Live() const { return live_; }
  // The part of the picture the live layer changed since Begin (picture pixels).
  QRect LiveBounds() const { return liveBounds_; }
  // A box holding every pixel painted into the mask since the last Reset (the squares
  // of the committed tips, so possibly larger than MaskBounds). Hand it to MaskBounds
  // and to BrushStrokeJob::maskBox so they need not scan the whole picture.
  QRect MaskBox() const { return maskBox_; }
  bool HasLastStamp() const { return hasLast_; }

 private:
  QSize size_;
  QImage live_;
  QImage mask_;
  gfx::Image stamp_;
  float tipSize_ = 100.0f;
  float softness_ = 0.5f;
  QPointF last_;
  bool hasLast_ = false;
  QRect liveBounds_;
  QRect maskBox_;
};

// The smallest rectangle holding every pixel of `mask` whose alpha is not 0; empty when
// there is none.
QRect MaskBounds(const gfx::Image& mask);
// The same when every such pixel is known to lie within `within` (BrushStroke::MaskBox):
// only that part of the mask is read.
QRect MaskBounds(const gfx::Image& mask, const QRect& within);

// The region of a picture of `imageSize` an effect runs on for a mask with `bounds`:
// the bounds within the picture, widened by W x 0.01 + 4 left and right and H x 0.01 +
// 4 above and below, in whole pixels inside the picture. Empty when nothing is left.
QRect BrushStrokeRegion(const QRect& bounds, QSize imageSize);

// `result` with `effect` (the effect's picture of `region`, region-sized) laid over it
// at the region's corner through `mask` (the full-size stroke, whose alpha the effect
// keeps), at `opacity` 0..1. Throws gfx::Error when memory runs out.
gfx::Image ComposeBrushStroke(const gfx::Image& result, const gfx::Image& effect,
                              const gfx::Image& mask, const QRect& region, float opacity);

// One stroke applied from start to end. `runEffect` is given the source's region and
// the result's same region (the picture the paint-over effects start from) and returns
// the effect's picture of that region, region-sized; it may throw (a cancellation,
// say), and the exception passes through. `finish` (may be empty) is applied to the
// effect's picture before masking: the texture overlay when "Add texture" is on.
// The region is taken from the source's size and kept inside the result when that
// differs in size. Returns the new result, or an empty image when the mask is empty or
// lies outside the source (or the result), or `runEffect` gave no picture.
struct BrushStrokeJob {
  gfx::Image source;
  gfx::Image result;
  gfx::Image mask;
  float opacity = 1.0f;
  std::function<gfx::Image(const gfx::Image& sourceRegion, const gfx::Image& baseRegion)> runEffect;
  std::function<gfx::Image(const gfx::Image& effect)> finish;
  // Where the mask's painted pixels lie, when known (BrushStroke::MaskBox); an empty
  // box has the whole mask scanned.
  QRect maskBox;
};
gfx::Image ApplyBrushStroke(const BrushStrokeJob& job);

}  // namespace quillora
