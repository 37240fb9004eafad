/*
 * Runs a parsed script against a working image. Run resets the slots, with "src" and "dst" holding
 * the two given pictures, and resets the FONT state, then hands each command to a Do* method that
 * usually replaces FWorking. A Do* method that fails throws ScriptFailure with the line already in
 * its message, and Run turns every exception into AError. Every call on the host goes through
 * UiDispatcher::Synchronize. RESIZE shows its result at once and keeps the picture shown before
 * the first RESIZE, so a failed run can put it back and the user sees no change.
 */
#include "scripting/script_engine.h"

#include "brushes/image_repository.h"

#include "engine/effect_services.h"
#include "engine/runner.h"
#include "engine/ui_dispatcher.h"
#include "gfx/admission.h"
#include "gfx/surface.h"
#include "scripting/script_parser.h"
#include "tools/blend.h"
#include "tools/brushstrokes_frame.h"
#include "tools/image_frame.h"
#include "tools/resize.h"
#include "tools/text_draw.h"
#include "tools/texture_overlay.h"

#include <QSize>
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>

namespace quillora {

namespace {

// A command's failure with its whole message, "Line %d: " included, so the run does
// not prefix it a second time.
class ScriptFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Run reports e.what() of a ScriptFailure unchanged, so this is the only place the "Line N: "
// prefix is added for these failures.
[[noreturn]] void Fail(const TScriptCommand& c, const QString& text) {
  throw ScriptFailure(QStringLiteral("Line %1: %2").arg(c.LineNumber).arg(text).toStdString());
}

// The style words of the script language; any other word is regular.
TextFontStyle StyleFromWord(const QString& word) {
  // Case and surrounding spaces are ignored, so " boldItalic " gives weight 700 and slanted. An
  // unknown word gives a default TextFontStyle rather than an error.
  const QString w = word.trimmed().toUpper();
  TextFontStyle style;
  if (w == QLatin1String("BOLD")) {
    style.weight = 700;
  } else if (w == QLatin1String("ITALIC")) {
    style.slanted = true;
  } else if (w == QLatin1String("BOLDITALIC")) {
    style.weight = 700;
    style.slanted = true;
  }
  return style;
}

// One side of RESIZE's new size, kept in double: a script may ask for 1e30 pixels, and
// the admission rule, not an int conversion, is what refuses that.
double NewSide(int current, float value, bool percent) {
  // For 800 pixels at 50 percent this gives 400. At 0.01 percent it gives 0.08, rounded to 0 and
  // raised to 1. An absolute 0 stays 0, and DoResize refuses it.
  if (percent) return std::max(1.0, std::nearbyint(double(current) * double(value) / 100.0));
  return std::nearbyint(double(value));
}

// Past this a side is not a picture, only a number the admission rule refuses; it keeps
// the conversion to 64 bits defined.
constexpr double kSideLimit = 1e12;

qint64 ClampSide(double side) {
  // NaN is the only value unequal to itself. Mapping it to 0 sends it to DoResize's "w <= 0"
  // failure instead of through std::clamp and the cast.
  if (!(side == side)) return 0;  // NaN
  return qint64(std::clamp(side, -kSideLimit, kSideLimit));
}

// Admits a new picture of the working image's size before a command makes it, so a run
// that keeps many pictures in slots ends with a message rather than exhausted memory.
void AdmitPictures(qint64 width, qint64 height, int pictures) {
  // The byte count is worked out in double, so it cannot overflow. For example, 4000 x 3000 for
  // two pictures gives 4000 * 3000 * 4 * 2 = 96e6 bytes.
  gfx::AdmitPictureSize(width, height, double(width) * double(height) * 4.0 * pictures);
}

}  // namespace

TScriptEngine::TScriptEngine(EffectRunner& runner) : runner_(runner) {}

void TScriptEngine::CheckCancel() {
  // The runner's flag too: it is the one the effects watch, and a cancel raised there
  // must also stop the steps between effects.
  if ((OnCancel && OnCancel()) || runner_.CancelFlag()) throw EEffectAborted();
}

gfx::Image TScriptEngine::Run(const TScript& AScript, const gfx::Image& ASourceImage,
                              const gfx::Image& AWorkingImage, const TScriptContext& AContext,
                              QString& AError) {
  // An empty AError after the call means success, so a message left from an earlier run must not
  // remain.
  AError.clear();
  if (AScript.empty()) {
    AError = QStringLiteral("Script is empty");
    return {};
  }
  if (ASourceImage.isEmpty() || AWorkingImage.isEmpty()) {
    AError = QStringLiteral("No image loaded");
    return {};
  }

  // Slots and text state from a previous run are dropped, so each run starts from the same state
  // whatever the last script did.
  FContext = AContext;
  FSlots.clear();
  FSlots[QStringLiteral("src")] = ASourceImage;
  FSlots[QStringLiteral("dst")] = AWorkingImage;
  FWorking = AWorkingImage;
  FTextState = TScriptTextState();
  shownResize_ = false;
  resultBeforeResize_ = {};

  EffectHost& host = runner_.host();
  bool eraseBefore = true;
  // The erase-background setting is saved here so the end of Run can restore it. A CLEAR or
  // NOCLEAR therefore lasts only for the run.
  UiDispatcher::Synchronize([&] { eraseBefore = host.EraseBackgroundChecked(); }, runner_.Life());

  const int total = int(AScript.size());
  // The catch handlers read this to name the failing line. It stays null, and the line shows as 0,
  // only if the failure comes before the first command.
  const TScriptCommand* current = nullptr;
  try {
    for (int i = 0; i < total; ++i) {
      const TScriptCommand& c = AScript[size_t(i)];
      current = &c;
      // Progress is reported before the cancel check, numbered 1..total, so the step being
      // cancelled has already been shown.
      if (OnProgress) OnProgress(i + 1, total, ScriptStepDescription(c));
      CheckCancel();
      switch (c.Kind) {
        case TScriptCommandKind::sckEffect:
          DoEffect(c);
          break;
        case TScriptCommandKind::sckSave:
          DoSave(c);
          break;
        case TScriptCommandKind::sckLoad:
          DoLoad(c);
          break;
        case TScriptCommandKind::sckSwap:
          DoSwap(c);
          break;
        case TScriptCommandKind::sckReset:
          DoReset(c);
          break;
        case TScriptCommandKind::sckBlend:
          DoBlend(c);
          break;
        case TScriptCommandKind::sckTexture:
          DoTexture(c);
          break;
        case TScriptCommandKind::sckFrame:
          DoFrame(c);
          break;
        case TScriptCommandKind::sckText:
          DoText(c);
          break;
        case TScriptCommandKind::sckFont:
          DoFont(c);
          break;
        case TScriptCommandKind::sckResize:
          DoResize(c);
          break;
        case TScriptCommandKind::sckClear:
          DoClear(c);
          break;
      }
    }
  } catch (const EEffectAborted&) {
    // ScriptFailure derives from std::runtime_error, so it must be caught before std::exception,
    // or its message would get a second "Line N: " prefix. std::bad_alloc is caught before
    // std::exception for the same reason, to give its own message.
    AError = QStringLiteral("Cancelled by user");
  } catch (const ScriptFailure& e) {
    AError = QString::fromStdString(e.what());
  } catch (const std::bad_alloc&) {
    AError = QStringLiteral("Line %1: Not enough memory").arg(current ? current->LineNumber : 0);
  } catch (const std::exception& e) {
    AError = QStringLiteral("Line %1: %2")
                 .arg(current ? current->LineNumber : 0)
                 .arg(QString::fromUtf8(e.what()));
  } catch (...) {
    AError = QStringLiteral("Line %1: Unknown error").arg(current ? current->LineNumber : 0);
  }

  // A failure returns an empty image. The members are then cleared so that no slot picture stays
  // in memory between runs.
  gfx::Image result = AError.isEmpty() ? FWorking : gfx::Image();
  const bool putBackResult = !AError.isEmpty() && shownResize_;
  const gfx::Image resultBefore = resultBeforeResize_;
  FWorking = {};
  FSlots.clear();
  resultBeforeResize_ = {};
  UiDispatcher::Synchronize(
      [&] {
        // The setting is restored after every run, successful or not.
        host.SetEraseBackgroundChecked(eraseBefore);
        // A failed run changes nothing the user sees: the picture RESIZE showed goes.
        if (putBackResult) {
          host.SetResultImage(resultBefore);
          host.RedrawMainView();
        }
      },
      runner_.Life());
  return result;
}

void TScriptEngine::DoEffect(const TScriptCommand& c) {
  if (FWorking.isEmpty()) Fail(c, QStringLiteral("No working image for EFFECT"));
  const int w = FWorking.width(), h = FWorking.height();
  QString message;
  // There are two memory checks. The first asks about this effect's own needs for the size, and
  // the second admits the surface picture.
  if (!EffectFitsInMemory(c.EffectNumber, w, h, &message)) Fail(c, message);
  AdmitPictures(w, h, 1);
  std::optional<gfx::Surface> surface;
  try {
    // std::bad_alloc is a std::exception too, so an allocation failure also becomes this line's
    // message.
    surface.emplace(w, h);
  } catch (const std::exception&) {
    Fail(c, QStringLiteral("Could not create surface"));
  }
  // Clearing and then drawing with nearest sampling copies the pixels at the same size, without
  // resampling.
  surface->clear(0);
  surface->drawImage(FWorking, 0, 0, gfx::Sampling::Nearest);
  runner_.ProcessEffectOnSurface(FWorking, *surface, c.EffectNumber, c.P1, c.P2, c.P3, c.P4, c.P5);
  surface->flush();
  FWorking = surface->snapshot();
}

void TScriptEngine::DoSave(const TScriptCommand& c) {
  if (FWorking.isEmpty()) Fail(c, QStringLiteral("No working image to SAVE"));
  // Images are shared, so a slot costs memory only while its picture differs.
  FSlots[c.SlotName] = FWorking;
}

void TScriptEngine::DoLoad(const TScriptCommand& c) {
  const auto it = FSlots.find(c.SlotName);
  if (it == FSlots.end()) Fail(c, QStringLiteral("Slot \"%1\" not found").arg(c.SlotName));
  FWorking = it->second;
}

void TScriptEngine::DoSwap(const TScriptCommand& c) {
  const auto it = FSlots.find(c.SlotName);
  if (it == FSlots.end()) Fail(c, QStringLiteral("Slot \"%1\" not found").arg(c.SlotName));
  // The named slot receives the previous working image, so a second SWAP with the same name undoes
  // the first.
  std::swap(FWorking, it->second);
}

void TScriptEngine::DoReset(const TScriptCommand& c) {
  const auto it = FSlots.find(QStringLiteral("src"));
  // RESET takes whatever "src" holds now. That can differ from the run's source image after SAVE,
  // SWAP or RESIZE.
  if (it == FSlots.end()) Fail(c, QStringLiteral("\"src\" slot not found (should never happen)"));
  FWorking = it->second;
}

void TScriptEngine::DoBlend(const TScriptCommand& c) {
  const auto it = FSlots.find(c.BlendSlot);
  if (it == FSlots.end())
    Fail(c, QStringLiteral("Slot \"%1\" not found for BLEND").arg(c.BlendSlot));
  const gfx::Image& overlay = it->second;
  // An empty working image or empty overlay makes BLEND do nothing rather than fail.
  if (FWorking.isEmpty() || overlay.isEmpty()) return;
  const bool stretched =
      overlay.width() != FWorking.width() || overlay.height() != FWorking.height();
  // Room for two pictures is admitted when the overlay's size differs from the working image's,
  // and for one otherwise.
  AdmitPictures(FWorking.width(), FWorking.height(), stretched ? 2 : 1);
  FWorking = BlendImages(FWorking, overlay, c.BlendOpacity, c.BlendMode, BlendFit::Stretch);
}

void TScriptEngine::DoTexture(const TScriptCommand& c) {
  // A TextureIndex of -1, from text after "#" that is not a number, falls back to texture 0.
  const int index = std::max(0, c.TextureIndex);
  const int count = int(FContext.TextureBitmaps.size());
  if (count == 0) Fail(c, QStringLiteral("No texture loaded (select a texture first)"));
  if (index >= count)
    Fail(c, QStringLiteral("Texture #%1 not found (only %2 available)").arg(index).arg(count));
  const gfx::Image& texture = FContext.TextureBitmaps[size_t(index)];
  if (texture.isEmpty()) Fail(c, QStringLiteral("Texture #%1 is empty").arg(index));
  const int strength = c.TextureStrength < 0 ? FContext.TextureStrength : c.TextureStrength;
  const float scale = c.TextureScale >= 0.0f ? c.TextureScale : FContext.TextureScale;
  // The texture checks come before this return, so a missing texture is reported even when there
  // is no working image.
  if (FWorking.isEmpty()) return;
  AdmitPictures(FWorking.width(), FWorking.height(), 1);
  FWorking = ApplyTexture(FWorking, texture, strength, scale);
}

void TScriptEngine::DoFrame(const TScriptCommand& c) {
  if (c.FrameStyle == QLatin1String("brushstrokes")) {
    if (FContext.BrushAtlas.isEmpty())
      Fail(c, QStringLiteral("No brush atlas available for brushstrokes frame"));
    // A width of 60 is used when the script gives none. The brush size is clamped, so 5 becomes 10
    // and 500 becomes 200.
    const int width = c.FrameSize < 0 ? 60 : c.FrameSize;
    // A color of 0 means "use the current setting", so a script cannot ask for a fully transparent
    // black margin.
    const uint32_t color = c.FrameColor != 0 ? c.FrameColor : FContext.FrameMarginColor;
    const int brush = std::clamp(c.FrameBrushSize, 10, 200);
    BrushstrokesFrameOptions options;
    // The strokes of a large picture take a while; a cancel stops them too.
    options.checkCancelled = [this] { CheckCancel(); };
    FWorking = AddBrushstrokesFrame(FWorking, gfx::Image(), FContext.BrushAtlas, color, width,
                                    brush, options)
                   .result;
    return;
  }
  const int index = std::max(0, c.FrameIndex);
  const int count = int(FContext.FrameBitmaps.size());
  if (count == 0) Fail(c, QStringLiteral("No frame loaded (select a frame first)"));
  if (index >= count)
    Fail(c, QStringLiteral("Frame #%1 not found (only %2 available)").arg(index).arg(count));
  const gfx::Image& frame = FContext.FrameBitmaps[size_t(index)];
  if (frame.isEmpty()) Fail(c, QStringLiteral("Frame #%1 is empty").arg(index));
  const int margin = c.FrameSize < 0 ? FContext.FrameMarginSize : c.FrameSize;
  const uint32_t color = c.FrameColor != 0 ? c.FrameColor : FContext.FrameMarginColor;
  FWorking = ApplyImageFrame(FWorking, frame, margin, color);
}

void TScriptEngine::DoText(const TScriptCommand& c) {
  if (FWorking.isEmpty()) Fail(c, QStringLiteral("No working image for TEXT"));
  // Empty text, and text with nothing to draw, leave the picture unchanged without an error.
  if (c.TextString.isEmpty()) return;
  TextStyle style;
  style.family = c.TextFontOverride.isEmpty() ? FTextState.FontName : c.TextFontOverride;
  style.size = c.TextSizeOverride > 0.0f ? c.TextSizeOverride : FTextState.FontSize;
  if (c.TextStyleOverride.isEmpty()) {
    style.style.weight = FTextState.FontWeight;
    style.style.slanted = FTextState.FontSlanted;
  } else {
    style.style = StyleFromWord(c.TextStyleOverride);
  }
  style.argb = c.TextColorOverride != 0 ? c.TextColorOverride : FTextState.Color;
  // A value of 1 forces the shadow and 0 suppresses it. Only -1 follows the shadow setting in the
  // text state.
  const bool shadow =
      c.TextShadowOverride == 1 || (c.TextShadowOverride == -1 && FTextState.Shadow);
  if (shadow) style.shadow = ScriptTextShadow(style.size);

  AdmitPictures(FWorking.width(), FWorking.height(), 1);
  const TextLine line(c.TextString, style);
  if (line.isEmpty()) return;
  const QPointF origin = PlaceTextOrigin(QSize(FWorking.width(), FWorking.height()), c.TextX,
                                         c.TextXPercent, c.TextY, c.TextYPercent, line.inkBounds());
  FWorking = DrawTextLine(FWorking, c.TextString, origin, style);
}

void TScriptEngine::DoFont(const TScriptCommand& c) {
  // FONT changes only the fields its line gives. The result carries over to every later TEXT line
  // of this run.
  if (!c.FontName.isEmpty()) FTextState.FontName = c.FontName;
  if (c.FontSize > 0.0f) FTextState.FontSize = c.FontSize;
  if (!c.FontStyleStr.isEmpty()) {
    const TextFontStyle style = StyleFromWord(c.FontStyleStr);
    FTextState.FontWeight = style.weight;
    FTextState.FontSlanted = style.slanted;
  }
  if (c.FontColor != 0) FTextState.Color = c.FontColor;
}

void TScriptEngine::DoResize(const TScriptCommand& c) {
  if (FWorking.isEmpty()) Fail(c, QStringLiteral("No working image for RESIZE"));
  const qint64 w = ClampSide(NewSide(FWorking.width(), c.ResizeW, c.ResizeWPercent));
  const qint64 h = ClampSide(NewSide(FWorking.height(), c.ResizeH, c.ResizeHPercent));
  if (w <= 0 || h <= 0) Fail(c, QStringLiteral("Could not create %1x%2 surface").arg(w).arg(h));

  const auto src = FSlots.find(QStringLiteral("src"));
  const bool haveSource = src != FSlots.end() && !src->second.isEmpty();
  // Equal ids mean "src" and the working image are one picture, for example right after RESET.
  // That picture is resized once and then shared.
  const bool sourceIsWorking = haveSource && src->second.uniqueId() == FWorking.uniqueId();
  const bool resizeSource = haveSource && !sourceIsWorking;
  // Both new pictures are admitted before either is made; past the cap or the memory
  // this is the user's message, never an allocation of that size.
  AdmitPictures(w, h, resizeSource ? 2 : 1);
  // The source is resized along with the working image, so a later RESET or LOAD "src" gives a
  // picture of the new size.
  if (resizeSource) {
    ResizedPair pair = ResizeImages(src->second, FWorking, int(w), int(h));
    src->second = pair.source;
    FWorking = pair.result;
  } else {
    FWorking = ResizeImage(FWorking, int(w), int(h));
    // The source is the working image itself: one picture serves both.
    if (sourceIsWorking) src->second = FWorking;
  }

  EffectHost& host = runner_.host();
  const gfx::Image shown = FWorking;
  // Only the first RESIZE of a run records the picture shown before it. A failure then restores
  // the view from before all of the run's resizes.
  const bool first = !shownResize_;
  UiDispatcher::Synchronize(
      [&] {
        if (first) resultBeforeResize_ = host.ResultImage();
        host.SetResultImage(shown);
        host.RedrawMainView();
      },
      runner_.Life());
  shownResize_ = true;
}

void TScriptEngine::DoClear(const TScriptCommand& c) {
  // The parser stores 1 for CLEAR and 0 for NOCLEAR.
  const bool erase = c.P1 == 1;
  EffectHost& host = runner_.host();
  UiDispatcher::Synchronize([&] { host.SetEraseBackgroundChecked(erase); }, runner_.Life());
}

// The current frame and the chosen texture are placed first, so index 0 is the current selection
// and the lists follow. Empty images are skipped, so each index counts only usable pictures.
TScriptContext BuiltInScriptAssets(const gfx::Image& chosenTexture) {
  TForm3& holder = TForm3::Instance();
  TScriptContext context;
  const gfx::Image current = holder.Picture(QStringLiteral("Frame"));
  if (!current.isEmpty()) context.FrameBitmaps.push_back(current);
  for (const NamedImage& item : holder.ImageList(QStringLiteral("FrameList")))
    if (!item.image.isEmpty()) context.FrameBitmaps.push_back(item.image);
  if (!chosenTexture.isEmpty()) context.TextureBitmaps.push_back(chosenTexture);
  for (const NamedImage& item : holder.ImageList(QStringLiteral("TextureList")))
    if (!item.image.isEmpty()) context.TextureBitmaps.push_back(item.image);
  context.BrushAtlas = holder.Picture(QStringLiteral("TemplateMatchingBrushes"));
  return context;
}

}  // namespace quillora
