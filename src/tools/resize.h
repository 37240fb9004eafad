// Resizing the document: the scaling itself, and the arithmetic that links the four
// boxes of the resize panel (pixels and percent for each side, with the aspect lock),
// kept apart from the widgets so the panel, scripts and tests share one definition.
#pragma once

#include "gfx/image.h"

namespace quillora {

// `image` drawn stretched over a width x height picture with cubic resampling
// (Mitchell-Netravali, B = C = 1/3; edges clamp), so a picture with transparency keeps
// valid premultiplied pixels (the cubic's overshoot is held within alpha).
// The size goes through the admission rule first: a size that is not positive or does
// not fit is refused with gfx::Error ("The image is too large to open: ..." when too
// large) before anything is allocated. An empty image gives an empty image.
// Any thread.
gfx::Image ResizeImage(const gfx::Image& image, int width, int height);

// The source and the current result, both scaled to width x height (they may have
// different sizes before). Admitted as one step, for the memory of both new pictures,
// so either both are resized or neither is.
struct ResizedPair {
  gfx::Image source;
  gfx::Image result;
};
ResizedPair ResizeImages(const gfx::Image& source, const gfx::Image& result, int width, int height);

// The four number boxes of the resize panel.
enum class ResizeBox { Width, WidthPercent, Height, HeightPercent };

struct ResizeBoxValues {
  double width = 0;
  double height = 0;
  double widthPercent = 100;
  double heightPercent = 100;
};

// How one box's new value changes the others. The pixel boxes hold 0 .. 20000 and the
// percent boxes 0 .. 1000, so a linked value beyond its box stops at the box's bound,
// as the box itself would.
class ResizeBoxLinkage {
 public:
  static constexpr double kMaxPixels = 20000;
  static constexpr double kMaxPercent = 1000;

  // The size the panel opened with; the aspect ratio is width / height (1 when the
  // height is below 1).
  ResizeBoxLinkage(int originalWidth, int originalHeight);

  int originalWidth() const { return originalWidth_; }
  int originalHeight() const { return originalHeight_; }

  // The boxes as the panel opens: the original size at 100 %.
  ResizeBoxValues Initial() const;

  // The boxes after `box` took `value` (clamped to the box's range), with the aspect
  // lock on or off. Locked, every box follows; unlocked, a pixel box moves only its
  // percentage and a percentage only its pixel box.
  ResizeBoxValues Changed(const ResizeBoxValues& current, ResizeBox box, double value,
                          bool locked) const;

  // The size "OK" confirms: the pixel boxes truncated toward zero (999.7 gives 999).
  static int ConfirmedSide(double boxValue);

 private:
  int originalWidth_;
  int originalHeight_;
};

}  // namespace quillora
