// Combining two pictures: a second picture laid over the current result with an
// opacity and a blend mode, as the combine panel and the script engine do it.
#pragma once

#include "gfx/image.h"
#include "gfx/surface.h"

#include <QString>
#include <vector>

namespace quillora {

// How an overlay of another size than the base is laid on it.
enum class BlendFit {
  Unscaled,  // at its own size from the top-left corner, cut off where it is larger
  Stretch,   // resampled (cubic) to exactly the base's size, aspect not kept
};

// `overlay` composited over `base` with its alpha multiplied by `amount` (0..1, values
// outside are clamped) in the blend mode `mode`, by the graphics layer's own blend
// arithmetic (the separable W3C compositing formulas on premultiplied pixels). The
// result has the base's size. Returns `base` itself when either image is empty.
// Throws gfx::Error when memory runs out. Any thread.
gfx::Image BlendImages(const gfx::Image& base, const gfx::Image& overlay, float amount,
                       gfx::BlendMode mode, BlendFit fit = BlendFit::Unscaled);

// The blend modes the combine panel offers, in its order, with their English names.
struct NamedBlendMode {
  QString name;
  gfx::BlendMode mode;
};
const std::vector<NamedBlendMode>& CombineBlendModes();

}  // namespace quillora
