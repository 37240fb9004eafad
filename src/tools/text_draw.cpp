#include "tools/text_draw.h"

#include "gfx/admission.h"
#include "gfx/filters.h"
#include "gfx/surface.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace quillora {

namespace {

// Glyphs are laid out at this pixel size and their outlines scaled to the style's size,
// so a fractional size is honoured exactly and the shape never depends on the size's
// integer part. At 64 pixels or more Qt never emboldens a face on its own, and the
// engine's whole-pixel metrics are off by less than a thousandth.
constexpr int kReferencePixels = 1024;

// The skew of a slanted style whose family has no italic face: x' = x - 0.25 y about
// the baseline, with y pointing down, so upright glyphs lean right.
constexpr qreal kSyntheticSkew = -0.25;

// The largest blur the graphics layer applies; a larger sigma blurs no further, so the
// shadow's reach stops growing there too.
constexpr qreal kMaxShadowSigma = 532.0;

// The width of the stroke that thickens a face without a bold weight, as a share of the
// size: 1/24 up to 9 pixels, 1/32 from 36 pixels, linear in between. The outline grows
// by half of it on every side, as the usual engines do for a synthetic bold.
qreal SyntheticBoldStroke(qreal size) {
  constexpr qreal kSmall = 9.0, kLarge = 36.0;
  const qreal t = std::clamp((size - kSmall) / (kLarge - kSmall), 0.0, 1.0);
  return size * (1.0 / 24.0 + t * (1.0 / 32.0 - 1.0 / 24.0));
}

// "Nimbus Sans [urw]" is "Nimbus Sans": the system names a family after its foundry when
// two foundries share the name.
QString WithoutFoundry(const QString& family) {
  const qsizetype bracket = family.lastIndexOf(QLatin1String(" ["));
  return bracket > 0 && family.endsWith(QLatin1Char(']')) ? family.left(bracket) : family;
}

// The family Qt actually draws for `request`, when it has scalable outlines; else empty.
QString UsableFamily(const QString& request) {
  if (request.isEmpty()) return {};
  QFont font(request);
  font.setPixelSize(kReferencePixels);
  const QString actual = QFontInfo(font).family();
  if (actual.isEmpty() || !QFontDatabase::isSmoothlyScalable(actual)) return {};
  return actual;
}

// The installed family named `name` in any letter case, or empty. Only a name the
// system lists is taken: asked for a family it lacks, Qt would quietly draw another.
// A name as the font list shows it finds the family it was made from, so every entry
// of the list draws in its own family ("Inter Semi" is "Inter Semi Bold").
QString InstalledFamily(const QString& name) {
  const QString wanted = name.trimmed();
  if (wanted.isEmpty()) return {};
  const QStringList families = QFontDatabase::families();
  auto find = [&](const auto& named) -> QString {
    for (const QString& family : families)
      if (named(family).compare(wanted, Qt::CaseInsensitive) == 0) return family;
    return {};
  };
  QString request = find([](const QString& family) { return family; });
  // The bare name of a family listed per foundry: Qt picks the foundry.
  if (request.isEmpty() && !find(WithoutFoundry).isEmpty()) request = wanted;
  if (request.isEmpty())
    request =
        find([](const QString& family) { return NormalizeFontFamilyName(WithoutFoundry(family)); });
  return UsableFamily(request);
}

struct Face {
  QString family;
  QFont font;
  bool syntheticBold = false;
  bool syntheticSkew = false;
};

struct FaceStyle {
  QString name;
  int weight = 400;
  QFont::Style slant = QFont::StyleNormal;
};

std::vector<FaceStyle> FaceStyles(const QString& family) {
  std::vector<FaceStyle> faces;
  for (const QString& name : QFontDatabase::styles(family))
    faces.push_back(
        {name, QFontDatabase::weight(family, name), QFontDatabase::font(family, name, 12).style()});
  return faces;
}

// The font of `family` in the style, at the reference size, and what has to be
// synthesised. The weight and slant asked of Qt are those of a face the family has, so
// Qt finds that face and has nothing to synthesise; the decision to embolden or skew
// is ours, taken from the face Qt actually chose.
Face MatchFace(const QString& family, const TextFontStyle& style) {
  const std::vector<FaceStyle> faces = FaceStyles(family);
  std::vector<FaceStyle> group;
  for (const FaceStyle& f : faces)
    if ((f.slant != QFont::StyleNormal) == style.slanted) group.push_back(f);
  // Only slanted faces, or only upright ones: the family is drawn as it is.
  if (group.empty()) group = faces;
  const bool boldFace =
      style.weight >= 700 &&
      std::any_of(group.begin(), group.end(), [](const FaceStyle& f) { return f.weight >= 700; });
  const FaceStyle* pick = nullptr;
  for (const FaceStyle& f : group) {
    if (boldFace && f.weight < 700) continue;
    const int d = std::abs(f.weight - style.weight);
    if (!pick || d < std::abs(pick->weight - style.weight) ||
        (d == std::abs(pick->weight - style.weight) && f.weight > pick->weight))
      pick = &f;
  }

  Face face;
  face.family = family;
  face.font = QFont(family);
  face.font.setPixelSize(kReferencePixels);
  face.font.setHintingPreference(QFont::PreferNoHinting);
  face.font.setStyleStrategy(QFont::PreferOutline);
  face.font.setWeight(QFont::Weight(std::clamp(pick ? pick->weight : 400, 1, 1000)));
  face.font.setStyle(pick ? pick->slant : QFont::StyleNormal);

  // What Qt chose among faces of that weight and slant (a family can hold several
  // widths of each).
  int weight = pick ? pick->weight : 400;
  QFont::Style slant = pick ? pick->slant : QFont::StyleNormal;
  const QString chosen = QFontInfo(face.font).styleName();
  for (const FaceStyle& f : faces)
    if (f.name == chosen) {
      weight = f.weight;
      slant = f.slant;
    }
  face.syntheticBold = style.weight >= 700 && weight < 700;
  face.syntheticSkew = style.slanted && slant == QFont::StyleNormal;
  return face;
}

// The requested family, else "Arial" (or the face the system puts in its place), else
// the system's default typeface. An empty family when none of them has outlines.
Face ResolveFace(const QString& requested, const TextFontStyle& style) {
  QString family = InstalledFamily(requested);
  if (family.isEmpty()) family = UsableFamily(QStringLiteral("Arial"));
  if (family.isEmpty())
    family = UsableFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  if (family.isEmpty()) return {};
  return MatchFace(family, style);
}

// Moves every point of the outline's contours outwards by `offset` along the bisector
// of its two edges, so stems and bowls thicken by twice the offset and counters shrink
// alike. Control points move with the contour, so curves stay curves. A point where the
// contour turns back by more than about 160 degrees keeps its place (its miter would
// spike), and a concave corner moves no further than its shorter edge allows, so short
// edges never fold over.
QPainterPath Embolden(const QPainterPath& path, qreal offset) {
  const int n = path.elementCount();
  std::vector<QPointF> points(n);
  std::vector<std::pair<int, int>> contours;  // [first, end) element ranges
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    points[i] = QPointF(e.x, e.y);
    if (e.isMoveTo() || contours.empty()) contours.push_back({i, i});
    contours.back().second = i + 1;
  }

  // Which side is ink: outer contours share the orientation of the whole glyph. With y
  // pointing down, a positive area runs clockwise on screen with the ink to its right.
  qreal area = 0;
  for (auto [first, end] : contours)
    for (int i = first; i < end; ++i) {
      const QPointF& a = points[i];
      const QPointF& b = points[i + 1 < end ? i + 1 : first];
      area += a.x() * b.y() - b.x() * a.y();
    }
  if (area == 0) return path;
  const qreal side = area > 0 ? 1.0 : -1.0;
  auto outward = [side](QPointF d) { return QPointF(d.y(), -d.x()) * side; };

  std::vector<QPointF> moved = points;
  constexpr qreal kSame = 1e-9;
  for (auto [first, end] : contours) {
    int count = end - first;
    // A closed contour repeats its first point at its end; that copy follows the first.
    const bool repeatsFirst = count > 1 && QLineF(points[first], points[end - 1]).length() <= kSame;
    if (repeatsFirst) --count;
    if (count < 3) continue;
    auto at = [&](int k) { return points[first + ((k % count) + count) % count]; };
    for (int k = 0; k < count; ++k) {
      const QPointF p = at(k);
      int back = 1, ahead = 1;
      while (back < count && QLineF(at(k - back), p).length() <= kSame) ++back;
      while (ahead < count && QLineF(p, at(k + ahead)).length() <= kSame) ++ahead;
      if (back >= count || ahead >= count) continue;
      const QPointF in = p - at(k - back), out = at(k + ahead) - p;
      const qreal inLength = std::hypot(in.x(), in.y()), outLength = std::hypot(out.x(), out.y());
      const QPointF a = in / inLength, b = out / outLength;
      const qreal cosTurn = a.x() * b.x() + a.y() * b.y();
      if (cosTurn <= -0.9375) continue;
      const qreal denom = 1.0 + cosTurn;
      // The sine of the turn, positive where the corner is concave seen from the ink.
      const qreal concave = -side * (a.x() * b.y() - a.y() * b.x());
      const qreal shortest = std::min(inLength, outLength);
      const qreal scale =
          offset * concave <= shortest * denom ? offset / denom : shortest / concave;
      moved[first + k] = p + (outward(a) + outward(b)) * scale;
    }
    if (repeatsFirst) moved[end - 1] = moved[first];
  }

  QPainterPath result;
  result.setFillRule(Qt::WindingFill);
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    if (e.isMoveTo()) {
      result.moveTo(moved[i]);
    } else if (e.isLineTo()) {
      result.lineTo(moved[i]);
    } else if (e.isCurveTo() && i + 2 < n) {
      result.cubicTo(moved[i], moved[i + 1], moved[i + 2]);
      i += 2;
    }
  }
  return result;
}

// The text as one line: line and paragraph breaks become spaces.
QString OneLine(QString text) {
  for (QChar& c : text)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  return text;
}

// The integer pixel rectangle that covers `r`.
QRect Covering(const QRectF& r) {
  const double left = std::floor(r.left()), top = std::floor(r.top());
  const double right = std::ceil(r.right()), bottom = std::ceil(r.bottom());
  constexpr double kLimit = 1 << 30;
  if (!(left > -kLimit && top > -kLimit && right < kLimit && bottom < kLimit)) return {};
  return QRect(QPoint(int(left), int(top)), QPoint(int(right) - 1, int(bottom) - 1));
}

}  // namespace

TextShadow ToolTextShadow() { return {true, 5.0f, 3.0f, 0xBF000000u}; }

TextShadow ScriptTextShadow(float size) {
  return {true, std::max(2.0f, size * 0.05f), std::max(2.0f, size * 0.04f), 0xDD000000u};
}

TextLine::TextLine(const QString& text, const TextStyle& style) : style_(style) {
  if (!(style.size > 0) || !std::isfinite(style.size)) return;
  const Face face = ResolveFace(style.family, style.style);
  if (face.family.isEmpty()) return;
  family_ = face.family;
  syntheticBold_ = face.syntheticBold;
  syntheticSkew_ = face.syntheticSkew;

  const qreal scale = qreal(style.size) / kReferencePixels;
  const QRawFont primary = QRawFont::fromFont(face.font);
  ascent_ = float(-primary.ascent() * scale);
  descent_ = float(primary.descent() * scale);
  if (text.isEmpty()) return;

  QTextLayout layout(OneLine(text), face.font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  // Right-to-left text starts at the origin too.
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return;
  advance_ = float(line.horizontalAdvance() * scale);

  // Reference pixels to the style's size, with the synthetic skew about the baseline.
  const QTransform toLine(scale, 0, (syntheticSkew_ ? kSyntheticSkew : 0.0) * scale, scale, 0, 0);
  const qreal boldOffset = syntheticBold_ ? SyntheticBoldStroke(style.size) / 2 : 0.0;
  const QPointF baseline(line.x(), line.y() + line.ascent());

  // Each distinct glyph is outlined once; a long line repeats a few dozen shapes.
  std::vector<QRawFont> fonts;
  std::map<std::pair<size_t, quint32>, int> shapeOf;
  QRectF ink;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont font = run.rawFont();
    size_t fontIndex = 0;
    while (fontIndex < fonts.size() && !(fonts[fontIndex] == font)) ++fontIndex;
    if (fontIndex == fonts.size()) fonts.push_back(font);
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
      auto [it, added] = shapeOf.try_emplace({fontIndex, indexes[i]}, int(shapes_.size()));
      if (added) {
        QPainterPath shape = toLine.map(font.pathForGlyph(indexes[i]));
        if (boldOffset > 0) shape = Embolden(shape, boldOffset);
        shape.setFillRule(Qt::WindingFill);
        shapes_.push_back(std::move(shape));
        shapeBounds_.push_back(shapes_.back().boundingRect());
      }
      const int s = it->second;
      if (shapes_[s].isEmpty()) continue;
      const QPointF at = toLine.map(positions[i] - baseline);
      glyphs_.push_back({s, at});
      ink = ink.united(shapeBounds_[s].translated(at));
    }
  }
  ink_ = ink;
  path_.setFillRule(Qt::WindingFill);
  for (const PlacedGlyph& g : glyphs_) path_.addPath(shapes_[g.shape].translated(g.at));
}

QPainterPath TextLine::pathWithin(const QRectF& rect) const {
  QPainterPath out;
  out.setFillRule(Qt::WindingFill);
  for (const PlacedGlyph& g : glyphs_)
    if (shapeBounds_[g.shape].translated(g.at).intersects(rect))
      out.addPath(shapes_[g.shape].translated(g.at));
  return out;
}

void TextLine::Draw(QPainter& painter, QPointF origin) const {
  if (glyphs_.empty() || !painter.isActive() || !painter.device()) return;
  if (!std::isfinite(origin.x()) || !std::isfinite(origin.y())) return;
  painter.save();
  // Device pixels: with the view transform off and the world transform undone, what is
  // left is the device's own scale (a high-density screen's pixel ratio).
  painter.setViewTransformEnabled(false);
  painter.setWorldTransform(QTransform());
  const QTransform pixelRatio = painter.deviceTransform();
  painter.restore();

  // The text's own coordinates to device pixels, and the pixels that can change.
  const QTransform toDevice =
      QTransform::fromTranslate(origin.x(), origin.y()) * painter.deviceTransform();
  bool invertible = false;
  const QTransform fromDevice = toDevice.inverted(&invertible);
  if (!invertible) return;
  const QPaintDevice* device = painter.device();
  QRectF visible = pixelRatio.mapRect(QRectF(0, 0, device->width(), device->height()));
  if (painter.hasClipping())
    visible &= painter.deviceTransform().mapRect(painter.clipBoundingRect());
  if (visible.isEmpty()) return;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (style_.shadow.on) drawShadow(painter, toDevice, fromDevice, pixelRatio, visible);
  const QPainterPath shown = pathWithin(fromDevice.mapRect(visible).adjusted(-1, -1, 1, 1));
  if (!shown.isEmpty()) {
    painter.translate(origin);
    painter.fillPath(shown, QColor::fromRgba(style_.argb));
  }
  painter.restore();
}

// The shadow is rasterised in device pixels over the part of the device it can reach:
// the text's coverage is drawn into a layer, blurred and tinted by the graphics layer's
// drop shadow, and laid under the text. Offset and blur follow the painter's scale.
void TextLine::drawShadow(QPainter& painter, const QTransform& toDevice,
                          const QTransform& fromDevice, const QTransform& pixelRatio,
                          const QRectF& visible) const {
  const TextShadow& shadow = style_.shadow;
  if (!std::isfinite(shadow.offset) || !std::isfinite(shadow.sigma)) return;
  const QPointF offset((toDevice.m11() + toDevice.m21()) * shadow.offset,
                       (toDevice.m12() + toDevice.m22()) * shadow.offset);
  const qreal sigmaX =
      std::max<qreal>(0, shadow.sigma) * std::hypot(toDevice.m11(), toDevice.m12());
  const qreal sigmaY =
      std::max<qreal>(0, shadow.sigma) * std::hypot(toDevice.m21(), toDevice.m22());
  // A blur reaches about three sigma; the layer keeps one more pixel for the fractional
  // part of the offset.
  const int reach = int(std::ceil(3 * std::min(std::max(sigmaX, sigmaY), kMaxShadowSigma))) + 2;

  // Device pixels the shadow can darken, and the coverage that darkens them.
  const QRect target = Covering(
      visible & toDevice.mapRect(ink_).translated(offset).adjusted(-reach, -reach, reach, reach));
  if (target.isEmpty()) return;
  const qreal wholeX = std::floor(offset.x()), wholeY = std::floor(offset.y());
  if (!(std::abs(wholeX) < (1 << 30) && std::abs(wholeY) < (1 << 30))) return;
  const QPoint whole{int(wholeX), int(wholeY)};
  const QRect frame =
      target.translated(-whole).adjusted(-reach - 1, -reach - 1, reach + 1, reach + 1);

  QImage coverage = gfx::AllocateImage(frame.width(), frame.height());
  coverage.fill(Qt::transparent);
  {
    const QTransform toFrame = toDevice * QTransform::fromTranslate(-frame.x(), -frame.y());
    QPainter layer(&coverage);
    layer.setRenderHint(QPainter::Antialiasing, true);
    layer.setTransform(toFrame);
    layer.fillPath(pathWithin(fromDevice.mapRect(QRectF(frame)).adjusted(-1, -1, 1, 1)),
                   QColor::fromRgba(style_.argb));
  }
  const gfx::Image shade =
      gfx::DropShadowOnly(gfx::Image::FromQImage(coverage), float(offset.x() - wholeX),
                          float(offset.y() - wholeY), float(sigmaX), float(sigmaY), shadow.argb);

  painter.save();
  painter.setViewTransformEnabled(false);
  painter.setWorldTransform(pixelRatio.inverted());
  painter.drawImage(frame.topLeft() + whole, shade.qimage());
  painter.restore();
}

gfx::Image DrawTextLine(const gfx::Image& image, const QString& text, QPointF origin,
                        const TextStyle& style) {
  if (image.isEmpty() || text.isEmpty()) return image;
  const TextLine line(text, style);
  if (line.isEmpty()) return image;
  gfx::AdmitPictureSize(image.width(), image.height());
  gfx::Surface surface(image.width(), image.height());
  surface.drawImage(image, 0, 0, gfx::Sampling::Nearest);
  line.Draw(surface.painter(), origin);
  return surface.snapshot();
}

QPointF PlaceTextOrigin(QSize imageSize, float x, bool xPercent, float y, bool yPercent,
                        const QRectF& inkBounds) {
  // The near edge, the centre or the far edge of the box at the anchor.
  auto edge = [](double side, float at, bool percent, double extent) {
    if (!percent) return double(at);
    const double anchor = side * at / 100.0;
    if (at < 50) return anchor;
    if (at == 50) return anchor - extent / 2;
    return anchor - extent;
  };
  const double left = edge(imageSize.width(), x, xPercent, inkBounds.width());
  const double top = edge(imageSize.height(), y, yPercent, inkBounds.height());
  return QPointF(left - inkBounds.left(), top - inkBounds.top());
}

QString NormalizeFontFamilyName(const QString& name) {
  static const char* const kSuffixes[] = {" Extra Condensed",
                                          " Semi Condensed",
                                          " Ultra Condensed",
                                          " Ultra Expanded",
                                          " Extra Expanded",
                                          " Semi Expanded",
                                          " Ultra Compressed",
                                          " Medium Cond",
                                          " Demi Cond",
                                          " Bold Cond",
                                          " Light Cond",
                                          " Black Cond",
                                          " ExtraBold",
                                          " SemiBold",
                                          " DemiBold",
                                          " UltraBold",
                                          " Extra Bold",
                                          " SuperBold",
                                          " ExtraLight",
                                          " UltraLight",
                                          " SemiLight",
                                          " Extra Light",
                                          " Condensed",
                                          " Expanded",
                                          " Compressed",
                                          " Narrow",
                                          " Wide",
                                          " Medium",
                                          " Black",
                                          " Heavy",
                                          " Thin",
                                          " Regular",
                                          " Normal",
                                          " Book",
                                          " Ret",
                                          " Bold",
                                          " Italic",
                                          " Oblique"};
  QString result = name.trimmed();
  static const QString kVariable = QStringLiteral("Segoe UI Variable");
  if (result.startsWith(kVariable, Qt::CaseInsensitive)) return kVariable;
  for (bool removed = true; removed;) {
    removed = false;
    for (const char* suffix : kSuffixes) {
      const QLatin1String s(suffix);
      if (result.endsWith(s, Qt::CaseInsensitive)) {
        result.chop(s.size());
        result = result.trimmed();
        removed = true;
        break;
      }
    }
  }
  return result;
}

QStringList InstalledFontFamilies() {
  static const QStringList families = [] {
    QStringList names;
    for (const QString& family : QFontDatabase::families()) {
      if (family.startsWith(QLatin1Char('@'))) continue;
      // The foundry Qt adds to tell apart families of one name is not part of the name.
      const QString name = NormalizeFontFamilyName(WithoutFoundry(family));
      if (!name.isEmpty()) names.push_back(name);
    }
    // Names differing only in letter case are one family to the user.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
      const int c = a.compare(b, Qt::CaseInsensitive);
      return c != 0 ? c < 0 : a < b;
    });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const QString& a, const QString& b) {
                              return a.compare(b, Qt::CaseInsensitive) == 0;
                            }),
                names.end());
    return names;
  }();
  return families;
}

}  // namespace quillora
