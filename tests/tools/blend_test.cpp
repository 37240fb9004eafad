/*
 * Checks BlendImages against a floating-point model of the compositing formula for every mode
 * CombineBlendModes lists, then the neutral cases, opaque overlays, overlays of another size and
 * empty inputs. Expected premultiplied words are built per pixel from unpremultiplied inputs and
 * compared byte by byte within two levels.
 */
#include "tools/blend.h"

#include "gfx/pixel.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace quillora;
using gfx::BlendMode;
using gfx::Image;
using testutil::MakeImage;
using testutil::MaxChannelDifference;
using testutil::PixelAt;
using testutil::SolidImage;

namespace {

// Every pixel a different colour; with `translucent` every third is half transparent.
Image Mixed(int w, int h, uint32_t seed, bool translucent = true) {
  std::vector<uint32_t> px;
  for (int i = 0; i < w * h; ++i) {
    // A linear congruential step, so one seed always gives one image; seed >> 8 keeps 24 bits,
    // which fill the colour bytes without touching alpha.
    seed = seed * 134775813u + 1;
    // Pixels 0, 3, 6 and so on get alpha 0x80.
    const uint32_t alpha = translucent && i % 3 == 0 ? 0x80u : 0xFFu;
    px.push_back(alpha << 24 | (seed >> 8));
  }
  return MakeImage(w, h, px);
}

// One channel of the compositing formula: cs, cb unpremultiplied 0..1.
double Composite(double as, double cs, double ab, double cb,
                 const std::function<double(double, double)>& B) {
  // The result alpha is the union of the source and backdrop alphas.
  const double ar = as + ab * (1 - as);
  // Both alphas zero leaves ar at zero; returning early avoids dividing by it.
  if (ar <= 0) return 0;
  // The three terms weight source only, backdrop only and the overlap, where B receives the
  // backdrop first, then the source.
  return (as * (1 - ab) * cs + ab * (1 - as) * cb + as * ab * B(cb, cs)) / ar;
}

}  // namespace

TEST(BlendImages, FollowsTheCompositingFormulaOfEachPanelMode) {
  // Different seeds make base and overlay differ pixel by pixel.
  const Image base = Mixed(5, 4, 3), overlay = Mixed(5, 4, 11);
  const std::vector<std::pair<BlendMode, std::function<double(double, double)>>> modes = {
      {BlendMode::SrcOver, [](double, double cs) { return cs; }},
      {BlendMode::Multiply, [](double cb, double cs) { return cb * cs; }},
      {BlendMode::Darken, [](double cb, double cs) { return std::min(cb, cs); }},
      {BlendMode::Lighten, [](double cb, double cs) { return std::max(cb, cs); }},
  };
  // The table must match CombineBlendModes in count and in order, since the loop pairs them by
  // index.
  ASSERT_EQ(CombineBlendModes().size(), modes.size());
  for (size_t m = 0; m < modes.size(); ++m) {
    ASSERT_EQ(CombineBlendModes()[m].mode, modes[m].first);
    for (float amount : {0.3f, 1.0f}) {
      SCOPED_TRACE(testing::Message()
                   << CombineBlendModes()[m].name.toStdString() << " " << amount);
      const Image out = BlendImages(base, overlay, amount, modes[m].first);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
          const uint32_t b = PixelAt(base, x, y), s = PixelAt(overlay, x, y);
          // The amount scales only the overlay's alpha, never the base's.
          const double as = gfx::AlphaOf(s) / 255.0 * amount, ab = gfx::AlphaOf(b) / 255.0;
          const double ar = as + ab * (1 - as);
          uint32_t expected = uint32_t(std::lround(ar * 255)) << 24;
          for (int shift = 0; shift < 24; shift += 8) {
            const double c = Composite(as, ((s >> shift) & 0xFF) / 255.0, ab,
                                       ((b >> shift) & 0xFF) / 255.0, modes[m].second);
            // c is unpremultiplied, so it is scaled by ar; for ar 0.5 and c 0.8 the byte is
            // lround(102) = 102.
            expected |= uint32_t(std::lround(c * ar * 255)) << shift;  // premultiplied
          }
          const uint32_t actual = testutil::PremultipliedAt(out, x, y);
          // Two levels of slack absorb the rounding of the integer path against the double model.
          for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR(int((actual >> shift) & 0xFF), int((expected >> shift) & 0xFF), 2)
                << x << "," << y << " byte " << shift / 8;
        }
    }
  }
}

TEST(BlendImages, NeutralBlendsGiveAnOpaqueBaseBack) {
  const Image base = Mixed(6, 3, 5, false);
  const Image opaque = Mixed(6, 3, 9);
  // The base is opaque, so ar is 1 for every amount and an amount of 0 must leave every byte as it
  // was.
  EXPECT_EQ(MaxChannelDifference(BlendImages(base, opaque, 0.0f, BlendMode::SrcOver), base), 0);
  for (float amount : {0.25f, 0.5f, 1.0f}) {
    SCOPED_TRACE(amount);
    // Multiplying by white gives cb * 1, and darken or lighten of an image with itself gives min
    // or max of equal values, so each result equals the base.
    EXPECT_EQ(
        MaxChannelDifference(
            BlendImages(base, SolidImage(6, 3, 0xFFFFFFFF), amount, BlendMode::Multiply), base),
        0);
    EXPECT_EQ(MaxChannelDifference(BlendImages(base, base, amount, BlendMode::Darken), base), 0);
    EXPECT_EQ(MaxChannelDifference(BlendImages(base, base, amount, BlendMode::Lighten), base), 0);
  }
}

TEST(BlendImages, FullAmountShowsTheOverlayWhereItIsOpaque) {
  const Image base = SolidImage(3, 1, 0xFF102030);
  const Image overlay = MakeImage(3, 1, {0xFFA0B0C0, 0x00000000, 0xFF405060});
  const Image out = BlendImages(base, overlay, 1.0f, BlendMode::SrcOver);
  EXPECT_EQ(PixelAt(out, 0, 0), 0xFFA0B0C0u);
  // The transparent overlay pixel lets the base show unchanged.
  EXPECT_EQ(PixelAt(out, 1, 0), 0xFF102030u);
  EXPECT_EQ(PixelAt(out, 2, 0), 0xFF405060u);
}

TEST(BlendImages, AnOverlayOfAnotherSizeIsCutOrStretchedAsAsked) {
  const Image base = SolidImage(4, 3, 0xFF000000);
  const Image small = SolidImage(2, 2, 0xFFFFFFFF);
  // Without a fit, the output keeps the base size and the smaller overlay covers only its top-left
  // 2 x 2 corner.
  const Image unscaled = BlendImages(base, small, 1.0f, BlendMode::SrcOver);
  ASSERT_EQ(unscaled.width(), 4);
  ASSERT_EQ(unscaled.height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(unscaled, x, y), x < 2 && y < 2 ? 0xFFFFFFFFu : 0xFF000000u) << x << y;
  const Image large = SolidImage(9, 9, 0xFFFFFFFF);
  // A larger overlay is cut to the base's 4 x 3 top-left area.
  EXPECT_EQ(MaxChannelDifference(BlendImages(base, large, 1.0f, BlendMode::SrcOver),
                                 large.subset(QRect(0, 0, 4, 3))),
            0);
  EXPECT_EQ(
      MaxChannelDifference(BlendImages(base, small, 1.0f, BlendMode::SrcOver, BlendFit::Stretch),
                           SolidImage(4, 3, 0xFFFFFFFF)),
      0);
  // An empty base yields an empty result; an empty overlay returns the base itself, as the
  // matching uniqueId shows.
  EXPECT_TRUE(BlendImages(Image(), small, 1.0f, BlendMode::SrcOver).isEmpty());
  EXPECT_EQ(BlendImages(base, Image(), 1.0f, BlendMode::SrcOver).uniqueId(), base.uniqueId());
}
