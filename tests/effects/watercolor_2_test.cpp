#include "effects/painting/watercolor_2.h"
#include "../engine/fake_host.h"
#include "brushes/image_repository.h"
#include "engine/effect_registry.h"
#include "engine/random.h"
#include "engine/runner.h"
#include "gfx/pixel.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace quillora;
using gfx::AlphaOf;
using gfx::BlueOf;
using gfx::GreenOf;
using gfx::RedOf;
using testutil::MakeImage;
using testutil::SolidImage;

namespace {

Image Patch(int x, int y, int w, int h) {
  return TForm3::Instance().DefaultImage().subset(QRect(x, y, w, h));
}

// A picture that is hard on the washes: flat areas with noise, sharp steps, a
// semi-transparent corner and a few pixels too transparent to paint.
Image Awkward(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  uint32_t s = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      const int noise = int((s >> 16) % 13) - 6;
      int r = x < w / 3 ? 200 : (x < 2 * w / 3 ? 60 : 120);
      int g = y < h / 2 ? 180 : 40;
      int b = (x + y) % 40 < 20 ? 90 : 230;
      r = std::clamp(r + noise, 0, 255);
      g = std::clamp(g + noise, 0, 255);
      b = std::clamp(b - noise, 0, 255);
      uint32_t a = 255;
      if (x > 3 * w / 4 && y > 3 * h / 4) a = 180;
      if ((x * 7 + y * 3) % 97 == 0) a = 60;
      px[size_t(y) * w + x] = a << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    }
  return MakeImage(w, h, px);
}

int Distance(uint32_t a, uint32_t b) {
  return std::abs(int(RedOf(a)) - int(RedOf(b))) + std::abs(int(GreenOf(a)) - int(GreenOf(b))) +
         std::abs(int(BlueOf(a)) - int(BlueOf(b)));
}

// The smoothing as written: every pixel on its own, the window clipped to the picture.
std::vector<uint32_t> ReferenceSmooth(const Image& source) {
  const int w = source.width(), h = source.height();
  std::vector<uint32_t> in(size_t(w) * h), out(in.size());
  source.readPixels(in.data(), qsizetype(w) * 4, gfx::AlphaType::Unpremultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = in[size_t(y) * w + x];
      if (AlphaOf(c) < 128) {
        out[size_t(y) * w + x] = c;
        continue;
      }
      int r = 0, g = 0, b = 0, n = 0;
      for (int yy = std::max(0, y - 2); yy <= std::min(h - 1, y + 2); ++yy)
        for (int xx = std::max(0, x - 2); xx <= std::min(w - 1, x + 2); ++xx) {
          const uint32_t p = in[size_t(yy) * w + xx];
          if (AlphaOf(p) < 128 || Distance(p, c) > 35) continue;
          r += int(RedOf(p));
          g += int(GreenOf(p));
          b += int(BlueOf(p));
          ++n;
        }
      out[size_t(y) * w + x] =
          (c & 0xFF000000u) | uint32_t(r / n) << 16 | uint32_t(g / n) << 8 | uint32_t(b / n);
    }
  return out;
}

// The washes as written: each ring labels what it reaches and keeps it in the ring
// list, the patch is grown over the labels, and the labels are cleared afterwards.
int64_t ReferenceWashes(const std::vector<uint32_t>& smooth, int w, int h,
                        const TWatercolorGrain& grain, int P2, int densityLimit, bool preview,
                        std::vector<uint32_t>& work, std::vector<uint8_t>& painted,
                        std::vector<int>* checkpoints) {
  auto eligible = [&](size_t i) { return AlphaOf(smooth[i]) >= 128; };
  std::vector<uint8_t> label(smooth.size(), 0);
  std::vector<size_t> ring;
  int64_t count = 0;
  const int64_t area = int64_t(w) * h, unit = std::max<int64_t>(1, area / 140);
  for (int64_t n = 0; n <= (int64_t(w) + h) * 100; ++n) {
    if (n % 256 == 0 && checkpoints)
      checkpoints->push_back(int(std::min<int64_t>(84, count * 85 / area)));
    int x = 0, y = 0;
    bool found = false;
    for (int t = 0; t < 501 && !found; ++t) {
      x = Random(w);
      y = Random(h);
      const size_t i = size_t(y) * w + x;
      const uint32_t c = smooth[i];
      found = eligible(i) && !painted[i] && (RedOf(c) < 250 || GreenOf(c) < 250 || BlueOf(c) < 250);
    }
    if (!found || count / unit > densityLimit) break;
    const uint32_t c = smooth[size_t(y) * w + x];
    label[size_t(y) * w + x] = 1;
    ring.push_back(size_t(y) * w + x);
    int last = 0;
    for (int r = 1; r <= std::max({x, w - 1 - x, y, h - 1 - y}); ++r) {
      const int t = std::max(P2 >> 3, P2 - r) + 1 + int((P2 + 1) * n / (preview ? 32 : 512));
      int sum = 0;
      auto side = [&](int fx, int fy, int dx, int dy) {
        int run = 0, longest = 0;
        for (int k = 0; k <= 2 * r; ++k) {
          const int px = fx + k * dx, py = fy + k * dy;
          if (px < 0 || py < 0 || px >= w || py >= h) continue;
          const size_t i = size_t(py) * w + px;
          if (!eligible(i)) {
            run = 0;
          } else if (!painted[i]) {
            if (Distance(smooth[i], c) < t) {
              if (label[i] == 0) {
                label[i] = 1;
                ring.push_back(i);
              }
              longest = std::max(longest, ++run);
            } else {
              run = 0;
            }
          }
        }
        sum += longest;
      };
      if (y - r >= 0) side(x - r, y - r, 1, 0);
      if (y + r < h) side(x - r, y + r, 1, 0);
      if (x - r >= 0) side(x - r, y - r, 0, 1);
      if (x + r < w) side(x + r, y - r, 0, 1);
      last = r;
      if (sum < (r < 20 ? 4 : 11)) break;
    }
    if (last > 7) {
      std::vector<std::pair<int, int>> patch{{x, y}};
      label[size_t(y) * w + x] = 2;
      for (size_t q = 0; q < patch.size(); ++q) {
        const auto [px, py] = patch[q];
        const int nx[4] = {px - 1, px + 1, px, px}, ny[4] = {py, py, py - 1, py + 1};
        for (int k = 0; k < 4; ++k)
          if (nx[k] >= 0 && ny[k] >= 0 && nx[k] < w && ny[k] < h &&
              label[size_t(ny[k]) * w + nx[k]] == 1) {
            label[size_t(ny[k]) * w + nx[k]] = 2;
            patch.push_back({nx[k], ny[k]});
          }
      }
      if (patch.size() > 3) {
        int64_t sr = 0, sg = 0, sb = 0;
        int minX = w, maxX = -1, minY = h, maxY = -1;
        for (const auto& [px, py] : patch) {
          const uint32_t p = smooth[size_t(py) * w + px];
          sr += RedOf(p);
          sg += GreenOf(p);
          sb += BlueOf(p);
          minX = std::min(minX, px);
          maxX = std::max(maxX, px);
          minY = std::min(minY, py);
          maxY = std::max(maxY, py);
        }
        const int64_t size = int64_t(patch.size());
        const int j = Random(24) - 8;
        const int mr = std::clamp(int(sr / size) + j, 0, 254);
        const int mg = std::clamp(int(sg / size) + j, 0, 254);
        const int mb = std::clamp(int(sb / size) + j, 0, 254);
        auto paint = [&](int px, int py) {
          const size_t i = size_t(py) * w + px;
          const int g = grain.at(x + mr + px, y + mr + py);
          work[i] = (smooth[i] & 0xFF000000u) | uint32_t(std::clamp(mr + g, 0, 254)) << 16 |
                    uint32_t(std::clamp(mg + g, 0, 254)) << 8 |
                    uint32_t(std::clamp(mb + g, 0, 254));
          painted[i] = 1;
          ++count;
        };
        for (const auto& [px, py] : patch) paint(px, py);
        for (int py = minY + 2; py <= maxY - 2; ++py)
          for (int px = minX + 2; px <= maxX - 2; ++px) {
            const size_t i = size_t(py) * w + px;
            if (!eligible(i) || painted[i]) continue;
            int twos = 0;
            for (int dy = -2; dy <= 2; ++dy)
              for (int dx = -2; dx <= 2; ++dx) twos += label[size_t(py + dy) * w + px + dx] == 2;
            if (twos > 7) paint(px, py);
          }
      }
    }
    for (const size_t i : ring) label[i] = 0;
    ring.clear();
  }
  return count;
}

Image Render(const Image& source, int P1, int P2, int P3, int P4, int P5, bool preview = false,
             uint32_t seed = 301) {
  SetRandomSeed(seed);
  Surface dest(source.width(), source.height());
  RegionGrowing(source, dest, P1, P2, P3, P4, P5, preview);
  return dest.snapshot();
}

// The grain offset (a, b) of the built-in paper.
const TWatercolorGrain& Paper() {
  static const TWatercolorGrain grain =
      LoadWatercolorGrain(TForm3::Instance().Picture(QStringLiteral("VCLwatercolortexture")));
  return grain;
}

class ManualBrushHost : public FakeHost {
 public:
  Image base;
  Image ManualBrushBaseImage() override { return base; }
};

Image RenderThroughRunner(FakeHost& host, int P1, int P2, int P3, int P4, int P5) {
  RegisterEffect(301, &RegionGrowing);
  EffectRunner runner(host);
  SetRandomSeed(301);
  runner.ProcessEffect(301, P1, P2, P3, P4, P5, false);
  EXPECT_TRUE(testutil::WaitFor([&] { return runner.ActiveWorkers() == 0; }, 60000));
  QCoreApplication::processEvents();
  return host.result;
}

}  // namespace

TEST(Watercolor2, SlidersMapToTheirQuantities) {
  struct Case {
    int P1, P2, P3, P4, P5;
    int density, brightness;
    bool edges;
    int cap, saturation;
  };
  const Case cases[] = {
      // Defaults: 1.4 x 90 = 126; 2.55 x 60 = 153; 65 x 20 / 50 = 26; factor 1.1.
      {90, 20, 60, 20, 55, 126, 153, true, 26, 110},
      // 2.55 x 50 is just below 127.5 in double precision: 127, the neutral middle.
      // 2.55 x 10 = 25.5 rounds to the even 26; P4 = 0 switches the darkening off.
      {0, 0, 50, 0, 50, 0, 127, false, 0, 100},
      {1, 5, 10, 1, 0, 1, 26, true, 1, 0},       // 1.4 rounds to 1, 1.3 to 1
      {5, 5, 49, 2, 100, 7, 125, true, 3, 200},  // 7; 124.95; 2.6
      {100, 100, 100, 100, 100, 140, 255, true, 130, 200},
      // Values from scripts are held to the sliders' range.
      {-4, 400, -1, 101, 250, 0, 0, true, 130, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.P1 << "," << c.P2 << "," << c.P3 << "," << c.P4 << "," << c.P5);
    const TWatercolor2Settings s = Watercolor2Settings(c.P1, c.P2, c.P3, c.P4, c.P5);
    EXPECT_EQ(s.DensityLimit, c.density);
    EXPECT_EQ(s.Brightness, c.brightness);
    EXPECT_EQ(s.EdgeDarkening, c.edges);
    EXPECT_EQ(s.EdgeCap, c.cap);
    EXPECT_EQ(s.SaturationPercent, c.saturation);
    EXPECT_EQ(s.Threshold, std::clamp(c.P2, 0, 100));
  }
  // Strict near the seed, looser far out and with every iteration; previews loosen
  // 16 times faster.
  EXPECT_EQ(Watercolor2Tolerance(20, 1, 0, false), 20);
  EXPECT_EQ(Watercolor2Tolerance(20, 18, 0, false), 3);
  EXPECT_EQ(Watercolor2Tolerance(20, 40, 0, false), 3);  // P2 shr 3 + 1
  EXPECT_EQ(Watercolor2Tolerance(20, 40, 511, false), 3 + 20);
  EXPECT_EQ(Watercolor2Tolerance(20, 40, 512, false), 3 + 21);
  EXPECT_EQ(Watercolor2Tolerance(20, 40, 32, true), 3 + 21);
  EXPECT_EQ(Watercolor2Tolerance(0, 1, 0, false), 1);
}

TEST(Watercolor2, GrainComesFromTheRedChannelOfThePaper) {
  // A 3 x 2 paper: its six red values, mean 290 div 6 = 48; every other entry of the
  // table is 128.
  const Image paper = MakeImage(
      3, 2, {0xFF0A0000u, 0xFF140000u, 0xFF1E00FFu, 0xFF28FF00u, 0xFF320000u, 0xFF8C0000u});
  const TWatercolorGrain g = LoadWatercolorGrain(paper);
  ASSERT_TRUE(g.ready);
  EXPECT_EQ(g.GM, 48);
  EXPECT_EQ(g.at(0, 0), 11);   // (48 - 10) x 75 div 255
  EXPECT_EQ(g.at(1, 0), 8);    // the table is indexed [x * 768 + y]: (1, 0) is 20
  EXPECT_EQ(g.at(2, 1), -27);  // (48 - 140) x 75 / 255 = -27.06, truncated toward zero
  EXPECT_EQ(g.at(5, 5), -23);  // -23.5
  // The table repeats every 1023 columns and 767 rows, not 1024 and 768.
  EXPECT_EQ(g.at(1023 + 2, 767 + 1), g.at(2, 1));
  EXPECT_EQ(g.at(1023, 0), g.at(0, 0));
  // A paper one pixel wide gives the mean 128; no paper gives no grain at all.
  EXPECT_EQ(LoadWatercolorGrain(SolidImage(1, 9, 0xFF000000u)).GM, 128);
  const TWatercolorGrain none = LoadWatercolorGrain(Image());
  EXPECT_FALSE(none.ready);
  EXPECT_EQ(none.at(7, 7), 0);
  // The built-in paper is light, so the grain mostly darkens.
  EXPECT_TRUE(Paper().ready);
  EXPECT_GT(Paper().GM, 180);
}

TEST(Watercolor2, SmoothingMatchesTheDirectWindowSums) {
  for (const Image& source :
       {Awkward(53, 37), Patch(400, 500, 41, 29), Awkward(5, 4), Awkward(17, 1)}) {
    SCOPED_TRACE(testing::Message() << source.width() << "x" << source.height());
    EXPECT_EQ(SmoothForWashes(source), ReferenceSmooth(source));
  }
}

TEST(Watercolor2, SideRunsMatchThePixelByPixelCount) {
  // Lines of every mix: long stretches of paint (whole blocks passed over unread),
  // matches, mismatches and ineligible pixels; every start and length around the
  // 16-pixel blocks; tolerances up to and beyond the largest distance.
  uint32_t s = 99;
  auto next = [&s](uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  };
  const uint32_t seed = 0xFF808080u;
  for (int trial = 0; trial < 400; ++trial) {
    // A line of stretches 1 to 40 pixels long, each of one kind: close to the seed
    // colour, far from it, painted, too transparent, or a mix of all.
    std::vector<uint32_t> colours;
    std::vector<uint8_t> painted;
    const int n = 40 + int(next(200));
    while (int(colours.size()) < n) {
      const uint32_t kind = next(5), length = 1 + next(40);
      for (uint32_t k = 0; k < length && int(colours.size()) < n; ++k) {
        const uint32_t pick = kind == 4 ? next(4) : kind;
        const int spread = pick == 0 ? 16 : 250;
        const int d = int(next(uint32_t(spread))) - spread / 2;
        const uint32_t c = uint32_t(std::clamp(128 + d, 0, 255)) * 0x010101u;
        colours.push_back((pick == 3 ? 0x40000000u : 0xFF000000u) | c);
        painted.push_back(pick == 2);
      }
    }
    for (const int tolerance : {1, 30, 90, 200, 400, 800}) {
      const int first = int(next(uint32_t(n / 2))), length = int(next(uint32_t(n - first))) + 1;
      int run = 0, longest = 0;
      for (int k = first; k < first + length; ++k) {
        const uint32_t c = colours[size_t(k)];
        if (AlphaOf(c) < 128)
          run = 0;
        else if (!painted[size_t(k)])
          run = Distance(c, seed) < tolerance ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      ASSERT_EQ(LongestWashRun(colours, painted, first, length, seed, tolerance), longest)
          << "trial " << trial << " first " << first << " length " << length << " tolerance "
          << tolerance;
    }
  }
}

TEST(Watercolor2, WashesMatchTheRingsAsWritten) {
  // The fast scan (read-only rings, the patch decided while it is grown, bit masks,
  // skipped blocks of paint) against the literal rings, labels and ring list.
  struct Case {
    Image source;
    int P2, density;
    bool preview;
  };
  std::vector<uint32_t> blobs(size_t(96) * 80, 0xFFFFFFFFu);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x)
      if ((x - 30) * (x - 30) + (y - 40) * (y - 40) < 400 || (x > 60 && y > 10 && y < 30))
        blobs[size_t(y) * 96 + x] = 0xFF4070A0u + uint32_t((x * y) % 7);
  const Case cases[] = {
      {Patch(300, 450, 240, 200), 20, 126, false}, {Patch(300, 450, 240, 200), 20, 126, true},
      {Patch(100, 200, 170, 230), 0, 140, false},  {Patch(500, 200, 170, 230), 100, 60, false},
      {Awkward(197, 161), 20, 126, false},         {Awkward(197, 161), 5, 0, true},
      {MakeImage(96, 80, blobs), 20, 140, false},  {Awkward(12, 40), 30, 126, false},
  };
  const TWatercolorGrain& grain = Paper();
  for (const Case& c : cases) {
    const int w = c.source.width(), h = c.source.height();
    SCOPED_TRACE(testing::Message() << w << "x" << h << " P2=" << c.P2 << " limit=" << c.density
                                    << (c.preview ? " preview" : ""));
    const std::vector<uint32_t> smooth = SmoothForWashes(c.source);
    std::vector<uint32_t> workA(smooth.size(), 0xFFFFFFFFu), workB = workA;
    std::vector<uint8_t> paintedA(smooth.size(), 0), paintedB = paintedA;
    std::vector<int> checkA, checkB;
    SetRandomSeed(7);
    const int64_t a = PaintWashes(smooth, w, h, grain, c.P2, c.density, c.preview, workA, paintedA,
                                  [&](int p) { checkA.push_back(p); });
    const uint32_t stateA = RandomSeed();
    SetRandomSeed(7);
    const int64_t b =
        ReferenceWashes(smooth, w, h, grain, c.P2, c.density, c.preview, workB, paintedB, &checkB);
    EXPECT_EQ(a, b);
    EXPECT_EQ(stateA, RandomSeed());  // the same draws in the same order
    EXPECT_EQ(workA, workB);
    EXPECT_EQ(paintedA, paintedB);
    EXPECT_EQ(checkA, checkB);
    if (w > 50) {
      EXPECT_GT(a, 0);
    }
  }
}

TEST(Watercolor2, DensityDecidesHowMuchTheWashesCover) {
  // 100 x 100: w h div 140 = 71. With P1 = 0 the washes stop as soon as 71 pixels are
  // painted; with 100 they go on to nearly all of the picture.
  const Image source = Patch(350, 600, 100, 100);
  const std::vector<uint32_t> smooth = SmoothForWashes(source);
  auto cover = [&](int P1) {
    std::vector<uint32_t> work(smooth.size(), 0xFFFFFFFFu);
    std::vector<uint8_t> painted(smooth.size(), 0);
    SetRandomSeed(1);
    return PaintWashes(smooth, 100, 100, Paper(), 20,
                       Watercolor2Settings(P1, 20, 50, 0, 50).DensityLimit, false, work, painted,
                       [](int) {});
  };
  const int64_t least = cover(0), most = cover(100);
  EXPECT_GE(least, 71);
  EXPECT_LT(least, 5000);
  EXPECT_GT(most, 9000);
}

TEST(Watercolor2, WhitePaperIsLeftToTheGrain) {
  // No pixel seeds; the bare paper gets the smoothed white, held at 254, plus grain.
  // Brightness 50 is neutral (B = 127); no edges, no change of saturation.
  const Image out = Render(SolidImage(40, 30, 0xFFFFFFFFu), 90, 20, 50, 0, 50);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t p = out.row(y)[x];
      const uint32_t expected = uint32_t(std::clamp(255 + Paper().at(x, y), 0, 254));
      ASSERT_EQ(p, 0xFF000000u | expected * 0x010101u) << x << "," << y;
    }
  // Without the paper picture there is no grain.
  TForm3::Instance().SetPicture(QStringLiteral("VCLwatercolortexture"), Image());
  const Image flat = Render(SolidImage(40, 30, 0xFFFFFFFFu), 90, 20, 50, 0, 50);
  TForm3::Instance().RestoreBuiltinPicture(QStringLiteral("VCLwatercolortexture"));
  EXPECT_EQ(testutil::MaxChannelDifference(flat, SolidImage(40, 30, 0xFFFEFEFEu)), 0);
}

TEST(Watercolor2, BrightnessSaturationAndEdgesFinishTheWashes) {
  const Image source = Patch(420, 560, 80, 60);
  const Image plain = Render(source, 90, 20, 50, 0, 50);  // B = 127: unchanged
  const Image darker = Render(source, 90, 20, 0, 0, 50);  // B = 0: -127
  const Image grey = Render(source, 90, 20, 50, 0, 0);
  const Image edged = Render(source, 90, 20, 50, 100, 50);
  int edgePixels = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const uint32_t p = plain.row(y)[x], d = darker.row(y)[x], g = grey.row(y)[x];
      for (int shift = 0; shift < 24; shift += 8) {
        const int c = int((p >> shift) & 0xFF);
        ASSERT_EQ(int((d >> shift) & 0xFF), std::max(0, c - 127)) << x << "," << y;
      }
      ASSERT_TRUE(RedOf(g) == GreenOf(g) && GreenOf(g) == BlueOf(g)) << x << "," << y;
      const uint32_t e = edged.row(y)[x];
      ASSERT_LE(RedOf(e), RedOf(p));
      ASSERT_LE(GreenOf(e), GreenOf(p));
      if (RedOf(e) < RedOf(p)) {
        ++edgePixels;
        // Edges are darkened by one amount on every channel (floored at black).
        int amount = 0;
        for (int shift = 0; shift < 24; shift += 8)
          amount = std::max(amount, int((p >> shift) & 0xFF) - int((e >> shift) & 0xFF));
        for (int shift = 0; shift < 24; shift += 8)
          ASSERT_EQ(int((p >> shift) & 0xFF) - int((e >> shift) & 0xFF),
                    std::min(int((p >> shift) & 0xFF), amount));
        ASSERT_LE(RedOf(p) - RedOf(e), 130u);
        ASSERT_TRUE(x > 0 && y > 0 && x < 79 && y < 59);
      }
    }
  EXPECT_GT(edgePixels, 80);
  EXPECT_LT(edgePixels, 80 * 60 / 2);
}

TEST(Watercolor2, TransparentPhotosGiveValidPremultipliedWashes) {
  // A semi-transparent photo: the washes carry the photo's alpha, and every pixel the
  // effect hands over is a valid premultiplied pixel (colour never above alpha), also
  // after the brightness lift. Pixels too transparent to paint stay empty.
  std::vector<uint32_t> px(size_t(60) * 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      px[size_t(y) * 60 + x] = (x < 6 ? 0x50000000u : 0xC8000000u) |
                               ((x < 30 ? 0x00C04020u : 0x002060D0u) + uint32_t((x * 3 + y) % 5));
  const Image out = Render(MakeImage(60, 40, px), 90, 20, 100, 20, 55);
  int painted = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const uint32_t p = out.row(y)[x];
      if (x < 6) {
        ASSERT_EQ(p, 0u) << x << "," << y;
        continue;
      }
      ASSERT_EQ(AlphaOf(p), 0xC8u) << x << "," << y;
      ASSERT_LE(RedOf(p), AlphaOf(p));
      ASSERT_LE(GreenOf(p), AlphaOf(p));
      ASSERT_LE(BlueOf(p), AlphaOf(p));
      painted += RedOf(gfx::Unpremultiply(p)) > 150 || BlueOf(gfx::Unpremultiply(p)) > 150;
    }
  EXPECT_GT(painted, 54 * 40 * 9 / 10);
}

TEST(Watercolor2, EraseBackgroundOffPaintsOverTheCurrentResult) {
  // White paper never seeds, so only the dark square is washed; the rest of the
  // current result stays exactly as it was.
  std::vector<uint32_t> px(size_t(64) * 64, 0xFFFFFFFFu);
  for (int y = 16; y < 48; ++y)
    for (int x = 16; x < 48; ++x) px[size_t(y) * 64 + x] = 0xFF304060u + uint32_t((x + y) % 3);
  const Image source = MakeImage(64, 64, px);
  const Image canvas = SolidImage(64, 64, 0xFFC02020u);
  auto check = [&](const Image& out) {
    ASSERT_EQ(out.width(), 64);
    int washed = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t p = out.row(y)[x];
        if (x < 14 || x > 49 || y < 14 || y > 49) {
          ASSERT_EQ(p, 0xFFC02020u) << x << "," << y;
        } else if (x >= 18 && x < 46 && y >= 18 && y < 46) {
          washed += BlueOf(p) > RedOf(p);
        }
      }
    EXPECT_GT(washed, 28 * 28 * 8 / 10);
  };
  {
    FakeHost host;
    host.source = source;
    host.result = canvas;
    host.eraseBackground = false;
    check(RenderThroughRunner(host, 90, 20, 60, 20, 55));
    EXPECT_EQ(host.progress.back(), 101);
  }
  {
    // The manual brush's base image is the canvas, not the result.
    ManualBrushHost host;
    host.source = source;
    host.result = SolidImage(64, 64, 0xFF00FF00u);
    host.base = canvas;
    host.eraseBackground = false;
    check(RenderThroughRunner(host, 90, 20, 60, 20, 55));
  }
  {
    // With the switch on the paper is white again: no trace of the old result.
    FakeHost host;
    host.source = source;
    host.result = canvas;
    const Image out = RenderThroughRunner(host, 90, 20, 60, 20, 55);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_NE(out.row(y)[x], 0xFFC02020u);
  }
}

TEST(Watercolor2, OneSeedGivesOnePicture) {
  const Image source = Patch(420, 560, 96, 72);
  const Image a = Render(source, 90, 20, 60, 20, 55);
  const Image b = Render(source, 90, 20, 60, 20, 55);
  EXPECT_EQ(testutil::MaxChannelDifference(a, b), 0);
  // Tiny pictures are left empty.
  EXPECT_EQ(testutil::MaxChannelDifference(
                Render(SolidImage(3, 40, 0xFF102030u), 90, 20, 60, 20, 55), SolidImage(3, 40, 0)),
            0);
  testutil::ExpectMatchesGolden(a, QStringLiteral("watercolor_2"));
}
