// The one rule that decides whether a picture may exist in this program.
//
// Every path that decodes or creates a picture (opening, the command line, drag and
// drop, paste, textures, frames, brush and blend images, resizing, scripts) asks
// AdmitPictureSize with the size it is about to allocate, before it allocates anything
// of that size. A picture is admitted up to a fixed pixel cap and only while the memory
// it needs fits into what this process can still have; otherwise the caller gets
// ImageTooLarge with a message a user can read.
//
// May be called from any thread.
#pragma once

#include "gfx/image.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace gfx {

// The largest picture admitted, in pixels. Photos of 100 to 150 megapixels are real
// (medium-format and stitched pictures) and must work; past this, even the plainest
// effect needs several gigabytes, and a header that claims more is far more often a
// damaged or hostile file than a photograph.
inline constexpr qint64 kMaxPicturePixels = 300'000'000;

// Refused by the admission rule. The message begins "The image is too large to open: ".
class ImageTooLarge : public Error {
 public:
  using Error::Error;
};

// Bytes this process could still allocate without swapping or being killed: the
// system's available memory, or a container's memory limit when that is tighter.
// Nothing when the system does not say.
std::optional<qint64> AvailableMemory();
// For tests only: AvailableMemory() answers `bytes` from now on; a negative value puts
// the system's figure back.
void OverrideAvailableMemoryForTesting(qint64 bytes);

// Admits a picture of width x height pixels that needs `bytesNeeded` bytes at its peak
// (0: the picture itself, 4 bytes a pixel). Throws ImageTooLarge when the size is not
// positive, exceeds kMaxPicturePixels, or the bytes exceed AvailableMemory(). Sizes are
// 64-bit, so a header's claim can be checked before it is trusted.
void AdmitPictureSize(qint64 width, qint64 height, double bytesNeeded = 0);

// "1.5 GB" or "420 MB": how the messages show amounts of memory.
QString FormatBytes(double bytes);

}  // namespace gfx
