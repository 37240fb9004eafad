// The script language's parsed form: one record per command line, and the parser that
// makes them from the lines of a script. The parser checks syntax only; whether a
// slot, a texture or a frame exists is the engine's business when the script runs.
#pragma once

#include "gfx/surface.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace quillora {

enum class TScriptCommandKind : uint8_t {
  sckEffect,
  sckSave,
  sckLoad,
  sckSwap,
  sckReset,
  sckBlend,
  sckTexture,
  sckFrame,
  sckText,
  sckFont,
  sckResize,
  sckClear,  // CLEAR and NOCLEAR
};

// One command line; only the fields of its kind mean anything. The start values are
// what a field holds when its line does not set it.
struct TScriptCommand {
  TScriptCommandKind Kind = TScriptCommandKind::sckEffect;
  int LineNumber = 0;  // 1-based; blank and comment lines count
  int EffectNumber = 0;
  int P1 = 0;  // EFFECT: first value; CLEAR/NOCLEAR: 1 for CLEAR, 0 for NOCLEAR
  int P2 = 0;
  int P3 = 0;
  int P4 = 0;
  int P5 = 0;
  QString SlotName;           // SAVE, LOAD, SWAP; lower case
  QString BlendSlot;          // lower case
  float BlendOpacity = 0.0f;  // 0..1
  gfx::BlendMode BlendMode = gfx::BlendMode::SrcOver;
  int TextureStrength = -1;    // -1: the current setting
  float TextureScale = -1.0f;  // negative: the current setting
  int TextureIndex = 0;        // -1 when the text after "#" is not a number
  QString FrameStyle;          // "brushstrokes" for a painted border, empty for an image frame
  int FrameIndex = -1;         // negative: the current frame
  int FrameSize = -1;          // negative: the default
  uint32_t FrameColor = 0;     // 0xAARRGGBB; 0: the current setting
  int FrameBrushSize = 40;
  float TextX = 0.0f;
  float TextY = 0.0f;
  bool TextXPercent = false;
  bool TextYPercent = false;
  QString TextString;
  uint32_t TextColorOverride = 0;  // 0: none
  float TextSizeOverride = 0.0f;   // 0 or less: none
  QString TextFontOverride;
  QString TextStyleOverride;
  int TextShadowOverride = -1;  // 1 on, 0 off, -1 not given
  QString FontName;
  float FontSize = 0.0f;
  QString FontStyleStr;
  uint32_t FontColor = 0;  // 0: unchanged
  float ResizeW = 0.0f;
  float ResizeH = 0.0f;
  bool ResizeWPercent = false;
  bool ResizeHPercent = false;
};

using TScript = std::vector<TScriptCommand>;

}  // namespace quillora
