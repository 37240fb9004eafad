// The script engine: runs a parsed script on one picture, keeping a working image,
// named slots and a text style, reporting each step and stopping when asked.
//
// Effects run through the runner's synchronous ProcessEffectOnSurface on the thread
// that calls Run; the "Erase background" switch is read and set on the interface
// thread through the runner's host. Run must be called on a worker thread when the
// host is a window (its interface calls are synchronous).
#pragma once

#include "gfx/image.h"
#include "scripting/script_command.h"

#include <QString>
#include <functional>
#include <map>
#include <vector>

namespace quillora {

class EffectRunner;

// The style TEXT draws in unless its line says otherwise; FONT changes it.
struct TScriptTextState {
  QString FontName = QStringLiteral("Arial");
  float FontSize = 24.0f;
  int FontWeight = 400;
  bool FontSlanted = false;
  uint32_t Color = 0xFFFFFFFF;
  bool Shadow = false;
};

// The assets of one run, copied by the engine at its start.
struct TScriptContext {
  std::vector<gfx::Image> FrameBitmaps;  // #0 the current frame when there is one
  int FrameMarginSize = 20;
  uint32_t FrameMarginColor = 0xFFFFFFFF;
  int TextureStrength = 50;
  float TextureScale = 1.0f;
  gfx::Image BrushAtlas;  // the brush atlas of painted borders; empty: none
  std::vector<gfx::Image> TextureBitmaps;
};

// The assets of the built-in picture holder: the current frame (when one was chosen)
// then the built-in frames; `chosenTexture` (when not empty) then the built-in textures;
// the painted border's brush atlas. The settings keep their start values. On the
// interface thread, since it reads the holder.
TScriptContext BuiltInScriptAssets(const gfx::Image& chosenTexture = {});

using TScriptProgressProc = std::function<void(int step, int total, const QString& description)>;
using TScriptCancelFunc = std::function<bool()>;

class TScriptEngine {
 public:
  explicit TScriptEngine(EffectRunner& runner);

  // Runs `AScript` starting from `AWorkingImage` with "src" = `ASourceImage` and "dst" =
  // `AWorkingImage`. Returns the final working image and an empty `AError`, or an empty
  // image and one line of text: "Script is empty", "No image loaded", "Cancelled by
  // user" or "Line %d: ..." (the line's prefix once). However it ends, the "Erase
  // background" switch is as it was before, and a run that fails after RESIZE showed
  // its picture as the host's result puts the earlier result back. Every new picture
  // goes through the admission rule first, so a script that piles up pictures or asks
  // for a huge size ends with a "Line %d: ..." message, not exhausted memory.
  gfx::Image Run(const TScript& AScript, const gfx::Image& ASourceImage,
                 const gfx::Image& AWorkingImage, const TScriptContext& AContext, QString& AError);

  TScriptProgressProc OnProgress;
  TScriptCancelFunc OnCancel;

 private:
  void CheckCancel();
  void DoEffect(const TScriptCommand& c);
  void DoSave(const TScriptCommand& c);
  void DoLoad(const TScriptCommand& c);
  void DoSwap(const TScriptCommand& c);
  void DoReset(const TScriptCommand& c);
  void DoBlend(const TScriptCommand& c);
  void DoTexture(const TScriptCommand& c);
  void DoFrame(const TScriptCommand& c);
  void DoText(const TScriptCommand& c);
  void DoFont(const TScriptCommand& c);
  void DoResize(const TScriptCommand& c);
  void DoClear(const TScriptCommand& c);

  EffectRunner& runner_;
  gfx::Image FWorking;
  std::map<QString, gfx::Image> FSlots;
  TScriptTextState FTextState;
  TScriptContext FContext;
  // The host's result image before RESIZE first showed a working image in its place,
  // so a run that fails afterwards can put it back.
  bool shownResize_ = false;
  gfx::Image resultBeforeResize_;
};

}  // namespace quillora
