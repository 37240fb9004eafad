/*
 * Lays one picture over another on a gfx::Surface. The base is copied first, then the overlay is
 * drawn over it with a Paint carrying the clamped opacity and the blend mode, and the snapshot is
 * returned. CombineBlendModes gives the combine panel's fixed list of modes.
 */
#include "tools/blend.h"

#include "gfx/admission.h"
#include "tools/resize.h"

#include <algorithm>
#include <cmath>

namespace quillora {

gfx::Image BlendImages(const gfx::Image& base, const gfx::Image& overlay, float amount,
                       gfx::BlendMode mode, BlendFit fit) {
  if (base.isEmpty() || overlay.isEmpty()) return base;
  // A NaN amount becomes 0, which draws nothing visible, and 1.7 becomes 1.
  const float alpha = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f);
  const bool stretch = fit == BlendFit::Stretch &&
                       (overlay.width() != base.width() || overlay.height() != base.height());
  // The overlay stretched as a resize does it, with the same admission and valid
  // premultiplied pixels at transparent edges.
  const gfx::Image layer = stretch ? ResizeImage(overlay, base.width(), base.height()) : overlay;
  // The admission check runs before the surface is allocated, so an oversized base raises
  // gfx::Error instead of exhausting memory.
  gfx::AdmitPictureSize(base.width(), base.height());
  gfx::Surface surface(base.width(), base.height());
  // Nearest sampling at offset 0,0 copies the base's pixels unchanged.
  surface.drawImage(base, 0, 0, gfx::Sampling::Nearest);
  const gfx::Paint paint{alpha, mode};
  surface.drawImage(layer, 0, 0, gfx::Sampling::Nearest, &paint);
  return surface.snapshot();
}

const std::vector<NamedBlendMode>& CombineBlendModes() {
  static const std::vector<NamedBlendMode> modes = {
      {QStringLiteral("Normal"), gfx::BlendMode::SrcOver},
      {QStringLiteral("Multiply"), gfx::BlendMode::Multiply},
      {QStringLiteral("Darken"), gfx::BlendMode::Darken},
      {QStringLiteral("Lighten"), gfx::BlendMode::Lighten},
  };
  return modes;
}

}  // namespace quillora
