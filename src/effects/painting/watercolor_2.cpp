// Watercolor 2: the picture laid in with flat washes, one patch of like colour at a
// time, the way a watercolourist floods an area with a single mix and lets it dry. Each
// wash takes the mean colour of the patch it covers and settles into the grain of the
// paper; early washes keep close to the subject, later ones run together more freely.
// Where forms meet, the pigment pools into darker edges.
#include "effects/painting/watercolor_2.h"

#include "brushes/image_repository.h"
#include "engine/effect_host.h"
#include "engine/numeric.h"
#include "engine/random.h"
#include "gfx/pixel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillora {

namespace {

constexpr int kGrainWidth = 1024;
constexpr int kGrainHeight = 768;

// The per-pixel state of the washes, one byte a pixel.
constexpr uint8_t kEligible = 1;  // alpha >= 128: may seed, grow and be painted
constexpr uint8_t kPainted = 2;
constexpr uint8_t kVisited = 4;  // in the current patch

inline int ColourDistance(uint32_t a, uint32_t b) {
  return std::abs(int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF)) +
         std::abs(int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF)) +
         std::abs(int(a & 0xFF) - int(b & 0xFF));
}

inline uint32_t WithGrain(uint32_t alpha, int r, int g, int b, int offset) {
  return alpha << 24 | uint32_t(std::clamp(r + offset, 0, 254)) << 16 |
         uint32_t(std::clamp(g + offset, 0, 254)) << 8 | uint32_t(std::clamp(b + offset, 0, 254));
}

inline uint32_t AddToColour(uint32_t p, int v) {
  return (p & 0xFF000000u) | uint32_t(Clamp255(int((p >> 16) & 0xFF) + v)) << 16 |
         uint32_t(Clamp255(int((p >> 8) & 0xFF) + v)) << 8 | uint32_t(Clamp255(int(p & 0xFF) + v));
}

bool HasTransparency(const std::vector<uint32_t>& pixels) {
  for (const uint32_t p : pixels)
    if ((p >> 24) != 255) return true;
  return false;
}

struct Point {
  int x, y;
};

}  // namespace

TWatercolor2Settings Watercolor2Settings(int P1, int P2, int P3, int P4, int P5) {
  P1 = std::clamp(P1, 0, 100);
  P2 = std::clamp(P2, 0, 100);
  P3 = std::clamp(P3, 0, 100);
  P4 = std::clamp(P4, 0, 100);
  P5 = std::clamp(P5, 0, 100);
  TWatercolor2Settings s;
  s.DensityLimit = int(RoundRatio(14 * int64_t(P1), 10));  // Round(1.4 P1)
  s.Threshold = P2;
  // Round(2.55 P3) in double precision, where 2.55 x 50 falls just below 127.5: the
  // middle of the slider is the neutral 127 and leaves the brightness alone.
  s.Brightness = int(std::nearbyint(2.55 * double(P3)));
  s.EdgeDarkening = P4 > 0;                           // F = P4 / 50 > 0.01
  s.EdgeCap = int(RoundRatio(65 * int64_t(P4), 50));  // Round(65 F)
  s.SaturationPercent = 2 * P5;                       // 1 + (2 P5 - 100) / 100
  return s;
}

int Watercolor2Tolerance(int threshold, int r, int n, bool preview) {
  return std::max(threshold >> 3, threshold - r) + 1 +
         int((int64_t(threshold) + 1) * n / (preview ? 32 : 512));
}

TWatercolorGrain LoadWatercolorGrain(const Image& picture) {
  TWatercolorGrain grain;
  if (picture.isEmpty()) return grain;
  const int xmax = std::min(picture.width() - 1, kGrainWidth - 1);
  const int ymax = std::min(picture.height() - 1, kGrainHeight - 1);
  std::vector<uint8_t> table(size_t(kGrainWidth) * kGrainHeight, 128);
  int64_t sum = 0;
  for (int y = 0; y <= ymax; ++y) {
    const uint32_t* row = picture.row(y);
    for (int x = 0; x <= xmax; ++x) {
      const uint8_t red = uint8_t(gfx::RedOf(row[x]));
      table[size_t(x) * kGrainHeight + size_t(y)] = red;
      sum += red;
    }
  }
  grain.GM = xmax <= 0 || ymax <= 0 ? 128 : int(sum / ((int64_t(xmax) + 1) * (ymax + 1)));
  grain.offset.resize(table.size());
  for (int x = 0; x < kGrainWidth; ++x)
    for (int y = 0; y < kGrainHeight; ++y)
      grain.offset[size_t(y) * kGrainWidth + size_t(x)] =
          int8_t((grain.GM - int(table[size_t(x) * kGrainHeight + size_t(y)])) * 75 / 255);
  grain.ready = true;
  return grain;
}

std::vector<uint32_t> SmoothForWashes(const Image& source) {
  const int w = source.width(), h = source.height();
  std::vector<uint32_t> straight(size_t(w) * size_t(h));
  if (source.isEmpty()) return straight;
  source.readPixels(straight.data(), qsizetype(w) * 4, gfx::AlphaType::Unpremultiplied);

  // Planes framed by two ineligible columns on the left and 18 on the right, so that
  // the 5 x 5 window needs no column tests and every row can be worked in whole steps
  // of 16 pixels.
  const int pw = w + 20;
  std::vector<uint8_t> R(size_t(pw) * h, 0), G(R.size(), 0), B(R.size(), 0), E(R.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = straight[size_t(y) * w + x];
      const size_t i = size_t(y) * pw + size_t(x) + 2;
      R[i] = uint8_t(p >> 16);
      G[i] = uint8_t(p >> 8);
      B[i] = uint8_t(p);
      E[i] = (p >> 24) >= 128 ? 0xFF : 0;
    }
  // n <= 25 neighbours of at most 255: (sum x ceil(2^17 / n)) >> 17 is sum div n exactly.
  uint32_t reciprocal[26] = {0};
  for (uint32_t n = 1; n <= 25; ++n) reciprocal[n] = ((1u << 17) + n - 1) / n;

  std::vector<uint32_t> out(straight.size());
  for (int y = 0; y < h; ++y) {
    const int yFirst = std::max(0, y - 2), yLast = std::min(h - 1, y + 2);
    for (int x0 = 0; x0 < w; x0 += 16) {
      uint16_t sr[16], sg[16], sb[16];
      uint8_t count[16];
      const size_t c0 = size_t(y) * pw + 2 + size_t(x0);
#if defined(__SSE2__)
      auto load = [](const std::vector<uint8_t>& plane, size_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&plane[i]));
      };
      auto absDiff = [](__m128i a, __m128i b) {
        return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
      };
      const __m128i cR = load(R, c0), cG = load(G, c0), cB = load(B, c0);
      const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi8(35);
      __m128i rLo = zero, rHi = zero, gLo = zero, gHi = zero, bLo = zero, bHi = zero;
      __m128i n = zero;
      for (int yy = yFirst; yy <= yLast; ++yy)
        for (int dx = -2; dx <= 2; ++dx) {
          const size_t i = size_t(yy) * pw + size_t(2 + dx + x0);
          const __m128i nR = load(R, i), nG = load(G, i), nB = load(B, i);
          // The distance saturates at 255, far above the limit of 35.
          const __m128i d =
              _mm_adds_epu8(_mm_adds_epu8(absDiff(cR, nR), absDiff(cG, nG)), absDiff(cB, nB));
          const __m128i m = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, limit), d), load(E, i));
          const __m128i mR = _mm_and_si128(nR, m), mG = _mm_and_si128(nG, m),
                        mB = _mm_and_si128(nB, m);
          rLo = _mm_add_epi16(rLo, _mm_unpacklo_epi8(mR, zero));
          rHi = _mm_add_epi16(rHi, _mm_unpackhi_epi8(mR, zero));
          gLo = _mm_add_epi16(gLo, _mm_unpacklo_epi8(mG, zero));
          gHi = _mm_add_epi16(gHi, _mm_unpackhi_epi8(mG, zero));
          bLo = _mm_add_epi16(bLo, _mm_unpacklo_epi8(mB, zero));
          bHi = _mm_add_epi16(bHi, _mm_unpackhi_epi8(mB, zero));
          n = _mm_sub_epi8(n, m);  // m is -1 where the neighbour counts
        }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sr), rLo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sr + 8), rHi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sg), gLo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sg + 8), gHi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sb), bLo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sb + 8), bHi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(count), n);
#else
      for (int k = 0; k < 16; ++k) {
        sr[k] = sg[k] = sb[k] = 0;
        count[k] = 0;
        const size_t c = c0 + size_t(k);
        for (int yy = yFirst; yy <= yLast; ++yy)
          for (int dx = -2; dx <= 2; ++dx) {
            const size_t i = size_t(yy) * pw + size_t(2 + dx + x0 + k);
            const int d = std::abs(int(R[c]) - int(R[i])) + std::abs(int(G[c]) - int(G[i])) +
                          std::abs(int(B[c]) - int(B[i]));
            if (d > 35 || !E[i]) continue;
            sr[k] = uint16_t(sr[k] + R[i]);
            sg[k] = uint16_t(sg[k] + G[i]);
            sb[k] = uint16_t(sb[k] + B[i]);
            ++count[k];
          }
      }
#endif
      for (int k = 0; k < std::min(16, w - x0); ++k) {
        const size_t i = size_t(y) * w + size_t(x0 + k);
        const uint32_t p = straight[i];
        if ((p >> 24) < 128) {
          out[i] = p;
          continue;
        }
        const uint32_t inv = reciprocal[count[k]];  // count >= 1: the pixel itself
        out[i] = (p & 0xFF000000u) | ((sr[k] * inv) >> 17) << 16 | ((sg[k] * inv) >> 17) << 8 |
                 ((sb[k] * inv) >> 17);
      }
    }
  }
  return out;
}

// ---- the washes ----------------------------------------------------------------------

namespace {

// The colours and state of the pixels in the order the sides of the rings read them:
// `lines` lines of `length` pixels (rows, or columns for the column sides). Each line
// is cut into blocks of 16 pixels from its start, and every block counts its pixels
// not yet painted: a block without any is passed over unread.
class Planes {
 public:
  Planes(int lines, int length)
      : length_(length),
        blocksPerLine_((length + 15) / 16),
        r(size_t(lines) * size_t(length)),
        g(r.size()),
        b(r.size()),
        state(r.size()),
        unpainted_(size_t(lines) * size_t(blocksPerLine_)) {
    for (int line = 0; line < lines; ++line)
      for (int block = 0; block < blocksPerLine_; ++block)
        unpainted_[size_t(line) * size_t(blocksPerLine_) + size_t(block)] =
            uint8_t(std::min(16, length - 16 * block));
  }
  size_t Index(int line, int at) const { return size_t(line) * size_t(length_) + size_t(at); }
  void Set(int line, int at, uint32_t colour, uint8_t s) {
    const size_t i = Index(line, at);
    r[i] = uint8_t(colour >> 16);
    g[i] = uint8_t(colour >> 8);
    b[i] = uint8_t(colour);
    state[i] = s;
  }
  void Paint(int line, int at) {
    state[Index(line, at)] |= kPainted;
    --unpainted_[size_t(line) * size_t(blocksPerLine_) + size_t(at / 16)];
  }
  bool BlockLaid(int line, int block) const {
    return unpainted_[size_t(line) * size_t(blocksPerLine_) + size_t(block)] == 0;
  }

 private:
  int length_, blocksPerLine_;

 public:
  std::vector<uint8_t> r, g, b, state;

 private:
  std::vector<uint8_t> unpainted_;
};

// Set bits of a 16-bit mask, without the library call a plain x86-64 build makes of
// __builtin_popcount.
inline int Popcount16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return int((x + (x >> 8)) & 0x1Fu);
}

// The longest run of matching pixels along one side of a ring: pixels first ..
// first + length - 1 of a line of `p`. A run grows by each eligible, unpainted pixel
// within `tolerance` of the seed colour, restarts at a mismatch or an ineligible pixel
// and passes over paint already laid.
int LongestRun(const Planes& p, int line, int first, int length, uint32_t seed, int tolerance) {
  const int sr = int(gfx::RedOf(seed)), sg = int(gfx::GreenOf(seed)), sb = int(gfx::BlueOf(seed));
  const size_t i0 = p.Index(line, 0);
  const uint8_t *R = &p.r[i0], *G = &p.g[i0], *B = &p.b[i0], *S = &p.state[i0];
  int run = 0, longest = 0;
  auto one = [&](int k) {
    const uint8_t s = S[k];
    if (!(s & kEligible)) {
      run = 0;
    } else if (!(s & kPainted)) {
      const int d = std::abs(int(R[k]) - sr) + std::abs(int(G[k]) - sg) + std::abs(int(B[k]) - sb);
      if (d < tolerance)
        longest = std::max(longest, ++run);
      else
        run = 0;
    }
  };
  const int end = first + length;
  int k = first;
#if defined(__SSE2__)
  // The pixels before the first whole block, one by one.
  for (const int head = std::min(end, (first + 15) / 16 * 16); k < head; ++k) one(k);
  // Whole blocks: the pixels that keep the run going and those that lengthen it become
  // two bit masks; between two breaks the run grows by the count of the second, so only
  // breaks cost a step of their own.
  const __m128i vr = _mm_set1_epi8(char(sr)), vg = _mm_set1_epi8(char(sg)),
                vb = _mm_set1_epi8(char(sb));
  const __m128i vt = _mm_set1_epi16(short(std::min(tolerance, 32767)));
  const __m128i zero = _mm_setzero_si128(), eligibleBit = _mm_set1_epi8(kEligible),
                paintedBit = _mm_set1_epi8(kPainted);
  auto absDiff = [](__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  };
  auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  for (; k + 16 <= end; k += 16) {
    // Paint already laid neither breaks nor lengthens the run, and late in the run most
    // of every ring is paint.
    if (p.BlockLaid(line, k / 16)) continue;
    const __m128i dr = absDiff(load(R + k), vr);
    const __m128i dg = absDiff(load(G + k), vg);
    const __m128i db = absDiff(load(B + k), vb);
    const __m128i lo =
        _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(dr, zero), _mm_unpacklo_epi8(dg, zero)),
                      _mm_unpacklo_epi8(db, zero));
    const __m128i hi =
        _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(dr, zero), _mm_unpackhi_epi8(dg, zero)),
                      _mm_unpackhi_epi8(db, zero));
    const __m128i match = _mm_packs_epi16(_mm_cmplt_epi16(lo, vt), _mm_cmplt_epi16(hi, vt));
    const __m128i s = load(S + k);
    const __m128i eligible = _mm_cmpeq_epi8(_mm_and_si128(s, eligibleBit), eligibleBit);
    const __m128i painted = _mm_cmpeq_epi8(_mm_and_si128(s, paintedBit), paintedBit);
    const unsigned keep =
        unsigned(_mm_movemask_epi8(_mm_and_si128(eligible, _mm_or_si128(match, painted))));
    unsigned grow =
        unsigned(_mm_movemask_epi8(_mm_andnot_si128(painted, _mm_and_si128(eligible, match))));
    unsigned breaks = ~keep & 0xFFFFu;
    if (grow == 0) {
      // Nothing matched: the run can only have been broken.
      if (breaks) run = 0;
      continue;
    }
    while (breaks) {
      const int at = __builtin_ctz(breaks);
      const unsigned upTo = (2u << at) - 1;  // bits 0 .. at
      run += Popcount16(grow & (upTo >> 1));
      longest = std::max(longest, run);
      run = 0;
      grow &= ~upTo;
      breaks &= ~upTo;
    }
    run += Popcount16(grow);
    longest = std::max(longest, run);
  }
#endif
  for (; k < end; ++k) one(k);
  return longest;
}

}  // namespace

int LongestWashRun(const std::vector<uint32_t>& colours, const std::vector<uint8_t>& painted,
                   int first, int length, uint32_t seed, int tolerance) {
  const int n = int(colours.size());
  Planes line(1, n);
  for (int k = 0; k < n; ++k) {
    line.Set(0, k, colours[size_t(k)], (colours[size_t(k)] >> 24) >= 128 ? kEligible : 0);
    if (painted[size_t(k)]) line.Paint(0, k);
  }
  return LongestRun(line, 0, first, length, seed, tolerance);
}

int64_t PaintWashes(const std::vector<uint32_t>& smooth, int w, int h,
                    const TWatercolorGrain& grain, int threshold, int densityLimit, bool preview,
                    std::vector<uint32_t>& work, std::vector<uint8_t>& painted,
                    const std::function<void(int percent)>& checkpoint) {
  const size_t count = size_t(w) * size_t(h);
  // The sides' view: the colours and the state once row by row and once column by
  // column, so that every side is read in order through memory. The row planes are
  // indexed like the picture (y w + x), so their state is also the washes' state; the
  // patch bit there is invisible to the ring scans, which test only the other two.
  Planes rows(h, w), cols(w, h);
  std::vector<uint8_t>& state = rows.state;
  for (int y0 = 0; y0 < h; y0 += 64)
    for (int x0 = 0; x0 < w; x0 += 64)
      for (int y = y0; y < std::min(h, y0 + 64); ++y)
        for (int x = x0; x < std::min(w, x0 + 64); ++x) {
          const size_t i = size_t(y) * w + x;
          const uint32_t c = smooth[i];
          const uint8_t s = (c >> 24) >= 128 ? kEligible : 0;
          rows.Set(y, x, c, s);
          cols.Set(x, y, c, s);
        }

  const int64_t area = int64_t(count);
  const int64_t unit = std::max<int64_t>(1, area / 140);
  const int64_t lastIteration = (int64_t(w) + h) * 100;
  int64_t paintedCount = 0;
  std::vector<Point> patch;
  patch.reserve(4096);

  for (int64_t n = 0; n <= lastIteration; ++n) {
    if (n % 256 == 0)
      checkpoint(int(std::min<int64_t>(84, paintedCount * 85 / std::max<int64_t>(1, area))));

    // A seed: an unpainted pixel that is not paper white.
    int x = 0, y = 0;
    bool found = false;
    for (int t = 0; t < 501; ++t) {
      x = Random(w);
      y = Random(h);
      const size_t i = size_t(y) * w + x;
      if ((state[i] & (kEligible | kPainted)) != kEligible) continue;
      const uint32_t c = smooth[i];
      if (gfx::RedOf(c) < 250 || gfx::GreenOf(c) < 250 || gfx::BlueOf(c) < 250) {
        found = true;
        break;
      }
    }
    if (!found) break;
    if (paintedCount / unit > densityLimit) break;

    // Square rings around the seed, outwards while enough of each ring matches.
    const size_t seed = size_t(y) * w + x;
    const uint32_t c = smooth[seed];
    const int growth = int((int64_t(threshold) + 1) * n / (preview ? 32 : 512));
    auto tolerance = [&](int r) { return std::max(threshold >> 3, threshold - r) + 1 + growth; };
    const int rMax = std::max(std::max(x, w - 1 - x), std::max(y, h - 1 - y));
    int last = 0;
    for (int r = 1; r <= rMax; ++r) {
      const int t = tolerance(r);
      const int x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r);
      const int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
      int runs = 0;
      for (const int row : {y - r, y + r})
        if (row >= 0 && row < h) {
          runs += LongestRun(rows, row, x0, x1 - x0 + 1, c, t);
        }
      for (const int col : {x - r, x + r})
        if (col >= 0 && col < w) {
          runs += LongestRun(cols, col, y0, y1 - y0 + 1, c, t);
        }
      last = r;
      if (runs < (r < 20 ? 4 : 11)) break;
    }
    if (last <= 7) continue;

    // The patch: the pixels the rings reached that are 4-connected to the seed. What a
    // ring reaches depends only on its distance from the seed, so it is decided here,
    // pixel by pixel, instead of being marked while the rings are scanned.
    patch.clear();
    state[seed] |= kVisited;
    patch.push_back({x, y});
    int minX = x, maxX = x, minY = y, maxY = y;
    int64_t sumR = 0, sumG = 0, sumB = 0;
    auto visit = [&](int px, int py) {
      const size_t i = size_t(py) * w + px;
      const uint8_t s = state[i];
      if ((s & (kEligible | kPainted | kVisited)) != kEligible) return;
      const int r = std::max(std::abs(px - x), std::abs(py - y));
      if (r > last || ColourDistance(smooth[i], c) >= tolerance(r)) return;
      state[i] = s | kVisited;
      patch.push_back({px, py});
    };
    for (size_t q = 0; q < patch.size(); ++q) {
      const Point p = patch[q];
      const uint32_t colour = smooth[size_t(p.y) * w + p.x];
      sumR += gfx::RedOf(colour);
      sumG += gfx::GreenOf(colour);
      sumB += gfx::BlueOf(colour);
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
      if (p.x > 0) visit(p.x - 1, p.y);
      if (p.x < w - 1) visit(p.x + 1, p.y);
      if (p.y > 0) visit(p.x, p.y - 1);
      if (p.y < h - 1) visit(p.x, p.y + 1);
    }

    if (patch.size() > 3) {
      const int64_t size = int64_t(patch.size());
      const int j = Random(24) - 8;
      const int mr = std::clamp(int(sumR / size) + j, 0, 254);
      const int mg = std::clamp(int(sumG / size) + j, 0, 254);
      const int mb = std::clamp(int(sumB / size) + j, 0, 254);
      // Each wash sits on its own part of the paper.
      const int gx = x + mr, gy = y + mr;
      auto paint = [&](int px, int py) {
        const size_t i = size_t(py) * w + px;
        work[i] = WithGrain(smooth[i] >> 24, mr, mg, mb, grain.at(gx + px, gy + py));
        rows.Paint(py, px);
        cols.Paint(px, py);
        painted[i] = 1;
        ++paintedCount;
      };
      // The patch and the pinholes the wash flowed around (unpainted pixels amid the
      // patch, away from its bounding box's rim), in one pass in memory order. Painting
      // a patch pixel cannot change the test of a pinhole, which counts patch pixels.
      for (int py = minY; py <= maxY; ++py) {
        const bool inner = py >= minY + 2 && py <= maxY - 2;
        for (int px = minX; px <= maxX; ++px) {
          const uint8_t s = state[size_t(py) * w + px];
          if (s & kVisited) {
            paint(px, py);
            continue;
          }
          if (!inner || px < minX + 2 || px > maxX - 2 || (s & (kEligible | kPainted)) != kEligible)
            continue;
          int inPatch = 0;
          for (int dy = -2; dy <= 2; ++dy) {
            const uint8_t* n = &state[size_t(py + dy) * w + px - 2];
            for (int dx = 0; dx < 5; ++dx) inPatch += (n[dx] & kVisited) != 0;
          }
          if (inPatch > 7) paint(px, py);
        }
      }
    }
    for (const Point& p : patch) state[size_t(p.y) * w + p.x] &= uint8_t(~kVisited);
  }
  return paintedCount;
}

void RegionGrowing(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview) {
  if (Source.isEmpty() || Dest.width() <= 0 || Dest.height() <= 0) return;
  CheckCancellation();
  // The grain depends on the built-in picture alone; every run builds its own table,
  // so a preview and a render at the same time never share one half-built.
  Image grainPicture;
  SynchronizeUi(
      [&] { grainPicture = TForm3::Instance().Picture(QStringLiteral("VCLwatercolortexture")); });
  const TWatercolorGrain grain = LoadWatercolorGrain(grainPicture);
  grainPicture = Image();
  const TWatercolor2Settings set = Watercolor2Settings(P1, P2, P3, P4, P5);
  const int w = Source.width(), h = Source.height();
  if (w <= 3 || h <= 3) return;
  const size_t count = size_t(w) * size_t(h);

  // The washes read unpremultiplied colour, and the painting is built in unpremultiplied
  // colour too: a wash's colour plus grain is a straight colour, which only becomes a
  // valid premultiplied pixel when the picture is handed to Dest.
  const std::vector<uint32_t> smooth = SmoothForWashes(Source);
  const bool transparent = HasTransparency(smooth);
  auto eligible = [&](size_t i) { return (smooth[i] >> 24) >= 128; };

  std::vector<uint32_t> work(count);
  std::vector<uint32_t> base;  // paint-over: Dest's premultiplied canvas where not painted
  bool DoClear = true;
  if (!Preview) {
    bool erase = true;
    Image canvas;
    if (!SynchronizeUi([&] {
          EffectHost* host = CurrentHost();
          if (!host) return;
          erase = host->EraseBackgroundChecked();
          if (!erase && !host->ResultImage().isEmpty()) {
            canvas = host->ManualBrushBaseImage();
            if (canvas.isEmpty()) canvas = host->ResultImage();
          }
        }))
      return;
    DoClear = erase;
    if (!DoClear) {
      base.assign(count, 0u);
      if (!canvas.isEmpty()) {
        Surface s(w, h);
        s.drawImage(canvas, 0, 0, gfx::Sampling::Nearest);
        s.readPixels(base.data(), qsizetype(w) * 4, gfx::AlphaType::Premultiplied);
      }
      for (size_t i = 0; i < count; ++i) work[i] = gfx::Unpremultiply(base[i]);
    }
  }
  if (DoClear) std::fill(work.begin(), work.end(), transparent ? 0u : 0xFFFFFFFFu);

  std::unique_ptr<Surface> previewSurface;
  // Converted from the working buffer, at least 100 ms apart.
  IntermediatePictures pictures(100);
  auto report = [&](int p) {
    if (Preview) {
      // SafeUpdatePreview forwards a picture at most every 50 ms (always at p <= 0 or
      // p > 100); the picture is only brought up to date when it will be forwarded.
      if (p > 0 && p <= 100 && TickCount() - LastUiUpdateTick.load() <= 50) return;
      if (!previewSurface) previewSurface = std::make_unique<Surface>(w, h);
      previewSurface->writePixels(work.data(), qsizetype(w) * 4, gfx::AlphaType::Unpremultiplied);
      SafeUpdatePreview(*previewSurface, p);
    } else {
      SafeUpdateProgress(p);
      if (pictures.Due())
        pictures.Show(work.data(), w, h, qsizetype(w) * 4, gfx::AlphaType::Unpremultiplied, p);
    }
  };

  std::vector<uint8_t> painted(count, 0);
  PaintWashes(smooth, w, h, grain, set.Threshold, set.DensityLimit, Preview, work, painted,
              [&](int percent) {
                CheckCancellation();
                report(percent);
              });

  CheckCancellation();
  report(85);

  // Paper left bare takes the photo's own colour, settled into the grain.
  if (DoClear)
    for (int py = 0; py < h; ++py)
      for (int px = 0; px < w; ++px) {
        const size_t i = size_t(py) * w + px;
        if (!eligible(i) || painted[i]) continue;
        const uint32_t s = smooth[i];
        work[i] = WithGrain(s >> 24, int(gfx::RedOf(s)), int(gfx::GreenOf(s)), int(gfx::BlueOf(s)),
                            grain.at(px, py));
      }

  // The finishing steps touch the washes, and with a blank canvas everything.
  auto ours = [&](size_t i) { return DoClear || painted[i]; };

  CheckCancellation();
  if (set.Brightness != 127) {
    const int v = set.Brightness - 127;
    for (size_t i = 0; i < count; ++i)
      if ((work[i] >> 24) > 9 && ours(i)) work[i] = AddToColour(work[i], v);
  }
  report(90);

  if (set.EdgeDarkening) {
    std::vector<uint8_t> edge(count, 0);
    for (int py = 1; py < h - 1; ++py)
      for (int px = 1; px < w - 1; ++px) {
        const size_t i = size_t(py) * w + px;
        if (!eligible(i) || !eligible(i - 1) || !eligible(i + 1) || !eligible(i - w) ||
            !eligible(i + w))
          continue;
        const uint32_t TL = smooth[i - w - 1], TC = smooth[i - w], TR = smooth[i - w + 1];
        const uint32_t ML = smooth[i - 1], MR = smooth[i + 1];
        const uint32_t BL = smooth[i + w - 1], BC = smooth[i + w], BR = smooth[i + w + 1];
        int sum = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          auto v = [shift](uint32_t p) { return int((p >> shift) & 0xFF); };
          const int sx = v(TR) + 2 * v(MR) + v(BR) - v(TL) - 2 * v(ML) - v(BL);
          const int sy = v(BL) + 2 * v(BC) + v(BR) - v(TL) - 2 * v(TC) - v(TR);
          sum += std::abs(sx) + std::abs(sy);
        }
        const uint32_t s = smooth[i];
        // Pigment pools darker on light paper than in dark passages.
        int e = sum / 6;
        e = e * (356 - int(gfx::RedOf(s) + gfx::GreenOf(s) + gfx::BlueOf(s)) / 3) / 256;
        edge[i] = uint8_t(std::min(e, set.EdgeCap));
      }
    // Only edges that continue: at least 3 of the 8 neighbours are edges too.
    for (int py = 1; py < h - 1; ++py)
      for (int px = 1; px < w - 1; ++px) {
        const size_t i = size_t(py) * w + px;
        const int e = edge[i];
        if (e < 8 || !ours(i)) continue;
        const int neighbours = (edge[i - w - 1] >= 8) + (edge[i - w] >= 8) +
                               (edge[i - w + 1] >= 8) + (edge[i - 1] >= 8) + (edge[i + 1] >= 8) +
                               (edge[i + w - 1] >= 8) + (edge[i + w] >= 8) + (edge[i + w + 1] >= 8);
        if (neighbours >= 3) work[i] = AddToColour(work[i], -e);
      }
  }

  CheckCancellation();
  if (set.SaturationPercent != 100) {
    // L + (C - L) x factor with L = 0.299 R + 0.587 G + 0.114 B and factor = 2 P5 / 100,
    // in integers so that halves round to even on the exact value.
    const int64_t k = set.SaturationPercent;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t p = work[i];
      if ((p >> 24) <= 9 || !ours(i)) continue;
      const int64_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      const int64_t L = 299 * r + 587 * g + 114 * b;  // luminance x 1000
      auto channel = [&](int64_t C) {
        return uint32_t(Clamp255(int(RoundRatio(100 * L + (1000 * C - L) * k, 100000))));
      };
      work[i] = (p & 0xFF000000u) | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  }

  // The painting becomes Dest's premultiplied picture; paint-over keeps the canvas's
  // own pixels wherever no wash fell.
  Dest.clear(0);
  const int dw = std::min(w, Dest.width()), dh = std::min(h, Dest.height());
  for (int py = 0; py < dh; ++py) {
    uint32_t* d = Dest.row(py);
    for (int px = 0; px < dw; ++px) {
      const size_t i = size_t(py) * w + px;
      d[px] = ours(i) ? gfx::Premultiply(work[i]) : base[i];
    }
  }
  Dest.flush();

  ReportEffectFinished(Dest, Preview);
}

}  // namespace quillora
