/*
 * Puts a picture inside a frame picture. DetectFrameWindow finds the frame's transparent window.
 * Geometry turns that window, the margin and the picture size into a 64-bit output size. Frame
 * fills the mat, places the picture and lays the frame over it as nine patches. Both public entry
 * points pass the size through admission before Frame allocates anything. The pair variant builds
 * one geometry from the result and frames the source with it.
 */
#include "tools/image_frame.h"

#include "gfx/admission.h"
#include "gfx/pixel.h"
#include "gfx/surface.h"

#include <QRectF>
#include <algorithm>

namespace quillora {

namespace {

// The numbers shared by admission and drawing, so both see the same output size.
struct FrameGeometry {
  FrameWindow window;
  int frameWidth = 0, frameHeight = 0;
  int margin = 0;
  int imageWidth = 0, imageHeight = 0;
  qint64 outWidth = 0, outHeight = 0;
};

FrameGeometry Geometry(const gfx::Image& frame, int imageWidth, int imageHeight, int margin) {
  FrameGeometry g;
  g.window = DetectFrameWindow(frame);
  g.frameWidth = frame.width();
  g.frameHeight = frame.height();
  g.margin = std::max(0, margin);
  g.imageWidth = imageWidth;
  g.imageHeight = imageHeight;
  // In 64 bits: a script may ask for any margin, and the admission rule must see the
  // real size rather than a wrapped one.
  g.outWidth =
      qint64(imageWidth) + 2 * qint64(g.margin) + g.window.left + (g.frameWidth - g.window.right);
  g.outHeight =
      qint64(imageHeight) + 2 * qint64(g.margin) + g.window.top + (g.frameHeight - g.window.bottom);
  return g;
}

gfx::Image Frame(const gfx::Image& image, const gfx::Image& frame, const FrameGeometry& g,
                 uint32_t argb) {
  // Narrowing to int is reached only after the callers' admission accepted the 64-bit size.
  const int W = int(g.outWidth), H = int(g.outHeight);
  const FrameWindow& w = g.window;
  gfx::Surface surface(W, H);
  // Example: window left 10, margin 5, picture 100 wide. The mat spans x 9 to 121 and the picture
  // 15 to 114. The right border starts at 120, so the mat runs one pixel under each border.
  surface.fillRect(QRectF(QPointF(w.left - 1, w.top - 1),
                          QPointF(qint64(w.left) + 2 * g.margin + g.imageWidth + 1,
                                  qint64(w.top) + 2 * g.margin + g.imageHeight + 1)),
                   argb);
  surface.drawImage(image, w.left + g.margin, w.top + g.margin, gfx::Sampling::Nearest);

  // Nine patches: the window's edges cut the frame picture and the output alike, the
  // output's cuts keeping the frame's border thicknesses.
  const int sx[4] = {0, w.left, w.right, g.frameWidth};
  const int sy[4] = {0, w.top, w.bottom, g.frameHeight};
  // Example: frame 200 wide with window 20..180 and output 300. The cuts are 0, 20, 280, 300, so
  // the 160-pixel middle stretches to 260 while the borders keep 20.
  const int dx[4] = {0, w.left, W - (g.frameWidth - w.right), W};
  const int dy[4] = {0, w.top, H - (g.frameHeight - w.bottom), H};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const QRectF src(QPointF(sx[i], sy[j]), QPointF(sx[i + 1], sy[j + 1]));
      const QRectF dst(QPointF(dx[i], dy[j]), QPointF(dx[i + 1], dy[j + 1]));
      // A zero border or a window touching the edge leaves an empty patch, which is skipped.
      if (src.isEmpty() || dst.isEmpty()) continue;
      surface.drawImageRect(frame, src, dst, gfx::Sampling::Linear);
    }
  return surface.snapshot();
}

}  // namespace

FrameWindow DetectFrameWindow(const gfx::Image& frame, int minAlpha) {
  if (frame.isEmpty()) return FrameWindow{};
  const int fw = frame.width(), fh = frame.height();
  const int cx = fw / 2, cy = fh / 2;
  auto solid = [&](int x, int y) { return int(gfx::AlphaOf(frame.row(y)[x])) >= minAlpha; };
  FrameWindow w{0, 0, fw, fh};
  for (int x = cx; x >= 0; --x)
    if (solid(x, cy)) {
      // The window begins after the solid pixel, so left and top add one. Right and bottom are
      // exclusive and take the pixel itself.
      w.left = x + 1;
      break;
    }
  for (int x = cx; x < fw; ++x)
    if (solid(x, cy)) {
      w.right = x;
      break;
    }
  for (int y = cy; y >= 0; --y)
    if (solid(cx, y)) {
      w.top = y + 1;
      break;
    }
  for (int y = cy; y < fh; ++y)
    if (solid(cx, y)) {
      w.bottom = y;
      break;
    }
  return w;
}

gfx::Image ApplyImageFrame(const gfx::Image& image, const gfx::Image& frame, int margin,
                           uint32_t argb) {
  if (image.isEmpty() || frame.isEmpty()) return image;
  const FrameGeometry g = Geometry(frame, image.width(), image.height(), margin);
  gfx::AdmitPictureSize(g.outWidth, g.outHeight);
  return Frame(image, frame, g, argb);
}

FramedPair ApplyImageFrameToPair(const gfx::Image& result, const gfx::Image& source,
                                 const gfx::Image& frame, int margin, uint32_t argb) {
  // The source comes back untouched here too, even when it is not empty.
  if (result.isEmpty() || frame.isEmpty()) return FramedPair{result, source};
  const FrameGeometry g = Geometry(frame, result.width(), result.height(), margin);
  gfx::AdmitPictureSize(g.outWidth, g.outHeight,
                        2.0 * 4.0 * double(g.outWidth) * double(g.outHeight));
  FramedPair out;
  out.result = Frame(result, frame, g, argb);
  if (!source.isEmpty()) out.source = Frame(source, frame, g, argb);
  return out;
}

}  // namespace quillora
