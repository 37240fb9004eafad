// Picture frames: a frame picture with a transparent window, laid around an image like
// a nine-patch, with a coloured mat (the margin) between the image and the frame.
#pragma once

#include "gfx/image.h"

#include <cstdint>

namespace quillora {

// The transparent middle of a frame picture, in its pixels: columns left .. right - 1
// and rows top .. bottom - 1. The border thicknesses are left, top, width - right and
// height - bottom.
struct FrameWindow {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Finds the window by walking from the centre (width / 2, height / 2) outwards along
// the centre row and column to the first pixel whose alpha is at least `minAlpha`; a
// walk that finds none puts that side of the window at the picture's edge (a zero
// border). Applying a frame uses 251; the selector's preview uses 201. An empty
// picture gives an empty window.
FrameWindow DetectFrameWindow(const gfx::Image& frame, int minAlpha = 251);

// `image` in `frame`: the output grows by twice the margin and the frame's borders.
// The mat, of colour `argb` (0xAARRGGBB, unpremultiplied), fills the margin and reaches
// one pixel under the frame on every side, so with margin 0 it still shows as a line
// along the window's edge. The frame is drawn as a nine-patch over the whole output
// (corners at their own size, edges stretched along their length, bilinear).
// A negative margin counts as 0.
//
// Returns `image` itself when the frame is empty (and an empty image for an empty
// image). The output size goes through the admission rule: one that does not fit is
// refused with gfx::ImageTooLarge before anything is allocated. Any thread.
gfx::Image ApplyImageFrame(const gfx::Image& image, const gfx::Image& frame, int margin,
                           uint32_t argb);

// The result and the source framed alike: the geometry comes from the result's size
// and the source is drawn at the same place, so both come out the same size. Admitted
// as one step for both pictures. An empty frame gives both back unchanged.
struct FramedPair {
  gfx::Image result;
  gfx::Image source;
};
FramedPair ApplyImageFrameToPair(const gfx::Image& result, const gfx::Image& source,
                                 const gfx::Image& frame, int margin, uint32_t argb);

}  // namespace quillora
