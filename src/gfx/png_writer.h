// The PNG encoder of the save path and the history: our own writer over zlib, because
// Qt's writer (libpng at zlib's default level, one thread) takes about 5 s for a
// 12-megapixel picture, while saving must feel immediate.
//
// The rows are filtered (Paeth) and deflated (zlib's run-length strategy, see the
// measurements in png_writer.cpp) in bands of rows on the threads of ParallelFor;
// the bands are joined into one zlib stream (each band but the last ends with a full
// flush, which leaves it on a byte boundary with no block marked final, and the
// checksums are combined with adler32_combine). The band layout depends only on the
// picture's size, never on the number of threads, so a picture always gives the same
// bytes.
#pragma once

#include "gfx/image.h"

#include <QByteArray>

namespace gfx {

// Encodes `image` as an 8-bit PNG with a 300 dpi pHYs chunk right after IHDR. With
// `withAlpha` the file is RGBA with straight colour, unpremultiplied by Unpremultiply
// (pixel.h), which reads back to the same premultiplied pixels; without, it is RGB and
// the alpha bytes are ignored, which is only right for an opaque picture. Callable from
// any thread. Throws Error for an empty image or when memory runs out.
QByteArray EncodePng(const Image& image, bool withAlpha);

}  // namespace gfx
