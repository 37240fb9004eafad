#include "tools/image_frame.h"

#include "gfx/admission.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace quillora;
using gfx::Image;
using testutil::MakeImage;
using testutil::PixelAt;
using testutil::ScopedAvailableMemory;
using testutil::SolidImage;

namespace {

constexpr uint32_t kCorner = 0xFFFF0000, kTop = 0xFF00FF00, kSide = 0xFF0000FF, kMat = 0xFFFFFF00;

// A frame picture of fw x fh with borders l, t, r, b: opaque corners in one colour, the
// top and bottom edges in another, the sides in a third, and a transparent window.
Image BorderFrame(int fw, int fh, int l, int t, int r, int b) {
  std::vector<uint32_t> px;
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) {
      const bool inX = x >= l && x < fw - r, inY = y >= t && y < fh - b;
      px.push_back(inX && inY ? 0u : (!inX && !inY ? kCorner : (inX ? kTop : kSide)));
    }
  return MakeImage(fw, fh, px);
}

}  // namespace

TEST(DetectFrameWindow, WalksFromTheCentreToTheFirstSolidPixel) {
  struct Case {
    Image frame;
    int minAlpha;
    FrameWindow expected;
  };
  // Alpha 250 on the border is transparent for applying (251) but solid for the preview
  // (201); no solid pixel on a walk puts the window at the picture's edge.
  std::vector<uint32_t> faint(7 * 5, 0u);
  for (int x = 0; x < 7; ++x) faint[size_t(2 * 7 + x)] = x == 0 || x == 6 ? 0xFA000000u : 0u;
  const Case cases[] = {
      {BorderFrame(9, 7, 2, 1, 3, 2), 251, {2, 1, 6, 5}},
      {MakeImage(7, 5, faint), 251, {0, 0, 7, 5}},
      {MakeImage(7, 5, faint), 201, {1, 0, 6, 5}},
      {SolidImage(4, 4, 0x00000000), 251, {0, 0, 4, 4}},
  };
  for (const Case& c : cases) {
    const FrameWindow w = DetectFrameWindow(c.frame, c.minAlpha);
    EXPECT_EQ(w.left, c.expected.left);
    EXPECT_EQ(w.top, c.expected.top);
    EXPECT_EQ(w.right, c.expected.right);
    EXPECT_EQ(w.bottom, c.expected.bottom);
  }
}

TEST(ApplyImageFrame, LaysTheMatTheImageAndANinePatch) {
  const Image frame = BorderFrame(9, 7, 2, 1, 3, 2);
  const Image image = SolidImage(5, 3, 0xFF808080);
  const int m = 2;
  const Image out = ApplyImageFrame(image, frame, m, kMat);
  const int W = 5 + 2 * m + 2 + 3, H = 3 + 2 * m + 1 + 2;
  ASSERT_EQ(out.width(), W);
  ASSERT_EQ(out.height(), H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool borderX = x < 2 || x >= W - 3, borderY = y < 1 || y >= H - 2;
      const bool inImage = x >= 2 + m && x < 2 + m + 5 && y >= 1 + m && y < 1 + m + 3;
      const uint32_t expected = borderX && borderY ? kCorner
                                : borderY          ? kTop
                                : borderX          ? kSide
                                : inImage          ? 0xFF808080u
                                                   : kMat;
      EXPECT_EQ(PixelAt(out, x, y), expected) << x << "," << y;
    }
}

TEST(ApplyImageFrame, WithoutMarginTheMatStillShowsAsOneLineUnderTheFrame) {
  // A frame that is transparent but for the markers its window is found by: the mat
  // shows wherever the frame does not cover it.
  std::vector<uint32_t> px(9 * 9, 0u);
  for (int i : {0, 1, 7, 8}) px[size_t(4 * 9 + i)] = px[size_t(i * 9 + 4)] = 0xFF000000u;
  const Image frame = MakeImage(9, 9, px);
  const Image out = ApplyImageFrame(SolidImage(4, 3, 0xFF808080), frame, 0, kMat);
  ASSERT_EQ(out.width(), 4 + 2 + 2);
  ASSERT_EQ(out.height(), 3 + 2 + 2);
  EXPECT_EQ(PixelAt(out, 2, 2), 0xFF808080u);  // the image touches the window
  EXPECT_EQ(PixelAt(out, 1, 1), kMat);
  EXPECT_EQ(PixelAt(out, 6, 5), kMat);
  EXPECT_EQ(PixelAt(out, 0, 1), 0u);
  EXPECT_EQ(PixelAt(out, 1, 0), 0u);
}

TEST(ApplyImageFrame, AFrameWithoutSolidCentreLinesAddsOnlyTheMat) {
  const Image out =
      ApplyImageFrame(SolidImage(2, 2, 0xFF808080), SolidImage(6, 6, 0x40000000), 3, kMat);
  EXPECT_EQ(out.width(), 2 + 6);
  EXPECT_EQ(out.height(), 2 + 6);
}

TEST(ApplyImageFrameToPair, FramesTheSourceWithTheResultsGeometry) {
  const Image frame = BorderFrame(9, 7, 2, 1, 3, 2);
  const FramedPair pair = ApplyImageFrameToPair(SolidImage(6, 4, 0xFF808080),
                                                SolidImage(3, 2, 0xFF404040), frame, 1, kMat);
  ASSERT_EQ(pair.source.width(), pair.result.width());
  ASSERT_EQ(pair.source.height(), pair.result.height());
  EXPECT_EQ(PixelAt(pair.source, 3, 2), 0xFF404040u);
  EXPECT_EQ(PixelAt(pair.source, 7, 2), kMat);
}

TEST(ApplyImageFrame, AnEmptyFrameLeavesTheImage) {
  const Image image = SolidImage(3, 3, 0xFF808080);
  EXPECT_EQ(ApplyImageFrame(image, Image(), 10, kMat).uniqueId(), image.uniqueId());
}

TEST(ApplyImageFrame, AFramedSizeThatDoesNotFitIsRefused) {
  const Image frame = BorderFrame(9, 7, 2, 1, 3, 2);
  const Image photo = SolidImage(40, 30, 0xFF808080);
  auto refused = [&](auto&& apply) {
    try {
      apply();
      ADD_FAILURE() << "not refused";
    } catch (const gfx::ImageTooLarge& e) {
      EXPECT_EQ(std::string(e.what()).rfind("The image is too large to open: ", 0), 0u) << e.what();
    }
  };
  {
    // A 2500 margin on this photo needs about 100 MB.
    ScopedAvailableMemory memory(64 * 1024 * 1024);
    refused([&] { ApplyImageFrame(photo, frame, 2500, kMat); });
    refused([&] { ApplyImageFrameToPair(photo, photo, frame, 2500, kMat); });
  }
  // A margin whose size does not fit in 32 bits is refused, not wrapped.
  refused([&] { ApplyImageFrame(photo, frame, std::numeric_limits<int>::max(), kMat); });
}
