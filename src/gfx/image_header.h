// What an encoded image says about itself, read from its header before any decoder
// sees it.
//
// A decoder allocates what the header claims, and a header costs a few bytes to forge:
// a 400-byte JPEG can claim 65500 x 65500 pixels, a 50-byte PNG a 2 GB chunk. So the
// sizes of the common formats are read here by our own small parsers, which allocate
// nothing, and a PNG's chunk structure is checked against the length of the data before
// the PNG decoder may look at it.
#pragma once

#include <QIODevice>
#include <QtGlobal>

namespace gfx {

struct DeclaredSize {
  qint64 width = 0;  // as the header states it, possibly absurd
  qint64 height = 0;
  bool known() const { return width > 0 && height > 0; }
};

// The size the header of the PNG, JPEG, GIF or BMP data on `device` declares; unknown
// (0 x 0) for other formats or when the header does not say. For PNG data, every chunk
// up to the end of the image must lie within the data: otherwise throws Error ("The file
// is damaged: ..."). Reads with random access and puts the device's position back.
DeclaredSize ReadDeclaredSize(QIODevice* device);

}  // namespace gfx
