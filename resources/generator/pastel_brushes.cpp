// PastelBrushes: thirteen marks of oil pastel on toothed paper.
//
// The stick deposits only where the paper stands up to meet it: light pressure leaves
// specks on the peaks of the tooth, heavy pressure fills the valleys too, but the
// deepest pits stay bare, so every mark keeps the grain of the paper. The marks are
// dense, as an oil pastel is laid: broad patches with the side of a broken stick in a
// few overlapping sweeps, heavy lines with the blunt tip gone over twice, and scumbled
// ovals worked round until they are full; each kind in a few sizes. About four fifths
// of the paper inside a mark is covered. The painting keeps a mark only when it brings
// the picture clearly closer to the photo, so a mark that covered little would rarely
// be kept and the paper would stay bare.
#include "assets.h"
#include "bristle.h"
#include "brush_sheet.h"
#include "noise.h"
#include "rng.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace assetgen {

namespace {

constexpr int kBrushes = 13;
constexpr int kRows = 2;
constexpr float kPi = std::numbers::pi_v<float>;

float SmoothStep(float edge0, float edge1, float v) {
  const float t = std::clamp((v - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

struct CrayonStroke {
  StrokePath path;
  float width;
  float pressure;
  // Fractions of the length over which the pressure builds and eases off.
  float attack = 0.12f;
  float release = 0.25f;
  // Where across the half width the pressure starts to roll off towards the side: a
  // stick laid flat presses evenly almost to its edge.
  float shoulder = 0.45f;
  uint32_t seed = 0;
};

// Adds the pressure of one stroke to `pressure`. Pressure adds up where strokes cross,
// which is how a second layer fills the tooth the first one missed.
void AddCrayonStroke(Field& pressure, const CrayonStroke& s) {
  const float half = 0.5f * s.width;
  const StrokeCoordinates map =
      MapAlongStroke(s.path, pressure.width, pressure.height, half + 4.0f);
  const float length = std::max(1.0f, s.path.length());
  const uint32_t facetSeed = HashPoint(1, 0, s.seed), edgeSeed = HashPoint(2, 0, s.seed);
  const uint32_t flutterSeed = HashPoint(3, 0, s.seed);
  for (int y = 0; y < pressure.height; ++y)
    for (int x = 0; x < pressure.width; ++x) {
      const float a = map.across.at(x, y);
      if (a >= StrokeCoordinates::kFar) continue;
      const float along = map.along.at(x, y);
      const float t = along / length;
      // The worn end of the stick is slightly rounded: ends are blunt ovals.
      float q = std::fabs(a) / half;
      if (along < 0.0f) q = std::hypot(q, along / (0.5f * half));
      if (along > length) q = std::hypot(q, (along - length) / (0.5f * half));
      const float edge = 1.0f + 0.12f * (ValueNoise1(along / 7.0f, edgeSeed) - 0.5f);
      // The stick presses hardest along its middle and rolls off at the sides.
      const float inside = 1.0f - SmoothStep(s.shoulder * edge, edge, q);
      if (inside <= 0.0f) continue;
      const float envelope =
          SmoothStep(-0.05f, s.attack, t) * (1.0f - SmoothStep(1.0f - s.release, 1.05f, t));
      // Facets of the worn stick press harder in some lanes: faint streaks along.
      const float facet = 0.75f + 0.5f * ValueNoise2(a / 2.5f, along / 30.0f, facetSeed);
      const float flutter = 0.85f + 0.3f * ValueNoise1(along / 20.0f, flutterSeed);
      pressure.at(x, y) += s.pressure * inside * envelope * facet * flutter;
    }
}

// Coverage of the pressure on the tooth: the stick reaches down to the height
// 1 - pressure, and wax builds up more the deeper it presses. However hard the stick
// is pushed or however often a spot is gone over, the wax bridges only the shallower
// valleys: the deepest pits of the paper stay bare, so even the densest part of a mark
// keeps the grain of the tooth.
Field PressOnTooth(const Field& pressure, const Field& tooth) {
  constexpr float kDeepest = 1.2f;
  Field out(pressure.width, pressure.height);
  for (size_t i = 0; i < out.values.size(); ++i) {
    const float raw = pressure.values[i];
    if (raw <= 0.0f) continue;
    const float p = kDeepest * std::tanh(raw / kDeepest);
    const float level = 1.0f - p;
    const float touch = SmoothStep(level - 0.08f, level + 0.12f, tooth.values[i]);
    out.values[i] = std::clamp(touch * (0.55f + 0.45f * std::min(p, 1.0f)), 0.0f, 1.0f);
  }
  return out;
}

// A patch: the side of the stick swept back and forth a few times.
Field Patch(Rng rng, float width, float height, float angle, float pressure) {
  Field p(kBrushCell, kBrushCell);
  const int sweeps = 4 + rng.below(3);
  const float c = std::cos(angle + 0.5f * kPi), s = std::sin(angle + 0.5f * kPi);
  for (int i = 0; i < sweeps; ++i) {
    const float offset = (float(i) + 0.5f - 0.5f * float(sweeps)) * height / float(sweeps) +
                         rng.uniform(-3.0f, 3.0f);
    const StrokePoint mid{0.5f * kBrushCell + offset * c + rng.uniform(-6.0f, 6.0f),
                          0.5f * kBrushCell + offset * s};
    CrayonStroke st;
    // Neighbouring sweeps overlap by half, so the patch fills evenly with faint banding.
    st.width = 2.4f * height / float(sweeps) + rng.uniform(0.0f, 8.0f);
    st.path =
        StrokePath::Gesture(width * rng.uniform(0.88f, 1.0f), angle + rng.uniform(-0.06f, 0.06f),
                            rng.uniform(-0.2f, 0.2f), 0.0f, 0.0f, mid);
    st.pressure = 0.55f * pressure * rng.uniform(0.85f, 1.1f);
    st.attack = 0.06f;
    st.release = 0.12f;
    st.shoulder = 0.6f;
    st.seed = uint32_t(rng.next());
    AddCrayonStroke(p, st);
  }
  return p;
}

// A heavy line with the blunt tip of the stick, gone over a second time a little off
// the first, so the wax is thick and the two passes show as faint parallel lanes.
Field TipStroke(Rng rng, float length, float width, float angle, float turn, float pressure) {
  Field p(kBrushCell, kBrushCell);
  const StrokePoint centre{0.5f * kBrushCell, 0.5f * kBrushCell};
  const float nx = -std::sin(angle), ny = std::cos(angle);
  for (int pass = 0; pass < 2; ++pass) {
    const float off = (pass == 0 ? -0.12f : 0.12f) * width + rng.uniform(-2.0f, 2.0f);
    CrayonStroke st;
    st.width = width * rng.uniform(0.8f, 0.9f);
    st.path =
        StrokePath::Gesture(length * rng.uniform(0.9f, 1.0f), angle + rng.uniform(-0.05f, 0.05f),
                            turn, 0.0f, 0.0f, {centre.x + off * nx, centre.y + off * ny});
    st.pressure = 0.6f * pressure * rng.uniform(0.9f, 1.1f);
    st.attack = 0.05f;
    st.release = rng.uniform(0.1f, 0.2f);
    st.shoulder = 0.65f;
    st.seed = uint32_t(rng.next());
    AddCrayonStroke(p, st);
  }
  return p;
}

// A scumble: short strokes worked round and across in a rough oval until it is full.
Field Scumble(Rng rng, float rx, float ry, float angle, float pressure) {
  Field p(kBrushCell, kBrushCell);
  const float c = std::cos(angle), s = std::sin(angle);
  const int strokes = 13 + rng.below(4);
  for (int i = 0; i < strokes; ++i) {
    // Points spread over the oval, a little denser towards the middle.
    const float r = std::sqrt(rng.uniform()) * 0.5f, a = rng.uniform(0.0f, 2.0f * kPi);
    const float u = r * rx * std::cos(a), v = r * ry * std::sin(a);
    const StrokePoint mid{0.5f * kBrushCell + u * c - v * s, 0.5f * kBrushCell + u * s + v * c};
    CrayonStroke st;
    st.width = rng.uniform(0.45f, 0.65f) * ry;
    st.path = StrokePath::Gesture(rng.uniform(0.9f, 1.3f) * rx, angle + rng.uniform(-0.7f, 0.7f),
                                  rng.uniform(-0.8f, 0.8f), 0.0f, 0.0f, mid);
    st.pressure = 0.3f * pressure * rng.uniform(0.85f, 1.15f);
    st.attack = 0.1f;
    st.release = 0.2f;
    st.shoulder = 0.5f;
    st.seed = uint32_t(rng.next());
    AddCrayonStroke(p, st);
  }
  return p;
}

}  // namespace

QImage DrawPastelBrushes() {
  const Rng rng(0x9A57E1u);
  Rng pick = rng.fork(1);
  Rng toothRng = rng.fork(2);
  auto tooth = [&toothRng] {
    ToothOptions o;
    o.grainSize = 2.2f;
    o.octaves = 3;
    o.persistence = 0.5f;
    return PaperTooth(kBrushCell, kBrushCell, o, uint32_t(toothRng.next()));
  };
  std::vector<Field> cells;
  // `draw` lays the strokes of one brush with the hand's jitter from the generator it
  // is given. The program drops a brush that misses the test pixels of its cell's
  // centre column; a mark whose grain happens to miss all of them is laid again.
  auto finish = [&](const std::function<Field(Rng)>& draw) {
    const Field paper = tooth();
    const Rng hand = pick.fork(cells.size() + 1000);
    Field cell = PressOnTooth(draw(hand), paper);
    for (uint64_t attempt = 1; attempt < 8 && !PassesCentreLineTest(cell); ++attempt)
      cell = PressOnTooth(draw(hand.fork(attempt)), paper);
    KeepInsideCircle(cell, kBrushRadius);
    cells.push_back(std::move(cell));
  };

  // Patches with the side of the stick, of a few sizes and proportions.
  for (int i = 0; i < 5; ++i) {
    const float width = Lerp(225.0f, 150.0f, float(i) / 4.0f) * pick.uniform(0.92f, 1.02f);
    const float height = width * pick.uniform(0.5f, 0.8f);
    const float angle = pick.uniform(-0.5f, 0.5f), pressure = pick.uniform(1.15f, 1.3f);
    finish([=](Rng r) { return Patch(r, width, height, angle, pressure); });
  }
  // Heavy lines with the tip, long and short, straight and curved.
  for (int i = 0; i < 4; ++i) {
    const float length = Lerp(210.0f, 150.0f, float(i) / 3.0f) * pick.uniform(0.92f, 1.02f);
    const float width = pick.uniform(64.0f, 90.0f);
    const float angle = pick.uniform(-0.6f, 0.6f);
    const float turn = (i % 2 ? 1.0f : -1.0f) * pick.uniform(0.1f, 0.7f);
    const float pressure = pick.uniform(1.2f, 1.35f);
    finish([=](Rng r) { return TipStroke(r, length, width, angle, turn, pressure); });
  }
  // Scumbled ovals, large to small.
  for (int i = 0; i < 4; ++i) {
    const float rx = Lerp(105.0f, 75.0f, float(i) / 3.0f) * pick.uniform(0.92f, 1.02f);
    const float ry = rx * pick.uniform(0.55f, 0.9f);
    const float angle = pick.uniform(-0.8f, 0.8f), pressure = pick.uniform(1.3f, 1.45f);
    finish([=](Rng r) { return Scumble(r, rx, ry, angle, pressure); });
  }
  if (cells.size() != kBrushes) return QImage();
  return MakeBrushSheet("PastelBrushes", cells, kRows);
}

}  // namespace assetgen
