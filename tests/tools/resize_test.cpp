/*
 * Checks the resize tool against an independent Mitchell-Netravali cubic written here in double
 * precision, and checks that premultiplied pixels stay valid where transparent and opaque pixels
 * meet. It also checks that sizes past the pixel cap or past available memory are refused with an
 * ImageTooLarge whose message has a fixed prefix, and that ResizeImages matches two separate
 * ResizeImage calls. Finally it checks how ResizeBoxLinkage keeps the width, height and percentage
 * boxes in step, with or without the aspect lock, and how ConfirmedSide truncates to whole pixels.
 */
#include "tools/resize.h"

#include "gfx/admission.h"
#include "gfx/pixel.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace quillora;
using gfx::Image;
using testutil::MakeImage;
using testutil::ScopedAvailableMemory;

namespace {

// Mitchell-Netravali, B = C = 1/3.
double Mitchell(double x) {
  // The kernel is even, so only the distance matters; its support is 2, so beyond that it gives 0.
  x = std::abs(x);
  constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
  // At the tap under the centre, Mitchell(0) = (6 - 2/3) / 6 = 16/18; the two taps at distance 1
  // give 1/18 each, so the weights add up to 1.
  if (x < 1)
    return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
            (8 * B + 24 * C)) /
           6;
  return 0;
}

// The obvious resampler: pixel centres mapped onto the source, four taps a side,
// edges clamped, in double on the premultiplied bytes.
Image ReferenceResize(const Image& src, int w, int h) {
  std::vector<uint32_t> out;
  const double sx = double(src.width()) / w, sy = double(src.height()) / h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Maps the output pixel centre onto the source. For 9 to 23 wide, sx = 9/23, so x = 0 lands
      // at u of about -0.30, left of the first source centre.
      const double u = (x + 0.5) * sx - 0.5, v = (y + 0.5) * sy - 0.5;
      double acc[4] = {0, 0, 0, 0};
      // The taps floor(v)-1 to floor(v)+2 are the four whole positions within distance 2 of v.
      // Taps outside the picture are clamped to the edge pixel.
      for (int j = int(std::floor(v)) - 1; j <= int(std::floor(v)) + 2; ++j)
        for (int i = int(std::floor(u)) - 1; i <= int(std::floor(u)) + 2; ++i) {
          const double k = Mitchell(u - i) * Mitchell(v - j);
          const uint32_t p = testutil::PremultipliedAt(src, std::clamp(i, 0, src.width() - 1),
                                                       std::clamp(j, 0, src.height() - 1));
          // Each byte of the premultiplied word is accumulated as a separate channel.
          for (int c = 0; c < 4; ++c) acc[c] += k * double((p >> (8 * c)) & 0xFF);
        }
      uint32_t word = 0;
      for (int c = 0; c < 4; ++c)
        word |= uint32_t(std::clamp(std::lround(acc[c]), 0L, 255L)) << (8 * c);
      out.push_back(word);
    }
  // The sums were formed on premultiplied bytes, so the words are handed over as premultiplied.
  return Image::FromPixels(out.data(), w, h, qsizetype(w) * 4, gfx::AlphaType::Premultiplied);
}

Image Noise(int w, int h) {
  std::vector<uint32_t> px;
  uint32_t s = 7;
  for (int i = 0; i < w * h; ++i) {
    // A fixed linear congruential step, so every run gets the same opaque colours from the upper
    // 24 bits.
    s = s * 134775813u + 1;
    px.push_back(0xFF000000u | (s >> 8));
  }
  return MakeImage(w, h, px);
}

}  // namespace

TEST(ResizeImage, IsTheMitchellCubicUpAndDown) {
  const Image photo = Noise(9, 7);
  for (auto [w, h] : {std::pair{23, 11}, std::pair{4, 3}, std::pair{9, 20}, std::pair{1, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Image resized = ResizeImage(photo, w, h);
    ASSERT_EQ(resized.width(), w);
    ASSERT_EQ(resized.height(), h);
    // A difference of 1 per channel is allowed for rounding between the two implementations.
    EXPECT_LE(testutil::MaxChannelDifference(resized, ReferenceResize(photo, w, h)), 1);
  }
}

TEST(ResizeImage, KeepsPremultipliedPixelsValidAtTransparentEdges) {
  // Black, a hole, then red: the cubic lifts red above the alpha it gives the pixels
  // between the hole and the red.
  const Image picture = MakeImage(4, 1, {0xFF000000, 0x00000000, 0xFFFF0000, 0xFFFF0000});
  const Image resized = ResizeImage(picture, 16, 2);
  for (int y = 0; y < resized.height(); ++y)
    for (int x = 0; x < resized.width(); ++x) {
      const uint32_t p = resized.row(y)[x];
      // In a premultiplied pixel no colour channel may exceed alpha.
      EXPECT_LE(gfx::RedOf(p), gfx::AlphaOf(p)) << x;
    }
}

TEST(ResizeImage, RefusesSizesThatCannotExist) {
  const Image photo = Noise(3, 2);
  auto expectTooLarge = [](auto&& resize) {
    try {
      resize();
      FAIL() << "not refused";
    } catch (const gfx::ImageTooLarge& e) {
      EXPECT_EQ(std::string(e.what()).rfind("The image is too large to open: ", 0), 0u) << e.what();
    }
  };
  // Past the pixel cap, whatever the memory.
  expectTooLarge([&] { ResizeImage(photo, 20000, 20000); });
  expectTooLarge([&] { ResizeImages(photo, photo, 20000, 20000); });
  {
    // Within the cap but not within memory; the pair needs room for two pictures.
    ScopedAvailableMemory memory(3 * 4 * 1000 * 1000 / 2);
    // The limit is 6,000,000 bytes. 2000 x 1000 x 4 needs 8,000,000 and is refused, 1000 x 1000
    // needs 4,000,000 and fits, and the pair needs 8,000,000 and is refused.
    expectTooLarge([&] { ResizeImage(photo, 2000, 1000); });
    EXPECT_EQ(ResizeImage(photo, 1000, 1000).width(), 1000);
    expectTooLarge([&] { ResizeImages(photo, photo, 1000, 1000); });
  }
  // Zero or negative sides are refused with a general gfx::Error.
  EXPECT_THROW(ResizeImage(photo, 0, 5), gfx::Error);
  EXPECT_THROW(ResizeImages(photo, photo, 5, -1), gfx::Error);
}

TEST(ResizeImages, ScalesSourceAndResultOfDifferentSizesToOneSize) {
  const Image source = Noise(8, 6), result = Noise(12, 5);
  const ResizedPair pair = ResizeImages(source, result, 5, 4);
  ASSERT_EQ(pair.source.width(), 5);
  ASSERT_EQ(pair.result.height(), 4);
  // Zero difference means each image of the pair is resized exactly as it would be alone.
  EXPECT_EQ(testutil::MaxChannelDifference(pair.source, ResizeImage(source, 5, 4)), 0);
  EXPECT_EQ(testutil::MaxChannelDifference(pair.result, ResizeImage(result, 5, 4)), 0);
}

TEST(ResizeBoxLinkage, LinksTheBoxes) {
  struct Case {
    int w0, h0;
    ResizeBox box;
    double value;
    bool locked;
    ResizeBoxValues expected;
  };
  const Case cases[] = {
      {4000, 3000, ResizeBox::WidthPercent, 50, true, {2000, 1500, 50, 50}},
      {4000, 3000, ResizeBox::HeightPercent, 10, true, {400, 300, 10, 10}},
      {4000, 3000, ResizeBox::Height, 1500, true, {2000, 1500, 50, 50}},
      {4000, 3000, ResizeBox::Width, 1000, false, {1000, 3000, 25, 100}},
      {4000, 3000, ResizeBox::HeightPercent, 200, false, {4000, 6000, 100, 200}},
      // The boxes stop at their bounds.
      {4000, 3000, ResizeBox::WidthPercent, 5000, true, {20000, 15000, 1000, 1000}},
      {100, 400, ResizeBox::Width, 6000, true, {6000, 20000, 1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0 << " box " << int(c.box) << " = "
                                    << c.value << (c.locked ? " locked" : ""));
    const ResizeBoxLinkage linkage(c.w0, c.h0);
    // Changed starts from Initial's values. With the lock, a height of 1500 on 4000 x 3000 becomes
    // 50%, which sets the width to 2000. Without it, a width of 1000 leaves the height at 3000,
    // giving 25% and 100%.
    const ResizeBoxValues v = linkage.Changed(linkage.Initial(), c.box, c.value, c.locked);
    EXPECT_DOUBLE_EQ(v.width, c.expected.width);
    EXPECT_DOUBLE_EQ(v.height, c.expected.height);
    EXPECT_DOUBLE_EQ(v.widthPercent, c.expected.widthPercent);
    EXPECT_DOUBLE_EQ(v.heightPercent, c.expected.heightPercent);
  }
}

TEST(ResizeBoxLinkage, ConfirmsWholePixelsTruncated) {
  // ConfirmedSide truncates rather than rounds: 999.7 gives 999 and 0.4 gives 0.
  EXPECT_EQ(ResizeBoxLinkage::ConfirmedSide(999.7), 999);
  EXPECT_EQ(ResizeBoxLinkage::ConfirmedSide(0.4), 0);
  // A linked side that is a whole number must not come out a hair below it: 75 wide on
  // a 100 x 152 picture is exactly 114 high.
  const ResizeBoxLinkage linkage(100, 152);
  // 75/100 x 152 is exactly 114. Any result a hair below 114 would truncate to 113.
  const ResizeBoxValues v = linkage.Changed(linkage.Initial(), ResizeBox::Width, 75, true);
  EXPECT_EQ(ResizeBoxLinkage::ConfirmedSide(v.height), 114);
  // 167/334 x 100 is exactly 50.
  const ResizeBoxLinkage tall(100, 334);
  EXPECT_EQ(ResizeBoxLinkage::ConfirmedSide(
                tall.Changed(tall.Initial(), ResizeBox::Height, 167, true).width),
            50);
}
