// One line of text drawn onto a picture: the text tool commits through it and the
// script command TEXT draws with it. The typeface is chosen with fallbacks, bold and
// italic are synthesised where the family has no such face, and the ink bounds are
// measured for placement. Also the list of installed families as the font list shows
// them.
//
// No widgets: any thread that has a QGuiApplication (fonts need one).
#pragma once

#include "gfx/image.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <cstdint>
#include <vector>

class QPainter;

namespace quillora {

// A font style as the tool and scripts keep it: weight 400 regular, 700 bold; width 5
// normal; slanted or upright. Faces are matched at the family's normal width (callers
// only ever ask for 5), and never stretched.
struct TextFontStyle {
  int weight = 400;
  int width = 5;
  bool slanted = false;
};

// A drop shadow under the text: the text's coverage blurred with `sigma`, moved by
// (offset, offset), tinted `argb` (0xAARRGGBB). `on` false draws none.
struct TextShadow {
  bool on = false;
  float offset = 0.0f;
  float sigma = 0.0f;
  uint32_t argb = 0;
};

// The text tool's shadow: offset 5, sigma 3, black at alpha 191.
TextShadow ToolTextShadow();
// The script's shadow, which grows with the text: offset max(2, size x 0.05), sigma
// max(2, size x 0.04), black at alpha 221.
TextShadow ScriptTextShadow(float size);

struct TextStyle {
  QString family;      // as the user named it; resolved with fallbacks
  float size = 24.0f;  // pixels of the picture, fractional sizes honoured
  TextFontStyle style;
  uint32_t argb = 0xFFFFFFFF;  // 0xAARRGGBB, unpremultiplied
  TextShadow shadow;
};

// A laid-out line: the outline of the text with its baseline origin at (0, 0), in the
// resolved typeface, emboldened and skewed where the typeface lacks the face.
class TextLine {
 public:
  TextLine() = default;
  TextLine(const QString& text, const TextStyle& style);

  bool isEmpty() const { return path_.isEmpty(); }
  const TextStyle& style() const { return style_; }
  // The family the text is drawn in, as the system names it: the requested one (in any
  // letter case; a name from the font list finds the family it was made from), else
  // "Arial" or the face the system draws for it ("Liberation Sans" on Debian), else the
  // default typeface of the system. Empty when no family has outlines.
  const QString& resolvedFamily() const { return family_; }
  bool syntheticBold() const { return syntheticBold_; }
  bool syntheticSkew() const { return syntheticSkew_; }

  // The advance width of the text and the font's ascent (negative: above the
  // baseline) and descent (positive), at the style's size.
  float advance() const { return advance_; }
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }
  // The bounds of the ink relative to the baseline origin (emboldening and skew
  // included, the shadow not).
  QRectF inkBounds() const { return ink_; }
  // The outline, filled with the winding rule, at baseline origin (0, 0).
  const QPainterPath& path() const { return path_; }

  // Draws the line with its baseline origin at `origin` through the painter's
  // transform: the shadow first (when the style has one; its offset and blur scale
  // with the transform), then the text in the style's colour. Only what falls inside
  // the painter's clip or device is rasterised, so a huge line stays quick. Throws
  // gfx::Error when the memory for the shadow's layer runs out.
  void Draw(QPainter& painter, QPointF origin) const;

 private:
  // One glyph of the line: its outline (an index into shapes_) and where its origin sits
  // relative to the line's baseline origin.
  struct PlacedGlyph {
    int shape;
    QPointF at;
  };
  // The outline of the glyphs whose ink meets `rect` (the line's own coordinates).
  QPainterPath pathWithin(const QRectF& rect) const;
  void drawShadow(QPainter& painter, const QTransform& toDevice, const QTransform& fromDevice,
                  const QTransform& pixelRatio, const QRectF& visible) const;

  TextStyle style_;
  QString family_;
  bool syntheticBold_ = false;
  bool syntheticSkew_ = false;
  float advance_ = 0.0f;
  float ascent_ = 0.0f;
  float descent_ = 0.0f;
  QRectF ink_;
  QPainterPath path_;
  std::vector<QPainterPath> shapes_;  // distinct glyph outlines at the style's size
  std::vector<QRectF> shapeBounds_;
  std::vector<PlacedGlyph> glyphs_;
};

// `image` with `text` drawn on it, its baseline origin at `origin` (picture pixels).
// Text outside the picture is clipped; an empty text, a text without ink (spaces) or an
// empty image returns `image` itself.
// Throws gfx::Error when memory runs out.
gfx::Image DrawTextLine(const gfx::Image& image, const QString& text, QPointF origin,
                        const TextStyle& style);

// Where a script's TEXT puts the baseline origin so that the ink box lands at (x, y):
// a coordinate with its percent flag is a share of the picture's side, anchoring the
// box's near edge below 50, its centre at 50 and its far edge above 50; without the
// flag the box's left (top) edge is at x (y).
QPointF PlaceTextOrigin(QSize imageSize, float x, bool xPercent, float y, bool yPercent,
                        const QRectF& inkBounds);

// A family name as the font list shows it: trimmed, weight, width and slant words
// taken off its end ("Arial Narrow Bold" is "Arial"), and every "Segoe UI Variable
// ..." is "Segoe UI Variable".
QString NormalizeFontFamilyName(const QString& name);
// The installed families, normalised, sorted without duplicates (letter case aside),
// vertical variants ("@...") left out, and without the foundry Qt appends to families
// that share a name ("Nimbus Sans [urw]" is "Nimbus Sans"). Built once per process and
// then returned from memory; any thread.
QStringList InstalledFontFamilies();

}  // namespace quillora
