/*
 * Tests the brushstrokes frame planner and AddBrushstrokesFrame: the planned band and attempt
 * counts, the incremental search matching the direct search both in pixels and in random numbers
 * drawn, the border for opaque and non-opaque pictures, strokes in unpremultiplied colour,
 * progress and cancellation, and the refusal of a huge brush. Each run reseeds the shared
 * generator with SetRandomSeed, so two runs with one seed draw the same strokes.
 */
#include "tools/brushstrokes_frame.h"

#include "engine/random.h"
#include "gfx/admission.h"
#include "gfx/pixel.h"
#include "gfx/surface.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <vector>

using namespace quillora;
using gfx::Image;
using testutil::MakeImage;
using testutil::PixelAt;
using testutil::SolidImage;

namespace {

// A small atlas of 50-pixel cells: dark ellipses of several shapes and turns on white,
// like the built-in one but quick to cut into tiles.
Image SmallAtlas() {
  // 250 x 400 holds 5 columns by 8 rows of 50-pixel cells; the 38 ellipses fill seven rows and
  // three cells of the eighth.
  gfx::Surface s(250, 400);
  s.clear(0xFFFFFFFF);
  QPainter& p = s.painter();
  p.setPen(Qt::NoPen);
  for (int k = 0; k < 38; ++k) {
    p.save();
    p.translate((k % 5) * 50 + 25, (k / 5) * 50 + 25);
    p.rotate(k * 23.0);
    p.setBrush(QColor(k * 3, k * 2, k));
    // Heights cycle 8, 10, 12, 14 with k % 4, and each cell turns 23 degrees further, so the tiles
    // differ.
    p.drawEllipse(QRectF(-20, -4 - k % 4, 40, 8 + 2 * (k % 4)));
    p.restore();
  }
  return s.snapshot();
}

Image Photo(int w, int h, uint32_t alpha = 0xFF) {
  std::vector<uint32_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.push_back(alpha << 24 | uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x60);
  return MakeImage(w, h, px);
}

}  // namespace

TEST(BrushstrokesFrame, PlansBandAndAttemptsFromThePictureAndBrush) {
  const BrushstrokesFramePlan plan = PlanBrushstrokesFrame(1000, 800, 40);
  EXPECT_EQ(plan.bandThickness, 48);
  EXPECT_EQ(plan.attemptsPerSide, 6301);
  const BrushstrokesFramePlan tiny = PlanBrushstrokesFrame(10, 10, 3);
  // Both cases give a band 1.2 times the brush: 48 for 40, and 6 for the brush of 5 that a
  // requested 3 becomes.
  EXPECT_EQ(tiny.brushSize, 5);
  EXPECT_EQ(tiny.bandThickness, 6);
}

TEST(BrushstrokesFrame, IncrementalSearchPaintsWhatTheDirectSearchPaints) {
  const Image atlas = SmallAtlas();
  const Image photo = Photo(47, 31);
  for (int brush : {12, 40}) {
    SCOPED_TRACE(brush);
    BrushstrokesFrameOptions direct;
    direct.directSearch = true;
    SetRandomSeed(1234);
    const Image slow =
        AddBrushstrokesFrame(photo, Image(), atlas, 0xFF203040, 20, brush, direct).result;
    const uint32_t slowState = RandomSeed();
    SetRandomSeed(1234);
    const Image fast = AddBrushstrokesFrame(photo, atlas, 0xFF203040, 20, brush);
    // Equal generator states afterwards show both searches drew the same count of random numbers.
    EXPECT_EQ(RandomSeed(), slowState);
    // The frame adds the 20-pixel border on each side.
    ASSERT_EQ(fast.width(), 47 + 40);
    ASSERT_EQ(fast.height(), 31 + 40);
    EXPECT_EQ(testutil::MaxChannelDifference(fast, slow), 0);
  }
}

TEST(BrushstrokesFrame, OpaquePicturesGetTheColourOnWhiteAndOthersATransparentBorder) {
  const Image atlas = SmallAtlas();
  SetRandomSeed(7);
  const Image opaque = AddBrushstrokesFrame(Photo(60, 40), atlas, 0xFFC02020, 30, 10);
  ASSERT_EQ(opaque.width(), 120);
  ASSERT_EQ(opaque.height(), 100);
  // Far outside the stroke bands only the plain border shows.
  EXPECT_EQ(PixelAt(opaque, 0, 0), 0xFFC02020u);
  EXPECT_EQ(PixelAt(opaque, 119, 99), 0xFFC02020u);
  // A translucent border colour lies over white.
  const Image tinted = AddBrushstrokesFrame(Photo(60, 40), atlas, 0x00C02020, 30, 10);
  // A border colour of alpha 0 leaves only the white beneath.
  EXPECT_EQ(PixelAt(tinted, 0, 0), 0xFFFFFFFFu);

  std::vector<uint32_t> px(60 * 40, 0xFF808080u);
  // One transparent pixel makes the picture non-opaque, so the corners must come out fully
  // transparent.
  px[5] = 0x00000000u;
  SetRandomSeed(7);
  const Image holed = AddBrushstrokesFrame(MakeImage(60, 40, px), atlas, 0xFFC02020, 30, 10);
  EXPECT_EQ(PixelAt(holed, 0, 0), 0u);
  EXPECT_EQ(PixelAt(holed, 119, 99), 0u);
}

TEST(BrushstrokesFrame, StrokesOfATranslucentPictureHaveItsColour) {
  // Grey 200 at half alpha: the strokes must paint grey 200, not the premultiplied 100.
  SetRandomSeed(3);
  const Image framed =
      AddBrushstrokesFrame(SolidImage(50, 40, 0x80C8C8C8), SmallAtlas(), 0, 25, 12);
  int seen = 0;
  for (int y = 0; y < framed.height(); ++y)
    for (int x = 0; x < framed.width(); ++x) {
      // With a 25-pixel border the 50 x 40 picture spans x 25 to 74 and y 25 to 64.
      if (x >= 25 && x < 75 && y >= 25 && y < 65) continue;  // the picture itself
      const uint32_t p = PixelAt(framed, x, y);
      // Faint pixels are skipped, since unpremultiplying them recovers the colour only coarsely.
      if (gfx::AlphaOf(p) < 48) continue;
      ++seen;
      EXPECT_NEAR(int(gfx::RedOf(p)), 200, 8) << x << "," << y;
    }
  EXPECT_GT(seen, 0);
}

TEST(BrushstrokesFrame, ReportsProgressAndStopsWhenCancelled) {
  std::vector<int> reported;
  BrushstrokesFrameOptions options;
  options.progress = [&](int p) { reported.push_back(p); };
  SetRandomSeed(1);
  const BrushstrokesFramed framed = AddBrushstrokesFrame(
      Photo(30, 20), SolidImage(30, 20, 0xFF101010), SmallAtlas(), 0xFF000000, 10, 8, options);
  ASSERT_FALSE(reported.empty());
  // Progress starts at 5, ends at 95 and never goes down.
  EXPECT_EQ(reported.front(), 5);
  EXPECT_EQ(reported.back(), 95);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  // The source grows alike, with a plain border and no strokes.
  ASSERT_EQ(framed.source.width(), framed.result.width());
  // (15, 15) lies inside the source, placed at offset 10, while (10, 4) lies in the top border.
  EXPECT_EQ(PixelAt(framed.source, 15, 15), 0xFF101010u);
  EXPECT_EQ(PixelAt(framed.source, 10, 4), 0xFF000000u);

  struct Cancelled {};
  int calls = 0;
  options.checkCancelled = [&] {
    // The third check throws, and the exception must leave AddBrushstrokesFrame unchanged.
    if (++calls == 3) throw Cancelled{};
  };
  EXPECT_THROW(AddBrushstrokesFrame(Photo(30, 20), Image(), SmallAtlas(), 0, 10, 8, options),
               Cancelled);
}

TEST(BrushstrokesFrame, AHugeBrushIsRefusedBeforeItsBandsAreAllocated) {
  // The pinned 8 MiB holds until the end of this test, when the destructor releases it.
  const testutil::ScopedAvailableMemory memory(8 * 1024 * 1024);
  // The framed picture is tiny; a side's band is 60 x 24000 pixels.
  EXPECT_THROW(AddBrushstrokesFrame(Photo(60, 40), SmallAtlas(), 0xFF000000, 10, 20000),
               gfx::ImageTooLarge);
}
