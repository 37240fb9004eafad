#include "engine/catalogue.h"

#include <algorithm>

namespace quillora {

int TParameters::value(int i) const {
  switch (i) {
    case 1: return Value1;
    case 2: return Value2;
    case 3: return Value3;
    case 4: return Value4;
    case 5: return Value5;
  }
  return 0;
}

void TParameters::setValue(int i, int v) {
  switch (i) {
    case 1: Value1 = v; break;
    case 2: Value2 = v; break;
    case 3: Value3 = v; break;
    case 4: Value4 = v; break;
    case 5: Value5 = v; break;
  }
}

// clang-format off
void TParameters::setName(int i, const QString& v) {
  switch (i) {
    case 1: Name1 = v; break;
    case 2: Name2 = v; break;
    case 3: Name3 = v; break;
    case 4: Name4 = v; break;
    case 5: Name5 = v; break;
  }
}
// clang-format on

const QString& TParameters::name(int i) const {
  static const QString kEmpty;
  switch (i) {
    case 1: return Name1;
    case 2: return Name2;
    case 3: return Name3;
    case 4: return Name4;
    case 5: return Name5;
  }
  return kEmpty;
}

const std::vector<EffectInfo>& EffectCatalogue() {
  static const std::vector<EffectInfo> table = {
      {100, "Pencil Sketch 1", "PencilSketch1", "PencilSketch",
       {"edge threshold", "edge darkness", "brightness", "contrast", "color intensity"},
       {20, 50, 65, 5, 80}},
      {101, "Pencil Sketch 2", "PencilSketch2", "Pencil6",
       {"min stroke size", "max stroke size", "number of strokes", "color intensity", "quality"},
       {10, 40, 30, 0, 30}},
      {102, "Pencil Sketch 3", "PencilSketch3", "DynamicPencil",
       {"iterations", "stroke length", "blending", "contrast", "color intensity"},
       {20, 80, 30, 25, 0}},
      {200, "Black & White", "BlackAndWhite", "blackandwhiteInk",
       {"level of details", "lighten/darken", "simplification", "unused", "unused"},
       {50, 50, 0, 0, 0}},
      {201, "Stippling", "Stippling", "Stippling",
       {"darkening", "unused", "unused", "unused", "unused"},
       {50, 0, 0, 0, 0}},
      {202, "Felt-tip pen", "FeltTipPen", "MarkerRenderingEffect",
       {"stroke density", "stroke opacity", "stroke length", "stroke width", "edge intensity"},
       {65, 70, 30, 5, 40}},
      {203, "Comic print", nullptr, "ComicPrintHalftone",
       {"dot spacing", "min dot size", "max dot size", "color intensity", "contours"},
       {10, 0, 100, 50, 60}},
      {300, "Watercolor", "Watercolor", "CentralSpokeEffect",
       {"iterations", "brush complexity", "brush size", "opacity", "edge intensity"},
       {30, 40, 40, 100, 20}},
      {301, "Watercolor 2", "Watercolor2", "RegionGrowing",
       {"density", "region threshold", "brightness", "edge intensity", "saturation"},
       {90, 20, 60, 20, 55}},
      {302, "Oil Pastel", "OilPastel", "NewRandomStrokes_BestOfN",
       {"min brush size", "max brush size", "iterations", "quality", "opacity"},
       {10, 70, 30, 30, 100}},
      {303, "Watercolor splashes", "WatercolorSplashes", "NewDirectionalStrokesgood",
       {"min brush size", "max brush size", "iterations", "quality", "opacity"},
       {10, 70, 50, 50, 80}},
      {304, "Impasto brushstrokes", "ImpastoBrushstrokes", "SystematicPainting",
       {"min brush size", "max brush size", "iterations", "quality", "opacity"},
       {10, 50, 50, 50, 100}},
      {305, "Brushstrokes 2", "Brushstrokes2", "Ollivander",
       {"brush size", "iterations", "abstraction", "saturation", "opacity"},
       {50, 30, 25, 60, 70}},
      {306, "Smooth painting", "SmoothPainting", "TemplateMatching",
       {"max brush size", "iterations", "unused", "unused", "unused"},
       {35, 0, 0, 0, 0}},
      {307, "Stochastic Painting", "StochasticPainting", "StochasticPainting",
       {"min brush size", "max brush size", "iterations", "precision", "opacity"},
       {10, 50, 20, 50, 90}},
      {400, "Orton filter", "OrtonFilter", "OrtonFilter",
       {"glow radius", "exposure", "strength of effect", "vibrance", "darken/lighten"},
       {40, 25, 50, 50, 40}},
      {401, "Adjustments", "Adjustments", "Adjustments",
       {"luminosity", "contrast", "vibrance", "structure", "blur/sharpen"},
       {52, 52, 55, 15, 52}},
      {402, "Vintage / Sepia", "VintageSepia", "VintageSepia",
       {"color intensity", "strength of effect", "vignette", "grain", "blur"},
       {0, 70, 50, 50, 25}},
      {403, "Retro film", "RetroFilm", "RetroFilm",
       {"saturation", "warmth", "contrast", "grain", "vignette"},
       {30, 35, 60, 20, 25}},
  };
  return table;
}

namespace {

// Each effect's own peak, measured by
//   build/bin/quillora-bench-memory --sizes 1mp,12mp,9000x6000
// (a fresh process per run; the rise of resident memory during a full render through
// the runner, history snapshot included, on an opaque photo) with the defaults and with
// the sliders that drive the effect's memory at their worst: the largest factor at 12 MP
// and 9000 x 6000, plus 15 %, rounded up to a tenth; from 12 MP to 9000 x 6000 the
// factors stay level or fall. At 1 MP some are larger (5.0 for Oil Pastel), from fixed
// tables of a few megabytes that no large picture notices.
double EffectOwnMemoryFactor(int id) {
  struct Entry {
    int id;
    double factor;
  };
  static constexpr Entry kFactors[] = {
      {100, 11.5}, {101, 5.8}, {102, 4.6}, {200, 2.8}, {201, 1.5}, {202, 5.2}, {203, 13.9},
      {300, 7.0},  {301, 8.5}, {302, 2.5}, {303, 2.7}, {304, 3.9}, {305, 6.7}, {306, 21.8},
      {307, 2.9},  {400, 3.5}, {401, 6.7}, {402, 3.5}, {403, 1.4},
  };
  for (const Entry& e : kFactors)
    if (e.id == id) return e.factor;
  return 0.0;
}

// Whatever the effect, the result step holds the finished picture, its textured copy
// when "Add texture" is on and, for a translucent result, the straight-colour copy and
// the PNG bytes of the history snapshot: 4.0 at most, measured by
//   build/bin/quillora-bench-memory --sizes alpha:4272x2848 --texture Canvas
//       --effect 200 --effect 201 --effect 400 --effect 402 --effect 403
// with the same margin. It decides for the effects that need little of their own.
constexpr double kResultStepMemoryFactor = 4.7;

}  // namespace

double EffectMemoryFactor(int id) {
  const double own = EffectOwnMemoryFactor(id);
  return own > 0.0 ? std::max(own, kResultStepMemoryFactor) : 0.0;
}

const EffectInfo* FindEffect(int id) {
  for (const auto& e : EffectCatalogue())
    if (e.id == id) return &e;
  return nullptr;
}

bool IsCatalogueEffect(int id) { return FindEffect(id) != nullptr; }

const std::vector<EffectCategory>& EffectCategories() {
  static const std::vector<EffectCategory> categories = {
      {1, "      Sketch && Drawing", {100, 101, 102}},
      {2, "      Pen && Ink", {200, 201, 202, 203}},
      {3, "      Painting", {300, 301, 302, 303, 304, 305, 306, 307}},
      {4, "      Photo lab", {400, 401, 402, 403}},
  };
  return categories;
}

TParameters& ParamsFor(TParamTable& params, int id) {
  return params[size_t(std::clamp(id / 100, 0, 9))][size_t(std::clamp(id % 100, 0, 19))];
}

const TParameters& ParamsFor(const TParamTable& params, int id) {
  return params[size_t(std::clamp(id / 100, 0, 9))][size_t(std::clamp(id % 100, 0, 19))];
}

void InitializeParameters(TParamTable& params) {
  for (const auto& e : EffectCatalogue()) {
    TParameters& p = ParamsFor(params, e.id);
    p.Value1 = e.defaults[0];
    p.Value2 = e.defaults[1];
    p.Value3 = e.defaults[2];
    p.Value4 = e.defaults[3];
    p.Value5 = e.defaults[4];
    p.Name1 = QString::fromUtf8(e.paramNames[0]);
    p.Name2 = QString::fromUtf8(e.paramNames[1]);
    p.Name3 = QString::fromUtf8(e.paramNames[2]);
    p.Name4 = QString::fromUtf8(e.paramNames[3]);
    p.Name5 = QString::fromUtf8(e.paramNames[4]);
  }
}

QString EffectDisplayName(int id) {
  if (const EffectInfo* e = FindEffect(id)) return QString::fromUtf8(e->displayName);
  if (id == 900) return QStringLiteral("Brushstrokes Frame");
  if (id == 901) return QStringLiteral("Manual brush");  // a stroke being applied
  if (id == 902) return QStringLiteral("Script");        // a script running
  return QStringLiteral("Unknown Effect");
}

QString GetEffectName(int id) { return Translate(EffectDisplayName(id)); }

int ScriptNameToEffect(const QString& name) {
  bool isNumber = false;
  const int number = name.toInt(&isNumber, 10);
  // A negative identifier can never name an effect; it reads as "no match".
  if (isNumber) return number < 0 ? -1 : number;
  const QString key = name.trimmed().toUpper();
  for (const auto& e : EffectCatalogue()) {
    if (!e.scriptName) continue;
    if (key == QString::fromUtf8(e.scriptName).toUpper()) return e.id;
    if (key == QString::fromUtf8(e.displayName).toUpper()) return e.id;
  }
  return -1;
}

QString EffectToScriptName(int id) {
  const EffectInfo* e = FindEffect(id);
  if (e && e->scriptName) return QString::fromUtf8(e->displayName);
  return QStringLiteral("Effect %1").arg(id);
}

bool ReadsEraseBackground(int id) {
  switch (id) {
    case 202: case 300: case 301: case 302: case 303: case 304: case 305: case 307:
      return true;
  }
  return false;
}

bool NeedsBrushSetup(int id) { return id == 302 || id == 303 || id == 304 || id == 307; }

namespace {
TranslatorFn g_translator = nullptr;
}

void SetTranslator(TranslatorFn fn) { g_translator = fn; }

QString Translate(const QString& english) {
  return g_translator ? g_translator(english) : english;
}

}  // namespace quillora
