#pragma once

#include "engine/effect_services.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quillora {

// Effect 301, "Watercolor 2": flat washes grown from random seed pixels, each filled
// with its patch's mean colour over a paper grain, then brightness, darkened edges and
// saturation. Draws from the process-wide random generator without seeding it.
void RegionGrowing(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview);

// What the five sliders mean (values are held to 0..100 first).
struct TWatercolor2Settings {
  int DensityLimit = 0;  // washes end once painted div max(1, w h div 140) exceeds it
  int Threshold = 0;     // P2, the colour tolerance of the first rings
  int Brightness = 127;  // B; B - 127 is added to every channel
  bool EdgeDarkening = false;
  int EdgeCap = 0;              // the deepest darkening along an edge
  int SaturationPercent = 100;  // the saturation factor in percent (100: unchanged)
};
TWatercolor2Settings Watercolor2Settings(int P1, int P2, int P3, int P4, int P5);

// The colour tolerance of ring r in iteration n: strict near the seed and early in the
// run, looser with every wash (16 times faster in a preview, which has fewer pixels).
int Watercolor2Tolerance(int threshold, int r, int n, bool preview);

// The paper grain: the red channel of the grain picture in a 1024 x 768 table, as the
// signed offset each pixel's colour gets. Without a picture every offset is 0.
struct TWatercolorGrain {
  bool ready = false;
  int GM = 128;  // the mean of the stored grain values
  // (GM - grain) * 75 div 255 of the table entry [x * 768 + y], stored row by row
  // ([y * 1024 + x]) so that a row of the painting reads it in order.
  std::vector<int8_t> offset;
  // The offset at (a, b), a, b >= 0: the table repeats every 1023 columns and 767 rows.
  int at(int a, int b) const {
    return ready ? offset[size_t(b % 767) * 1024 + size_t(a % 1023)] : 0;
  }
};
TWatercolorGrain LoadWatercolorGrain(const Image& picture);

// The washes' view of the photo: unpremultiplied colours where each pixel with alpha
// of at least 128 is the mean of the pixels of its 5 x 5 neighbourhood (clipped to the
// picture) that are as opaque and within a colour distance of 35; the others are
// copied. Alpha is the photo's. Row-major words 0xAARRGGBB.
std::vector<uint32_t> SmoothForWashes(const Image& source);

// The longest run along one side of a ring, for tests: pixels first .. first + length
// - 1 of a line of `colours` (unpremultiplied; eligible where alpha >= 128) with the
// pixels marked in `painted` painted. A run grows by each eligible, unpainted pixel
// within `tolerance` of `seed`, restarts at a mismatch or an ineligible pixel and
// passes over paint.
int LongestWashRun(const std::vector<uint32_t>& colours, const std::vector<uint8_t>& painted,
                   int first, int length, uint32_t seed, int tolerance);

// The washes on a w x h picture: `smooth` is SmoothForWashes of the photo, `work` the
// canvas in unpremultiplied colours, which the washes paint; `painted` (w h bytes,
// zero on entry) marks the pixels they paint. `checkpoint` is called before every
// 256th iteration with the percentage painted so far (capped at 84); it may throw to
// stop. Returns the number of painted pixels.
int64_t PaintWashes(const std::vector<uint32_t>& smooth, int w, int h,
                    const TWatercolorGrain& grain, int threshold, int densityLimit, bool preview,
                    std::vector<uint32_t>& work, std::vector<uint8_t>& painted,
                    const std::function<void(int percent)>& checkpoint);

}  // namespace quillora
