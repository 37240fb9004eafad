#include "tools/brushstrokes_frame.h"

#include "brushes/brush_library.h"
#include "engine/numeric.h"
#include "engine/random.h"
#include "gfx/admission.h"
#include "gfx/filters.h"
#include "gfx/pixel.h"
#include "gfx/surface.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillora {

namespace {

constexpr int kTiles = 38;
// Keeps the band thickness and the strip arithmetic within 32 bits.
constexpr int kMaxBrushSize = 1 << 20;
constexpr int kTilesPerRow = 5;
// Candidates are compared on every tenth row and column: enough to judge a stroke of
// brush size and far cheaper than every pixel.
constexpr int kGrid = 10;

// A brush tile as the strokes sample it: its alpha at full size and halved down to one
// texel, each level with a one-texel transparent rim so sampling needs no bounds tests,
// and the principal angle of its coverage.
struct Tile {
  std::vector<std::vector<uint8_t>> levels;  // (size + 2) squared, rim included
  std::vector<int> sizes;
  float angle = 0.0f;
};

std::vector<uint8_t> WithRim(const std::vector<uint8_t>& texels, int n) {
  std::vector<uint8_t> out(size_t(n + 2) * size_t(n + 2), 0);
  for (int y = 0; y < n; ++y)
    std::copy_n(&texels[size_t(y) * size_t(n)], n, &out[size_t(y + 1) * size_t(n + 2) + 1]);
  return out;
}

// White brush marks whose alpha is 2.5 x (1 - luminance) of the dark-on-light atlas,
// so the darkest part of a mark is fully opaque and light paper is transparent.
std::vector<Tile> MakeTiles(const gfx::Image& atlas) {
  const int cell = atlas.width() == 2000 ? 250 : atlas.width() / kTilesPerRow;
  if (cell < 1) throw gfx::Error("The brush atlas is too small for a brushstrokes frame");
  const gfx::ColorMatrixValues matrix = {0,        0,        0,       0, 1,  //
                                         0,        0,        0,       0, 1,  //
                                         0,        0,        0,       0, 1,  //
                                         -0.7475f, -1.4675f, -0.285f, 0, 2.5f};
  std::vector<Tile> tiles(kTiles);
  for (int k = 0; k < kTiles; ++k) {
    gfx::Surface surface(cell, cell);
    const gfx::Image part =
        atlas.subset(QRect((k % kTilesPerRow) * cell, (k / kTilesPerRow) * cell, cell, cell));
    // Beyond the atlas the tile stays transparent.
    if (!part.isEmpty())
      surface.drawImage(gfx::ColorMatrix(part, matrix), 0, 0, gfx::Sampling::Nearest);
    const gfx::Image image = surface.snapshot();
    Tile& tile = tiles[size_t(k)];
    tile.angle = ComputeBrushAngle(image);
    std::vector<uint8_t> alpha(size_t(cell) * size_t(cell));
    for (int y = 0; y < cell; ++y)
      for (int x = 0; x < cell; ++x)
        alpha[size_t(y) * size_t(cell) + size_t(x)] = uint8_t(gfx::AlphaOf(image.row(y)[x]));
    tile.levels.push_back(WithRim(alpha, cell));
    tile.sizes.push_back(cell);
    while (tile.sizes.back() > 1) {
      const int n = tile.sizes.back(), h = n / 2;
      const std::vector<uint8_t>& src = alpha;
      std::vector<uint8_t> half(size_t(h) * size_t(h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < h; ++x) {
          const size_t i = size_t(2 * y) * size_t(n) + size_t(2 * x);
          half[size_t(y) * size_t(h) + size_t(x)] =
              uint8_t((src[i] + src[i + 1] + src[i + size_t(n)] + src[i + size_t(n) + 1] + 2) / 4);
        }
      alpha = std::move(half);
      tile.levels.push_back(WithRim(alpha, h));
      tile.sizes.push_back(h);
    }
  }
  return tiles;
}

// A strip of pixels, premultiplied words row by row.
struct Strip {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t& at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

int64_t PixelError(uint32_t a, uint32_t b) {
  const int dr = int(gfx::RedOf(a)) - int(gfx::RedOf(b));
  const int dg = int(gfx::GreenOf(a)) - int(gfx::GreenOf(b));
  const int db = int(gfx::BlueOf(a)) - int(gfx::BlueOf(b));
  return int64_t(dr * dr + dg * dg + db * db);
}

// Squared colour differences on the grid points inside [x0, x1) x [y0, y1).
int64_t GridError(const Strip& target, const Strip& strip, int x0, int y0, int x1, int y1) {
  int64_t sum = 0;
  const int gx0 = (x0 + kGrid - 1) / kGrid * kGrid, gy0 = (y0 + kGrid - 1) / kGrid * kGrid;
  for (int y = gy0; y < y1; y += kGrid)
    for (int x = gx0; x < x1; x += kGrid) sum += PixelError(target.at(x, y), strip.at(x, y));
  return sum;
}

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

struct Stroke {
  double x = 0, y = 0;  // centre on the strip
  double angle = 0;     // radians, clockwise on screen
  double size = 0;      // side of the square the tile is drawn into
  uint32_t argb = 0;    // unpremultiplied colour
  const Tile* tile = nullptr;
};

// The pixels a stroke can touch, within the strip.
Box Footprint(const Stroke& s, const Strip& strip) {
  const double reach =
      s.size / 2 * (std::abs(std::cos(s.angle)) + std::abs(std::sin(s.angle))) + 1.0;
  Box b;
  b.x0 = std::max(0, int(std::floor(s.x - reach)));
  b.y0 = std::max(0, int(std::floor(s.y - reach)));
  b.x1 = std::min(strip.width, int(std::ceil(s.x + reach)) + 1);
  b.y1 = std::min(strip.height, int(std::ceil(s.y + reach)) + 1);
  return b;
}

// Paints the stroke over the box of `strip`: the tile turned and scaled about the
// stroke's centre, sampled bilinearly from the mipmap level nearest its scale, its
// alpha painting the colour over what is there. A pixel's value depends only on its
// own position, never on the box, so painting the strip or a copy of it over the same
// box gives the same pixels.
void Paint(Strip& strip, const Box& box, const Stroke& s) {
  const Tile& tile = *s.tile;
  const int cell = tile.sizes.front();
  const int level =
      std::clamp(int(std::lround(std::log2(double(cell) / s.size))), 0, int(tile.sizes.size()) - 1);
  const int n = tile.sizes[size_t(level)];
  const int pitch = n + 2;
  const uint8_t* tex = tile.levels[size_t(level)].data() + pitch + 1;  // texel (0, 0)
  const double k = double(n) / s.size;                                 // texels per strip pixel
  // Texel coordinates of pixel centre (x, y): u = ux x + uy y + u0, v likewise.
  const double c = std::cos(s.angle), si = std::sin(s.angle);
  const double ux = c * k, uy = si * k, vx = -si * k, vy = c * k;
  const double u0 = (0.5 - s.x) * ux + (0.5 - s.y) * uy + s.size / 2 * k - 0.5;
  const double v0 = (0.5 - s.x) * vx + (0.5 - s.y) * vy + s.size / 2 * k - 0.5;
  const uint32_t ca = gfx::AlphaOf(s.argb), cr = gfx::RedOf(s.argb), cg = gfx::GreenOf(s.argb),
                 cb = gfx::BlueOf(s.argb);
  // The pixels of a row whose sample lies in (-1, n) on one axis: w(x) = a + slope x.
  auto narrow = [](double a, double slope, double hi, int& x0, int& x1) {
    if (slope == 0.0) {
      if (!(a > -1.0 && a < hi)) x1 = x0;
      return;
    }
    double lo = (-1.0 - a) / slope, up = (hi - a) / slope;
    if (slope < 0) std::swap(lo, up);
    x0 = std::max(x0, int(std::floor(lo)));
    x1 = std::min(x1, int(std::ceil(up)) + 1);
  };
  // The samples step in 16.16 fixed point, from each pixel's own position: u(x) is
  // ur + x ux exactly, whichever box is painted.
  auto fixed = [](double v) { return int64_t(std::llround(v * 65536.0)); };
  const int64_t UX = fixed(ux), VX = fixed(vx), limit = int64_t(n) << 16;
  for (int y = box.y0; y < box.y1; ++y) {
    const double ur = u0 + y * uy, vr = v0 + y * vy;
    int xa = box.x0, xb = box.x1;
    narrow(ur, ux, n, xa, xb);
    narrow(vr, vx, n, xa, xb);
    const int64_t UR = fixed(ur), VR = fixed(vr);
    uint32_t* row = &strip.at(0, y);
    for (int x = xa; x < xb; ++x) {
      const int64_t u = UR + x * UX, v = VR + x * VX;
      if (u <= -65536 || v <= -65536 || u >= limit || v >= limit) continue;
      const uint8_t* t = tex + ptrdiff_t(v >> 16) * pitch + ptrdiff_t(u >> 16);
      if ((t[0] | t[1] | t[pitch] | t[pitch + 1]) == 0) continue;
      const uint32_t wu = uint32_t(u >> 8) & 0xFF, wv = uint32_t(v >> 8) & 0xFF;
      const uint32_t top = t[0] * (256 - wu) + t[1] * wu;
      const uint32_t bottom = t[pitch] * (256 - wu) + t[pitch + 1] * wu;
      const uint64_t coverage = uint64_t(top * (256 - wv) + bottom * wv);  // 0 .. 255 << 16
      const uint32_t a = uint32_t((coverage * ca + 255 * 32768) / (255 * 65536));
      if (a == 0) continue;
      uint32_t& d = row[x];
      const uint32_t keep = 255 - a;
      d = gfx::PackArgb(a + gfx::Div255(gfx::AlphaOf(d) * keep),
                        gfx::Div255(cr * a) + gfx::Div255(gfx::RedOf(d) * keep),
                        gfx::Div255(cg * a) + gfx::Div255(gfx::GreenOf(d) * keep),
                        gfx::Div255(cb * a) + gfx::Div255(gfx::BlueOf(d) * keep));
    }
  }
}

struct Side {
  int x0 = 0, y0 = 0;  // origin in output coordinates
  int width = 0, height = 0;
  double baseAngle = 0;
  bool vertical = false;    // the fade runs along x
  bool outerIsFar = false;  // the outer side is at the strip's far end (bottom, right)
};

struct SearchContext {
  const gfx::Image* image = nullptr;
  const std::vector<Tile>* tiles = nullptr;
  uint32_t colour = 0;  // unpremultiplied
  int border = 0;
  int brushSize = 0;
  int attempts = 0;
  bool direct = false;
  std::function<void(int m)> every50;
};

// The strokes of one side: each attempt stamps a random tile in a colour picked from
// the picture under it; every odd attempt is kept, every even one only when it brings
// the strip closer to what lies beneath it than the best so far.
Strip PaintSide(const SearchContext& ctx, const Side& side) {
  const gfx::Image& image = *ctx.image;
  const int W = image.width(), H = image.height();
  // The band is as long as the picture and as thick as the brush allows: a huge brush
  // makes huge strips, which must fit like any picture (target, current and a copy).
  gfx::AdmitPictureSize(side.width, side.height, 3.0 * 4.0 * double(side.width) * side.height);
  Strip target{side.width, side.height, {}};
  {
    gfx::Surface s(side.width, side.height);
    s.clear(ctx.colour);
    s.drawImage(image, ctx.border - side.x0, ctx.border - side.y0, gfx::Sampling::Nearest);
    target.px.resize(size_t(side.width) * size_t(side.height));
    for (int y = 0; y < side.height; ++y)
      std::copy_n(s.row(y), side.width, target.px.begin() + ptrdiff_t(y) * side.width);
  }
  Strip current{side.width, side.height,
                std::vector<uint32_t>(size_t(side.width) * size_t(side.height), 0u)};
  int64_t best = GridError(target, current, 0, 0, side.width, side.height);
  int64_t now = best;  // the current strip's error (odd attempts change it freely)
  Strip candidate, saved;

  for (int m = 0; m < ctx.attempts; ++m) {
    if (m % 50 == 0 && ctx.every50) ctx.every50(m);
    Stroke s;
    s.x = RandomFloat() * side.width;
    s.y = RandomFloat() * side.height;
    const int ix = RoundEven(side.x0 - ctx.border + s.x);
    const int iy = RoundEven(side.y0 - ctx.border + s.y);
    // The picture's own colour under the stroke, as a colour (not premultiplied).
    s.argb =
        ix >= 0 && iy >= 0 && ix < W && iy < H ? gfx::Unpremultiply(image.row(iy)[ix]) : ctx.colour;
    s.tile = &(*ctx.tiles)[size_t(Random(kTiles))];
    s.angle = side.baseAngle + (RandomFloat() * std::numbers::pi / 6 - std::numbers::pi / 12) -
              s.tile->angle;
    s.size = ctx.brushSize * (0.85 + 0.15 * RandomFloat());
    const Box box = Footprint(s, current);
    const bool always = (m & 1) != 0;

    if (ctx.direct) {
      candidate = current;
      if (!box.empty()) Paint(candidate, box, s);
      const int64_t error = GridError(target, candidate, 0, 0, side.width, side.height);
      if (always || error < best) {
        std::swap(current, candidate);
        if (!always) best = error;
      }
      continue;
    }

    // Only the stroke's footprint changes: compare and keep or undo just that.
    if (box.empty()) {
      if (!always && now < best) best = now;
      continue;
    }
    const int bw = box.x1 - box.x0;
    saved.width = bw;
    saved.height = box.y1 - box.y0;
    saved.px.resize(size_t(bw) * size_t(saved.height));
    for (int y = box.y0; y < box.y1; ++y)
      std::copy_n(&current.at(box.x0, y), bw, &saved.at(0, y - box.y0));
    const int64_t before = GridError(target, current, box.x0, box.y0, box.x1, box.y1);
    Paint(current, box, s);
    const int64_t error = now - before + GridError(target, current, box.x0, box.y0, box.x1, box.y1);
    if (always || error < best) {
      now = error;
      if (!always) best = error;
    } else {
      for (int y = box.y0; y < box.y1; ++y)
        std::copy_n(&saved.at(0, y - box.y0), bw, &current.at(box.x0, y));
    }
  }
  return current;
}

// Lays the strip onto the border layer, solid over its outer 70 % and fading to a
// quarter towards the picture.
void LayFaded(gfx::Surface& layer, const Strip& strip, const Side& side) {
  const int length = side.vertical ? strip.width : strip.height;
  std::vector<uint32_t> fade(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    const double fromOuter = (side.outerIsFar ? length - (i + 0.5) : i + 0.5) / length;
    const double g =
        fromOuter <= 0.7 ? 1.0 : 1.0 + (std::min(fromOuter, 1.0) - 0.7) / 0.3 * (64.0 / 255 - 1);
    fade[size_t(i)] = uint32_t(std::lround(g * 255));
  }
  for (int y = 0; y < strip.height; ++y) {
    const int ly = side.y0 + y;
    if (ly < 0 || ly >= layer.height()) continue;
    uint32_t* row = layer.row(ly);
    for (int x = 0; x < strip.width; ++x) {
      const int lx = side.x0 + x;
      if (lx < 0 || lx >= layer.width()) continue;
      const uint32_t p = strip.at(x, y);
      if (p == 0) continue;
      const uint32_t f = fade[size_t(side.vertical ? x : y)];
      const uint32_t a = gfx::Div255(gfx::AlphaOf(p) * f), keep = 255 - a;
      const uint32_t d = row[lx];
      row[lx] =
          gfx::PackArgb(a + gfx::Div255(gfx::AlphaOf(d) * keep),
                        gfx::Div255(gfx::RedOf(p) * f) + gfx::Div255(gfx::RedOf(d) * keep),
                        gfx::Div255(gfx::GreenOf(p) * f) + gfx::Div255(gfx::GreenOf(d) * keep),
                        gfx::Div255(gfx::BlueOf(p) * f) + gfx::Div255(gfx::BlueOf(d) * keep));
    }
  }
}

}  // namespace

BrushstrokesFramePlan PlanBrushstrokesFrame(int imageWidth, int imageHeight, int brushSize) {
  BrushstrokesFramePlan plan;
  plan.brushSize = std::clamp(brushSize, 5, kMaxBrushSize);
  plan.bandThickness = int(RoundRatio(12 * int64_t(plan.brushSize), 10));
  plan.attemptsPerSide = int(RoundRatio(7 * (int64_t(imageWidth) + imageHeight), 2)) + 1;
  return plan;
}

gfx::Image AddBrushstrokesFrame(const gfx::Image& image, const gfx::Image& atlas, uint32_t argb,
                                int width, int brushSize) {
  return AddBrushstrokesFrame(image, gfx::Image(), atlas, argb, width, brushSize, {}).result;
}

BrushstrokesFramed AddBrushstrokesFrame(const gfx::Image& image, const gfx::Image& source,
                                        const gfx::Image& atlas, uint32_t argb, int width,
                                        int brushSize, const BrushstrokesFrameOptions& options) {
  if (image.isEmpty()) return BrushstrokesFramed{image, source};
  auto progress = [&](int percent) {
    if (options.progress) options.progress(percent);
  };
  const int W = image.width(), H = image.height();
  const int b = std::max(0, width);
  const BrushstrokesFramePlan plan = PlanBrushstrokesFrame(W, H, brushSize);
  const int s = plan.brushSize, T = plan.bandThickness;
  const qint64 outW = qint64(W) + 2 * qint64(b), outH = qint64(H) + 2 * qint64(b);
  // The border layer and the result, and the framed source beside them.
  gfx::AdmitPictureSize(outW, outH,
                        (source.isEmpty() ? 2.0 : 3.0) * 4.0 * double(outW) * double(outH));

  const bool transparent = HasTransparency(image);
  const uint32_t colour = transparent ? 0u : argb;
  const uint32_t background = transparent ? 0u : 0xFFFFFFFFu;
  progress(5);
  const std::vector<Tile> tiles = MakeTiles(atlas);
  progress(10);

  gfx::Surface layer(static_cast<int>(outW), static_cast<int>(outH));
  layer.clear(colour);
  const gfx::Paint clear{1.0f, gfx::BlendMode::Clear};
  layer.fillRect(QRectF(QPointF(b + 1, b + 1), QPointF(b + W - 1, b + H - 1)), 0, &clear);
  gfx::Image plainLayer;
  if (!source.isEmpty()) plainLayer = layer.snapshot();

  const int half = T / 2;
  const Side sides[4] = {
      {b, b - half - 6, W, T, 0.0, false, false},
      {b, b + H - half + 10, W, T, 0.0, false, true},
      {b - half - 6, b, T, H, std::numbers::pi / 2, true, false},
      {b + W - half + 10, b, T, H, std::numbers::pi / 2, true, true},
  };
  SearchContext ctx;
  ctx.image = &image;
  ctx.tiles = &tiles;
  ctx.colour = colour;
  ctx.border = b;
  ctx.brushSize = s;
  ctx.attempts = plan.attemptsPerSide;
  ctx.direct = options.directSearch;
  const int64_t perTwenty = 3 * (int64_t(W) + H);
  for (int i = 0; i < 4; ++i) {
    ctx.every50 = [&](int m) {
      if (options.checkCancelled) options.checkCancelled();
      progress(int(std::min<int64_t>(90, RoundRatio(int64_t(m) * 20, perTwenty) + 20 * i + 10)));
    };
    LayFaded(layer, PaintSide(ctx, sides[i]), sides[i]);
  }
  progress(90);

  auto compose = [&](const gfx::Image& picture, const gfx::Image& border) {
    gfx::Surface out(static_cast<int>(outW), static_cast<int>(outH));
    out.clear(background);
    out.drawImage(picture, b, b, gfx::Sampling::Nearest);
    out.drawImage(border, 0, 0, gfx::Sampling::Nearest);
    return out.snapshot();
  };
  BrushstrokesFramed framed;
  framed.result = compose(image, layer.snapshot());
  if (!source.isEmpty()) framed.source = compose(source, plainLayer);
  progress(95);
  return framed;
}

}  // namespace quillora
