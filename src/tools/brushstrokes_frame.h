// The brushstrokes frame: a border painted by hand-like strokes from the brush atlas,
// coloured from the picture's own edge pixels, solid outside and fading towards the
// picture.
#pragma once

#include "gfx/image.h"

#include <cstdint>
#include <functional>

namespace quillora {

struct BrushstrokesFrameOptions {
  // Progress of the whole operation in percent (5, 10, then 10..90 while the four
  // sides are painted, 95 when composed). Called on the calling thread.
  std::function<void(int percent)> progress;
  // Called every 50 stroke attempts; cancels by throwing (the runner's
  // CheckCancellation does), and the exception leaves the function.
  std::function<void()> checkCancelled;
  // Searches the strokes the slow, obvious way: every candidate is a full copy of the
  // strip and is compared with the target over the whole strip. The same draws give
  // the same picture; tests use it as the oracle of the incremental search.
  bool directSearch = false;
};

struct BrushstrokesFramed {
  gfx::Image result;
  // The source grown the same way with a plain border of the frame's colour and no
  // strokes, so later effects start from a picture of the result's size. Empty when no
  // source was given.
  gfx::Image source;
};

// Paints a border `width` pixels wide around `image` (the output is width * 2 larger
// each way) with strokes of `brushSize` (taken within 5 .. 2^20) from `atlas`, a grid of
// 38 dark brush marks on light, 5 a row. The plain border colour is `argb` (0xAARRGGBB,
// unpremultiplied) and the background white, except that a picture with any pixel that
// is not opaque gets a transparent border colour and background whatever was asked.
// A negative width counts as 0.
//
// Strokes come from the process-wide generator, so results differ from run to run
// unless it is seeded. Throws gfx::Error when the atlas is too small to hold a cell,
// and gfx::ImageTooLarge when the output or the band a side is painted in (as long as
// the picture, as thick as the brush) does not fit. Any thread (it draws nothing on
// the interface).
gfx::Image AddBrushstrokesFrame(const gfx::Image& image, const gfx::Image& atlas, uint32_t argb,
                                int width, int brushSize);
BrushstrokesFramed AddBrushstrokesFrame(const gfx::Image& image, const gfx::Image& source,
                                        const gfx::Image& atlas, uint32_t argb, int width,
                                        int brushSize, const BrushstrokesFrameOptions& options);

// The frame's numbers for a picture of imageWidth x imageHeight: the band thickness
// and the stroke attempts per side.
struct BrushstrokesFramePlan {
  int brushSize = 0;
  int bandThickness = 0;
  int attemptsPerSide = 0;
};
BrushstrokesFramePlan PlanBrushstrokesFrame(int imageWidth, int imageHeight, int brushSize);

}  // namespace quillora
