#include "tools/manual_brush.h"

#include "brushes/image_repository.h"
#include "effects/register_effects.h"
#include "engine/catalogue.h"
#include "engine/fake_host.h"
#include "engine/runner.h"
#include "gfx/pixel.h"
#include "gfx/surface.h"
#include "test_util.h"
#include "tools/texture_overlay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <vector>

using namespace quillora;
using gfx::AlphaOf;
using gfx::Image;
using testutil::MakeImage;
using testutil::SolidImage;

namespace {

// The alpha != 0 box by looking at every pixel.
QRect BoundsByEveryPixel(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (AlphaOf(reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x]) != 0)
        box |= QRect(x, y, 1, 1);
  return box;
}

int AlphaAt(const Image& image, int x, int y) { return int(AlphaOf(image.row(y)[x])); }

bool SamePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
      return false;
  return true;
}

// A picture whose every pixel differs from its neighbours, so a shifted copy shows.
Image Pattern(int w, int h, int seed) {
  std::vector<uint32_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.push_back(
          gfx::PackArgb(255, (x * 7 + seed) % 256, (y * 11 + seed) % 256, (x * y + seed) % 256));
  return MakeImage(w, h, px);
}

// A hard round stroke of `diameter` picture pixels from `from` to `to` (zoom 1).
Image PaintStroke(QSize size, float diameter, QPointF from, QPointF to) {
  BrushStroke stroke(size);
  stroke.SetTip(diameter, 0.0f);
  const BrushView view;
  stroke.Begin(from, view);
  stroke.LineTo(to, view);
  return stroke.Commit();
}

// A runEffect that gives back the source region itself, and checks what it was handed.
auto SourceAsEffect(QRect* seen, QSize* baseSize) {
  return [seen, baseSize](const Image& sourceRegion, const Image& baseRegion) {
    *seen = QRect(0, 0, sourceRegion.width(), sourceRegion.height());
    *baseSize = QSize(baseRegion.width(), baseRegion.height());
    return sourceRegion;
  };
}

}  // namespace

TEST(BrushStamp, HardTipEndsAtTheRadiusAndSoftTipFadesFromTheCentre) {
  const Image hard = BuildBrushStamp(40.0f, 0.0f);
  ASSERT_EQ(hard.width(), 42);
  ASSERT_EQ(hard.height(), 42);
  // Centre 21: pixel 39 (centre 39.5) lies 18.5 out, pixel 41 (41.5) beyond the rim.
  EXPECT_EQ(AlphaAt(hard, 21, 21), 255);
  EXPECT_EQ(AlphaAt(hard, 39, 21), 255);
  EXPECT_EQ(AlphaAt(hard, 2, 21), 255);
  EXPECT_EQ(AlphaAt(hard, 41, 21), 0);
  EXPECT_EQ(AlphaAt(hard, 21, 0), 0);
  EXPECT_EQ(AlphaAt(hard, 5, 5), 0);  // the square's corner, outside the disc

  const Image soft = BuildBrushStamp(40.0f, 1.0f);
  EXPECT_GE(AlphaAt(soft, 21, 21), 240);
  int previous = 256;
  for (int x = 21; x < 42; ++x) {
    const int a = AlphaAt(soft, x, 21);
    EXPECT_LT(a, previous) << "x " << x;  // falls all the way out from the centre
    previous = std::max(a, 1);
    // White, premultiplied.
    EXPECT_EQ(testutil::PremultipliedAt(soft, x, 21), a * 0x01010101u);
  }
  EXPECT_NEAR(AlphaAt(soft, 31, 21), 128, 16);  // half way out, half faded

  // Softness 0.25 keeps the inner three quarters of the radius opaque.
  const Image quarter = BuildBrushStamp(40.0f, 0.25f);
  EXPECT_EQ(AlphaAt(quarter, 34, 21), 255);
  EXPECT_LT(AlphaAt(quarter, 40, 21), 64);

  // An odd side still centres the disc: the tip is mirror-symmetric.
  const Image odd = BuildBrushStamp(41.0f, 0.7f);
  ASSERT_EQ(odd.width(), 43);
  for (int x = 0; x < 43; ++x) EXPECT_EQ(AlphaAt(odd, x, 21), AlphaAt(odd, 42 - x, 21));

  EXPECT_EQ(BuildBrushStamp(0.0f, 0.5f).width(), 2);
  EXPECT_THROW(BuildBrushStamp(1e9f, 0.5f), gfx::Error);
}

TEST(BrushStroke, AClickStampsOneTipAtThePicturePositionOfTheView) {
  const struct {
    float zoom;
    QPointF pan, screen;
    // The disc's pixels in the picture: centre (screen - pan) / zoom, diameter 20 / zoom.
    QRect tip;
  } cases[] = {
      {1.0f, {0, 0}, {100, 80}, QRect(90, 70, 20, 20)},
      {2.0f, {10, 20}, {210, 180}, QRect(95, 75, 10, 10)},
      {0.5f, {-30, 0}, {20, 30}, QRect(80, 40, 40, 40)},
      // Centred beyond the right edge, but by less than half the tip: the part inside.
      {1.0f, {0, 0}, {205, 80}, QRect(195, 70, 5, 20)},
  };
  for (const auto& c : cases) {
    BrushStroke stroke(QSize(200, 150));
    stroke.SetTip(20.0f, 0.0f);
    const BrushView view{c.zoom, c.pan};
    stroke.StampAt(QPointF(20, 20), view);  // a stroke left unfinished: Begin drops it
    stroke.Begin(c.screen, view);
    EXPECT_TRUE(stroke.HasLastStamp());
    EXPECT_TRUE(stroke.LiveBounds().contains(c.tip)) << c.zoom;
    EXPECT_EQ(BoundsByEveryPixel(stroke.Live()),
              BoundsByEveryPixel(stroke.Live()) & stroke.LiveBounds());

    const Image mask = stroke.Commit();
    const QRect bounds = MaskBounds(mask);
    EXPECT_LE(std::abs(bounds.left() - c.tip.left()), 1) << c.zoom;
    EXPECT_LE(std::abs(bounds.top() - c.tip.top()), 1) << c.zoom;
    EXPECT_LE(std::abs(bounds.right() - c.tip.right()), 1) << c.zoom;
    EXPECT_LE(std::abs(bounds.bottom() - c.tip.bottom()), 1) << c.zoom;
    // Committing empties the live layer and leaves the stroke in the mask.
    EXPECT_TRUE(BoundsByEveryPixel(stroke.Live()).isEmpty());
    EXPECT_TRUE(stroke.LiveBounds().isEmpty());
    EXPECT_TRUE(stroke.MaskBox().contains(bounds));

    // Reset empties the mask both while a frozen mask is held and when none is.
    stroke.Reset();
    EXPECT_FALSE(stroke.HasLastStamp());
    EXPECT_TRUE(MaskBounds(stroke.Commit()).isEmpty());
    stroke.Begin(c.screen, view);
    EXPECT_EQ(MaskBounds(stroke.Commit()), bounds);
    stroke.Reset();
    EXPECT_TRUE(MaskBounds(stroke.Commit()).isEmpty());
    // The frozen mask handed out earlier is not touched by what follows.
    EXPECT_EQ(MaskBounds(mask), bounds);
  }
}

TEST(BrushStroke, MovesPlaceStampsEverySpacingAlongTheSegment) {
  // Tip 50 (spacing 10 screen pixels), soft, so every extra or missing stamp changes
  // the accumulated alpha.
  const struct {
    const char* name;
    float zoom;
    std::vector<QPointF> moves;     // screen positions after Begin at (40, 50)
    std::vector<QPointF> expected;  // screen positions of the stamps after the first
  } cases[] = {
      {"short move", 1.0f, {{45, 50}, {49, 50}}, {}},
      {"four steps", 1.0f, {{80, 50}}, {{50, 50}, {60, 50}, {70, 50}, {80, 50}}},
      {"two and a half", 1.0f, {{65, 50}}, {{52.5, 50}, {65, 50}}},
      {"short moves keep the last stamp", 1.0f, {{45, 50}, {49, 50}, {51, 50}}, {{51, 50}}},
      {"a turn", 1.0f, {{60, 50}, {60, 70}}, {{50, 50}, {60, 50}, {60, 60}, {60, 70}}},
      {"diagonal", 1.0f, {{64, 82}}, {{46, 58}, {52, 66}, {58, 74}, {64, 82}}},
      {"spacing in screen pixels", 2.0f, {{70, 50}}, {{50, 50}, {60, 50}, {70, 50}}},
  };
  for (const auto& c : cases) {
    const BrushView view{c.zoom, QPointF(0, 0)};
    BrushStroke painted(QSize(120, 100)), reference(QSize(120, 100));
    painted.SetTip(50.0f, 1.0f);
    reference.SetTip(50.0f, 1.0f);
    painted.Begin(QPointF(40, 50), view);
    for (const QPointF& p : c.moves) painted.LineTo(p, view);
    reference.StampAt(QPointF(40, 50) / c.zoom, view);
    for (const QPointF& p : c.expected) reference.StampAt(p / c.zoom, view);
    EXPECT_TRUE(SamePixels(painted.Live(), reference.Live())) << c.name;
  }
}

TEST(BrushStroke, AStrokeOutsideThePictureLeavesTheMaskEmpty) {
  BrushStroke stroke(QSize(60, 40));
  stroke.SetTip(20.0f, 0.5f);
  const BrushView view;
  stroke.Begin(QPointF(-30, -30), view);
  stroke.LineTo(QPointF(-30, 100), view);
  stroke.LineTo(QPointF(100, 100), view);
  const Image mask = stroke.Commit();
  EXPECT_TRUE(MaskBounds(mask).isEmpty());
  EXPECT_TRUE(stroke.MaskBox().isEmpty());

  bool ran = false;
  BrushStrokeJob job;
  job.source = job.result = Pattern(60, 40, 1);
  job.mask = mask;
  job.runEffect = [&](const Image& s, const Image&) {
    ran = true;
    return s;
  };
  EXPECT_TRUE(ApplyBrushStroke(job).isNull());
  EXPECT_FALSE(ran);
}

TEST(MaskBounds, ExactAlphaBoxWithAndWithoutTheStrokesBox) {
  // Lone pixels placed so that the row that sets the left edge is not the first row
  // and the last row holds only the last column; one transparent pixel with colour
  // bytes does not count.
  QImage q = gfx::AllocateImage(40, 30);
  q.fill(0);
  auto set = [&](int x, int y, uint32_t p) { reinterpret_cast<uint32_t*>(q.scanLine(y))[x] = p; };
  set(20, 5, 0x01010101);
  set(3, 17, 0xFF000000);
  set(33, 11, 0x80404040);
  set(39, 26, 0x10101010);
  set(0, 29, 0x00FFFFFF);
  const Image mask = Image::FromQImage(q);
  EXPECT_EQ(MaskBounds(mask), QRect(QPoint(3, 5), QPoint(39, 26)));
  EXPECT_EQ(MaskBounds(mask, QRect(0, 0, 40, 30)), QRect(QPoint(3, 5), QPoint(39, 26)));
  EXPECT_EQ(MaskBounds(mask, QRect(10, 0, 100, 100)), QRect(QPoint(20, 5), QPoint(39, 26)));
  EXPECT_EQ(MaskBounds(mask, QRect(0, 0, 39, 30)), QRect(QPoint(3, 5), QPoint(33, 17)));
  EXPECT_TRUE(MaskBounds(SolidImage(5, 5, 0)).isEmpty());
  EXPECT_TRUE(MaskBounds(Image()).isEmpty());

  // A painted stroke, through the stroke's box and without it.
  BrushStroke stroke(QSize(90, 70));
  stroke.SetTip(13.0f, 0.8f);
  const BrushView view{1.5f, QPointF(-20, 4)};
  stroke.Begin(QPointF(3, 10), view);
  stroke.LineTo(QPointF(60, 80), view);
  stroke.LineTo(QPointF(90, 30), view);
  const Image painted = stroke.Commit();
  const QRect truth = BoundsByEveryPixel(painted.qimage());
  ASSERT_FALSE(truth.isEmpty());
  EXPECT_EQ(MaskBounds(painted), truth);
  EXPECT_EQ(MaskBounds(painted, stroke.MaskBox()), truth);
}

TEST(BrushStrokeRegion, MarginOfOnePercentAndFourPixelsClippedToThePicture) {
  const struct {
    QRect bounds;
    QSize size;
    QRect region;
  } cases[] = {
      {QRect(400, 200, 10, 10), QSize(1000, 500), QRect(386, 191, 38, 28)},
      // 2.5 + 4 = 6.5: floor and ceil take the outer whole pixels.
      {QRect(100, 100, 10, 10), QSize(250, 250), QRect(93, 93, 24, 24)},
      {QRect(50, 50, 10, 10), QSize(301, 300), QRect(42, 43, 26, 24)},
      {QRect(0, 0, 5, 5), QSize(100, 100), QRect(0, 0, 10, 10)},
      {QRect(95, 97, 5, 3), QSize(100, 100), QRect(90, 92, 10, 8)},
      // Bounds reaching outside count only within the picture.
      {QRect(-20, 90, 30, 30), QSize(100, 100), QRect(0, 85, 15, 15)},
      {QRect(100, 0, 10, 10), QSize(100, 100), QRect()},
      {QRect(), QSize(100, 100), QRect()},
      {QRect(0, 0, 1, 1), QSize(1, 1), QRect(0, 0, 1, 1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BrushStrokeRegion(c.bounds, c.size), c.region) << c.bounds.x() << "," << c.bounds.y();
}

TEST(ApplyBrushStroke, OpacityMixesInsideTheStrokeAndLeavesTheRestExactly) {
  const QSize size(80, 60);
  const Image source = Pattern(80, 60, 3);
  const Image result = Pattern(80, 60, 140);
  const Image mask = PaintStroke(size, 12.0f, QPointF(30, 30), QPointF(45, 32));
  for (const float opacity : {1.0f, 0.5f, 0.0f}) {
    QRect seen;
    QSize baseSize;
    BrushStrokeJob job{source, result, mask, opacity, SourceAsEffect(&seen, &baseSize), {}, {}};
    const Image out = ApplyBrushStroke(job);
    ASSERT_EQ(out.width(), 80);
    ASSERT_EQ(out.height(), 60);
    const QRect region = BrushStrokeRegion(MaskBounds(mask), size);
    EXPECT_EQ(seen.size(), region.size());
    EXPECT_EQ(baseSize, region.size());
    int inside = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const int m = AlphaAt(mask, x, y);
        const uint32_t o = out.row(y)[x], r = result.row(y)[x], s = source.row(y)[x];
        if (m == 0) {
          ASSERT_EQ(o, r) << x << "," << y;
        } else if (m == 255) {
          ++inside;
          for (int sh = 0; sh < 24; sh += 8) {
            const double expect = opacity * ((s >> sh) & 0xFF) + (1 - opacity) * ((r >> sh) & 0xFF);
            ASSERT_NEAR(double((o >> sh) & 0xFF), expect, 1.0) << x << "," << y << " " << opacity;
          }
        }
      }
    EXPECT_GT(inside, 100);
  }
}

TEST(ApplyBrushStroke, ResultOfAnotherSizeIsNeverCutOrDrawnOutsideItself) {
  const Image source = Pattern(80, 60, 3);
  const Image mask = PaintStroke(QSize(80, 60), 10.0f, QPointF(40, 40), QPointF(40, 40));
  // The stroke's region reaches past the smaller result's right and bottom edges.
  const Image smaller = Pattern(44, 42, 90);
  QRect seen;
  QSize baseSize;
  BrushStrokeJob job{source, smaller, mask, 1.0f, SourceAsEffect(&seen, &baseSize), {}, {}};
  const Image out = ApplyBrushStroke(job);
  ASSERT_EQ(out.width(), 44);
  ASSERT_EQ(out.height(), 42);
  EXPECT_EQ(seen.size(), baseSize);
  EXPECT_EQ(out.row(40)[40], source.row(40)[40]);
  // Entirely outside the result: nothing to do.
  job.result = Pattern(20, 20, 90);
  EXPECT_TRUE(ApplyBrushStroke(job).isNull());
}

TEST(ApplyBrushStroke, TheFinishingTextureReachesOnlyThePaintedArea) {
  const Image grey = SolidImage(70, 50, 0xFF808080);
  const Image mask = PaintStroke(QSize(70, 50), 10.0f, QPointF(20, 25), QPointF(50, 25));
  // Black and white texels about a mean of 127: full strength turns grey 128 into 0 or
  // 255 wherever the texture lands.
  const Image texture = MakeImage(2, 2, {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000});
  BrushStrokeJob job;
  job.source = job.result = grey;
  job.mask = mask;
  job.runEffect = [](const Image& s, const Image&) { return s; };
  job.finish = [&](const Image& effect) { return ApplyTexture(effect, texture, 100, 1.0f); };
  const Image out = ApplyBrushStroke(job);
  int changed = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 70; ++x) {
      if (AlphaAt(mask, x, y) == 0)
        ASSERT_EQ(out.row(y)[x], 0xFF808080u) << x << "," << y;
      else if (out.row(y)[x] != 0xFF808080u)
        ++changed;
    }
  EXPECT_GT(changed, 200);
}

namespace {

// The main window as the effect sees it during a stroke: the region of the result to
// paint over.
class BrushHost : public FakeHost {
 public:
  Image base;
  Image ManualBrushBaseImage() override { return base; }
};

}  // namespace

TEST(ApplyBrushStroke, ARealEffectThroughTheRunnerChangesOnlyTheRegion) {
  RegisterBuiltinEffects();
  BrushHost host;
  const Image photo = TForm3::Instance().DefaultImage().subset(QRect(380, 520, 150, 110));
  host.load(photo);
  host.eraseBackground = false;  // paint over the result's region
  EffectRunner runner(host);
  const EffectInfo* watercolor = FindEffect(300);
  ASSERT_NE(watercolor, nullptr);
  const auto& P = watercolor->defaults;

  const QSize size(150, 110);
  const Image mask = PaintStroke(size, 16.0f, QPointF(60, 50), QPointF(90, 60));
  BrushStrokeJob job;
  job.source = photo;
  job.result = photo;
  job.mask = mask;
  job.opacity = 0.6f;
  QSize baseDuringRun;
  job.runEffect = [&](const Image& sourceRegion, const Image& baseRegion) {
    host.base = baseRegion;
    gfx::Surface dest(sourceRegion.width(), sourceRegion.height());
    dest.drawImage(sourceRegion, 0, 0, gfx::Sampling::Nearest);
    runner.ProcessEffectOnSurface(sourceRegion, dest, 300, P[0], P[1], P[2], P[3], P[4]);
    baseDuringRun = QSize(host.base.width(), host.base.height());
    host.base = Image();
    return dest.snapshot();
  };
  const Image out = ApplyBrushStroke(job);
  QCoreApplication::processEvents();
  ASSERT_EQ(out.width(), 150);
  ASSERT_EQ(out.height(), 110);
  const QRect region = BrushStrokeRegion(MaskBounds(mask), size);
  EXPECT_EQ(baseDuringRun, region.size());
  int changedInStroke = 0;
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < 150; ++x) {
      if (!region.contains(x, y) || AlphaAt(mask, x, y) == 0)
        ASSERT_EQ(out.row(y)[x], photo.row(y)[x]) << x << "," << y;
      else if (out.row(y)[x] != photo.row(y)[x])
        ++changedInStroke;
    }
  EXPECT_GT(changedInStroke, 100);
}

TEST(BrushStroke, APictureTooLargeForMemoryIsRefused) {
  EXPECT_THROW(BrushStroke(QSize(1 << 20, 1 << 20)), gfx::Error);
  EXPECT_THROW(BrushStroke(QSize(0, 10)), gfx::Error);
}
