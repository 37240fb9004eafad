#include "tools/text_draw.h"

#include "gfx/filters.h"
#include "gfx/pixel.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <cmath>
#include <thread>

using namespace quillora;
using gfx::Image;
using testutil::MaxChannelDifference;
using testutil::SolidImage;

namespace {

constexpr uint32_t kGrey = 0xFF808080;

TextStyle Style(const QString& family, float size, int weight = 400, bool slanted = false) {
  TextStyle style;
  style.family = family;
  style.size = size;
  style.style.weight = weight;
  style.style.slanted = slanted;
  return style;
}

// A family with Latin letters and only upright faces lighter than bold, so both bold
// and slant have to be synthesised: Noto Mono, else any such family installed.
QString RegularOnlyFamily() {
  QStringList candidates = QFontDatabase::families();
  candidates.prepend(QStringLiteral("Noto Mono"));
  for (const QString& family : candidates) {
    const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
    if (!QFontDatabase::isSmoothlyScalable(family) || !systems.contains(QFontDatabase::Latin) ||
        systems.contains(QFontDatabase::Symbol))
      continue;
    bool plain = true;
    for (const QString& style : QFontDatabase::styles(family))
      plain = plain && QFontDatabase::weight(family, style) < 700 &&
              QFontDatabase::font(family, style, 12).style() == QFont::StyleNormal;
    QFont font(family);
    if (!plain || QFontInfo(font).family() != family) continue;
    if (QRawFont::fromFont(font).supportsCharacter(QLatin1Char('l'))) return family;
  }
  return {};
}

// The outline of `line` cut to a horizontal band, for measuring a stem.
double BandCentreX(const TextLine& line, double top, double bottom) {
  QPainterPath band;
  band.addRect(QRectF(-1000, top, 3000, bottom - top));
  return line.path().intersected(band).boundingRect().center().x();
}

// Mean position of the pixels for which `pick` holds.
QPointF Centroid(const Image& image, const std::function<bool(uint32_t)>& pick) {
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (pick(testutil::PixelAt(image, x, y))) sx += x, sy += y, n += 1;
  return n > 0 ? QPointF(sx / n, sy / n) : QPointF(NAN, NAN);
}

bool Lighter(uint32_t p) { return gfx::GreenOf(p) > 0x90; }
bool Darker(uint32_t p) { return gfx::GreenOf(p) < 0x70; }

Image FromPainting(int w, int h, const std::function<void(QPainter&)>& paint) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(QColor::fromRgba(kGrey));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  paint(p);
  p.end();
  return Image::FromQImage(img);
}

}  // namespace

TEST(NormalizeFontFamilyName, TakesStyleWordsOffTheEnd) {
  const std::pair<const char*, const char*> cases[] = {
      {"Arial Narrow Bold", "Arial"},
      {"Segoe UI Variable Display", "Segoe UI Variable"},
      {"  segoe ui variable text semibold", "Segoe UI Variable"},
      {"Noto Sans Condensed ExtraBold", "Noto Sans"},
      {"Roboto Black Italic", "Roboto"},
      {"FOO SEMI CONDENSED", "FOO"},  // the longer suffix first: " Semi" alone is no suffix
      {"Foo Extra Light", "Foo"},
      {"Foo  Medium Cond ", "Foo"},
      {"Arial Rounded MT Bold", "Arial Rounded MT"},
      {"  DejaVu Sans  ", "DejaVu Sans"},
      {"Times New Roman", "Times New Roman"},
      {"Bookman", "Bookman"},  // a word that only ends in a style word stays
      {" Bold", "Bold"},       // trimmed first, a lone style word is a name
      {"", ""},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(NormalizeFontFamilyName(QString::fromUtf8(name)), QString::fromUtf8(expected))
        << name;
}

TEST(InstalledFontFamilies, SortedUniqueAndNormalised) {
  const QStringList families = InstalledFontFamilies();
  ASSERT_FALSE(families.isEmpty());
  for (qsizetype i = 0; i < families.size(); ++i) {
    const QString& name = families[i];
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.startsWith(QLatin1Char('@'))) << name.toStdString();
    EXPECT_FALSE(name.endsWith(QLatin1Char(']'))) << name.toStdString();  // no foundry
    EXPECT_EQ(NormalizeFontFamilyName(name), name);
    if (i > 0) {
      EXPECT_LT(families[i - 1].compare(name, Qt::CaseInsensitive), 0) << i;
    }
  }
  // "DejaVu Sans Condensed" and "DejaVu Sans" are one entry.
  EXPECT_TRUE(families.contains(QStringLiteral("DejaVu Sans")));
  EXPECT_FALSE(families.contains(QStringLiteral("DejaVu Sans Condensed")));
  EXPECT_EQ(InstalledFontFamilies(), families);
}

TEST(InstalledFontFamilies, EveryNameDrawsInTheFamilyItWasMadeFrom) {
  // "Inter Semi Bold" is listed as "Inter Semi", which no family is called; chosen from
  // the list, it must still draw in Inter Semi Bold and not fall back to Arial.
  const QStringList installed = QFontDatabase::families();
  int shortened = 0;
  for (const QString& name : InstalledFontFamilies()) {
    if (installed.contains(name, Qt::CaseInsensitive)) continue;
    ++shortened;
    QString resolved = TextLine(QString(), Style(name, 20)).resolvedFamily();
    resolved = resolved.left(resolved.indexOf(QLatin1String(" [")));  // without the foundry
    EXPECT_EQ(NormalizeFontFamilyName(resolved).compare(name, Qt::CaseInsensitive), 0)
        << name.toStdString() << " draws in " << resolved.toStdString();
  }
  EXPECT_GT(shortened, 0) << "no installed family loses a style word (fonts-inter has some)";
}

TEST(PlaceTextOrigin, AnchorsTheInkBoxByPercentOrAtItsTopLeft) {
  const QSize image(200, 100);
  const QRectF ink(3, -20, 40, 25);  // relative to the baseline origin
  struct Case {
    float x;
    bool xPercent;
    float y;
    bool yPercent;
    QPointF boxTopLeft;
  };
  const Case cases[] = {
      {10, true, 20, true, {20, 20}},    // near edges at the anchors
      {50, true, 50, true, {80, 37.5}},  // centred
      {90, true, 80, true, {140, 55}},   // far edges at the anchors
      {1, true, 99, true, {2, 74}},      // percentages push the box inward
      {49.5f, true, 50.5f, true, {99, 25.5}},
      {12, false, 7, false, {12, 7}},  // plain pixels: the top-left corner
      {99, true, -4, false, {158, -4}},
  };
  for (const Case& c : cases) {
    const QPointF origin = PlaceTextOrigin(image, c.x, c.xPercent, c.y, c.yPercent, ink);
    EXPECT_NEAR(origin.x() + ink.left(), c.boxTopLeft.x(), 1e-4) << c.x << " " << c.y;
    EXPECT_NEAR(origin.y() + ink.top(), c.boxTopLeft.y(), 1e-4) << c.x << " " << c.y;
  }
}

TEST(TextLine, FamiliesAreMatchedExactlyAndMissingOnesFallBackToArial) {
  const TextLine arial("Hello", Style("Arial", 30));
  const TextLine missing("Hello", Style("NoSuchFamily123", 30));
  ASSERT_FALSE(arial.isEmpty());
  EXPECT_EQ(missing.resolvedFamily(), arial.resolvedFamily());
  EXPECT_EQ(missing.path(), arial.path());
  const Image picture = SolidImage(160, 50, kGrey);
  EXPECT_EQ(
      MaxChannelDifference(DrawTextLine(picture, "Hello", {5, 40}, Style("Arial", 30)),
                           DrawTextLine(picture, "Hello", {5, 40}, Style("NoSuchFamily123", 30))),
      0);

  // An installed family is found in any letter case, and a family the system lacks is
  // not quietly replaced by whatever Qt would pick for the name.
  EXPECT_EQ(TextLine("Hello", Style(" dejavu SANS", 30)).resolvedFamily(), "DejaVu Sans");
  const QString substitute = QFontInfo(QFont("NoSuchFamily123")).family();
  if (substitute != arial.resolvedFamily()) {
    EXPECT_NE(missing.resolvedFamily(), substitute);
  }
}

TEST(TextLine, FacesTheFamilyHasAreUsedAndOthersSynthesised) {
  const QString plain = RegularOnlyFamily();
  ASSERT_FALSE(plain.isEmpty()) << "no regular-only Latin family installed (fonts-noto-mono)";
  struct Case {
    QString family;
    int weight;
    bool slanted;
    bool bold;
    bool skew;
  };
  const Case cases[] = {
      {"DejaVu Sans", 700, false, false, false}, {"DejaVu Sans", 400, true, false, false},
      {"DejaVu Sans", 700, true, false, false},  {plain, 700, false, true, false},
      {plain, 400, true, false, true},           {plain, 700, true, true, true},
      {plain, 600, true, false, true},
  };
  for (const Case& c : cases) {
    const TextLine line("Hil", Style(c.family, 40, c.weight, c.slanted));
    EXPECT_EQ(line.resolvedFamily(), c.family);
    EXPECT_EQ(line.syntheticBold(), c.bold) << c.family.toStdString() << " " << c.weight;
    EXPECT_EQ(line.syntheticSkew(), c.skew) << c.family.toStdString() << " " << c.slanted;
  }
}

TEST(TextLine, SyntheticBoldWidensTheInkByAModestStroke) {
  const QString plain = RegularOnlyFamily();
  ASSERT_FALSE(plain.isEmpty());
  // The stroke is 1/24 of the size up to 9 pixels and 1/32 from 36; the ink grows by it
  // in each direction, and by nothing more (no second emboldening by the font engine).
  for (const auto& [size, stroke] : {std::pair{100.0f, 100.0 / 32}, std::pair{9.0f, 9.0 / 24}}) {
    const TextLine regular("l", Style(plain, size));
    const TextLine bold("l", Style(plain, size, 700));
    ASSERT_TRUE(bold.syntheticBold());
    EXPECT_NEAR(bold.inkBounds().width() - regular.inkBounds().width(), stroke, stroke * 0.1)
        << size;
    EXPECT_NEAR(bold.inkBounds().height() - regular.inkBounds().height(), stroke, stroke * 0.1)
        << size;
    EXPECT_NEAR(bold.inkBounds().center().x(), regular.inkBounds().center().x(), 0.01);
    EXPECT_FLOAT_EQ(bold.advance(), regular.advance());
  }
  // On the picture: more ink, where the regular ink is.
  const Image picture = SolidImage(120, 60, kGrey);
  auto inked = [&](int weight) {
    const Image out = DrawTextLine(picture, "lol", {10, 45}, Style(plain, 40, weight));
    int n = 0;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) n += Lighter(testutil::PixelAt(out, x, y));
    return n;
  };
  EXPECT_GT(inked(700), inked(400) * 1.1);
}

TEST(TextLine, SyntheticSkewLeansRightByAQuarter) {
  const QString plain = RegularOnlyFamily();
  ASSERT_FALSE(plain.isEmpty());
  for (const auto& [family, slope] :
       {std::pair{plain, 0.25}, std::pair{QString("DejaVu Sans"), -1.0}}) {
    const TextLine upright("l", Style(family, 100));
    const TextLine slanted("l", Style(family, 100, 400, true));
    const QRectF ink = upright.inkBounds();
    const double top = ink.top() + ink.height() * 0.2, bottom = ink.top() + ink.height() * 0.7;
    const double lean =
        (BandCentreX(slanted, top, top + 2) - BandCentreX(slanted, bottom, bottom + 2)) /
        (bottom - top);
    if (slope > 0) {
      EXPECT_NEAR(lean, slope, 0.01) << family.toStdString();
    } else {
      // The family's own oblique face leans by its design, not the synthetic quarter on top.
      EXPECT_GT(lean, 0.1);
      EXPECT_LT(lean, 0.22);
    }
    // The upright stem stands straight, so the lean is the skew's alone.
    EXPECT_NEAR(BandCentreX(upright, top, top + 2), BandCentreX(upright, bottom, bottom + 2), 0.5);
    EXPECT_FLOAT_EQ(slanted.ascent(), upright.ascent());
  }
}

TEST(TextLine, FractionalSizesScaleExactly) {
  const TextLine small("Hello", Style("DejaVu Sans", 25));
  const TextLine large("Hello", Style("DejaVu Sans", 37.5f));
  ASSERT_GT(small.advance(), 0);
  EXPECT_NEAR(large.advance() / small.advance(), 1.5, 1e-5);
  EXPECT_NEAR(large.ascent() / small.ascent(), 1.5, 1e-5);
  EXPECT_NEAR(large.descent() / small.descent(), 1.5, 1e-5);
  EXPECT_LT(large.ascent(), 0);
  EXPECT_GT(large.descent(), 0);
  EXPECT_NEAR(large.inkBounds().width() / small.inkBounds().width(), 1.5, 1e-4);
  EXPECT_NEAR(large.inkBounds().top() / small.inkBounds().top(), 1.5, 1e-4);
  // Half a pixel counts.
  const TextLine half("Hello", Style("DejaVu Sans", 24.5f));
  const TextLine whole("Hello", Style("DejaVu Sans", 24));
  EXPECT_NEAR(half.advance() / whole.advance(), 24.5 / 24, 1e-5);
}

TEST(TextLine, ShadowFallsBelowRightAndGrowsWithTheView) {
  // Walking from inside the stem of an "I" outwards: where the shadow's blurred edge
  // falls to half its depth, measured from the edge of the ink, is the shadow's offset.
  auto shadowReach = [](const Image& image, QPoint from, QPoint step) {
    QPoint p = from;
    auto inside = [&] {
      return p.x() >= 0 && p.y() >= 0 && p.x() < image.width() && p.y() < image.height();
    };
    auto darkness = [&] {
      return 0x80 - int(gfx::GreenOf(testutil::PixelAt(image, p.x(), p.y())));
    };
    while (inside() && darkness() < 0) p += step;  // through the ink
    const QPoint edge = p;
    QPoint deepestAt = p;
    int deepest = 0;
    for (; inside(); p += step)
      if (darkness() > deepest) deepest = darkness(), deepestAt = p;
    for (p = deepestAt; inside() && darkness() * 2 > deepest;) p += step;
    const QPoint d = p - edge;
    return std::pair{d.x() + d.y(), deepest};
  };

  TextStyle style = Style("DejaVu Sans", 40, 700);
  const Image picture = SolidImage(80, 70, kGrey);
  const Image plain = DrawTextLine(picture, "I", {20, 45}, style);
  EXPECT_TRUE(std::isnan(Centroid(plain, Darker).x()));  // no shadow asked, none drawn
  const QPointF stem = Centroid(plain, Lighter);

  style.shadow = ToolTextShadow();
  const Image shadowed = DrawTextLine(picture, "I", {20, 45}, style);
  const QPoint centre = stem.toPoint();
  const auto [right, rightDepth] = shadowReach(shadowed, centre, {1, 0});
  const auto [below, belowDepth] = shadowReach(shadowed, centre, {0, 1});
  EXPECT_NEAR(right, 5, 1);
  EXPECT_NEAR(below, 5, 1);
  EXPECT_GT(rightDepth, 0x30);
  // Above and to the left only the blur's fringe shows.
  EXPECT_LT(shadowReach(shadowed, centre, {-1, 0}).second, rightDepth / 2);
  EXPECT_LT(shadowReach(shadowed, centre, {0, -1}).second, belowDepth / 2);

  // Seen at zoom 2, the shadow is twice as far.
  const TextLine line("I", style);
  const Image zoomed = FromPainting(160, 140, [&](QPainter& p) {
    p.scale(2, 2);
    line.Draw(p, {20, 45});
  });
  EXPECT_NEAR(shadowReach(zoomed, centre * 2, {1, 0}).first, 10, 1.5);
  EXPECT_NEAR(shadowReach(zoomed, centre * 2, {0, 1}).first, 10, 1.5);
}

TEST(TextLine, DrawingWhatIsVisibleMatchesDrawingEverything) {
  // A line much longer than the view, seen through a turned and zoomed painter with a
  // clip: only the visible glyphs are drawn, and they must be all that shows.
  QString text;
  for (int i = 0; i < 40; ++i) text += QStringLiteral("Wavy text, ");
  TextStyle style = Style("DejaVu Sans", 30, 700, true);
  style.argb = 0xFFF0E080;
  style.shadow = ScriptTextShadow(30);
  const TextLine line(text, style);
  const QPointF origin(-400, 60);
  auto view = [&](QPainter& p) {
    p.setClipRect(QRect(10, 5, 150, 110));
    p.translate(20, -10);
    p.rotate(8);
    p.scale(1.5, 1.25);
  };
  const Image culled = FromPainting(180, 120, [&](QPainter& p) {
    view(p);
    line.Draw(p, origin);
  });

  // The oracle: the whole outline, and the whole shadow rendered over a large layer.
  const QTransform device = [&] {
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&probe);
    view(p);
    return QTransform::fromTranslate(origin.x(), origin.y()) * p.deviceTransform();
  }();
  QImage layer(2400, 1200, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  const QPoint layerAt(-1200, -600);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setTransform(device * QTransform::fromTranslate(-layerAt.x(), -layerAt.y()));
    p.fillPath(line.path(), QColor::fromRgba(style.argb));
  }
  const QPointF offset =
      device.map(QPointF(style.shadow.offset, style.shadow.offset)) - device.map(QPointF(0, 0));
  const Image shade = gfx::DropShadowOnly(
      Image::FromQImage(layer), float(offset.x()), float(offset.y()),
      float(style.shadow.sigma * std::hypot(device.m11(), device.m12())),
      float(style.shadow.sigma * std::hypot(device.m21(), device.m22())), style.shadow.argb);
  const Image whole = FromPainting(180, 120, [&](QPainter& p) {
    p.setClipRect(QRect(10, 5, 150, 110));
    p.drawImage(layerAt, shade.qimage());
    view(p);
    p.translate(origin);
    p.fillPath(line.path(), QColor::fromRgba(style.argb));
  });
  EXPECT_LE(MaxChannelDifference(culled, whole), 3);
  EXPECT_GT(MaxChannelDifference(culled, SolidImage(180, 120, kGrey)), 100);
}

TEST(DrawTextLine, TextLargerThanOrFarOutsideThePictureIsClipped) {
  const Image tiny = SolidImage(32, 32, kGrey);
  TextStyle style = Style("DejaVu Sans", 400, 700);
  style.shadow = ScriptTextShadow(400);
  const Image huge = DrawTextLine(tiny, "M", {-40, 300}, style);
  EXPECT_EQ(huge.width(), 32);
  EXPECT_EQ(testutil::PixelAt(huge, 16, 16), 0xFFFFFFFFu);  // inside the letter

  // Ten thousand letters at 400 pixels, of which the picture shows the foot of the first
  // one and its shadow: drawn as the first two letters alone are.
  const Image small = SolidImage(120, 120, kGrey);
  const QPointF origin(10 - TextLine("M", style).inkBounds().left(), 100);
  const Image line = DrawTextLine(small, QString(10000, QLatin1Char('M')), origin, style);
  EXPECT_EQ(MaxChannelDifference(line, DrawTextLine(small, "MM", origin, style)), 0);
  EXPECT_FALSE(std::isnan(Centroid(line, Darker).x()));
  for (const QPointF origin : {QPointF(1e7, 10), QPointF(-1e7, -1e7), QPointF(10, 2000)})
    EXPECT_EQ(MaxChannelDifference(DrawTextLine(tiny, "Far away", origin, style), tiny), 0);
}

TEST(DrawTextLine, NothingToDrawGivesThePictureItself) {
  const Image picture = SolidImage(8, 8, kGrey);
  EXPECT_EQ(DrawTextLine(picture, "", {2, 6}, Style("Arial", 12)).uniqueId(), picture.uniqueId());
  EXPECT_EQ(DrawTextLine(picture, "   ", {2, 6}, Style("Arial", 12)).uniqueId(),
            picture.uniqueId());
  EXPECT_TRUE(DrawTextLine(Image(), "Text", {2, 6}, Style("Arial", 12)).isNull());
  const Image drawn = DrawTextLine(picture, "W", {0, 8}, Style("Arial", 12));
  EXPECT_NE(drawn.uniqueId(), picture.uniqueId());
  EXPECT_NE(MaxChannelDifference(drawn, picture), 0);
}

TEST(DrawTextLine, DrawsTheSameOnAWorkerThread) {
  const Image picture = SolidImage(120, 50, kGrey);
  TextStyle style = Style("NoSuchFamily123", 30.5f, 700, true);
  style.shadow = ToolTextShadow();
  Image onWorker;
  std::thread worker([&] { onWorker = DrawTextLine(picture, "Worker", {4, 38}, style); });
  worker.join();
  const Image here = DrawTextLine(picture, "Worker", {4, 38}, style);
  ASSERT_FALSE(onWorker.isEmpty());
  EXPECT_EQ(MaxChannelDifference(onWorker, here), 0);
  EXPECT_NE(MaxChannelDifference(here, picture), 0);
}

TEST(TextShadow, ToolAndScriptShadows) {
  const TextShadow tool = ToolTextShadow();
  EXPECT_TRUE(tool.on);
  EXPECT_EQ(tool.offset, 5.0f);
  EXPECT_EQ(tool.sigma, 3.0f);
  EXPECT_EQ(tool.argb, 0xBF000000u);
  for (const auto& [size, offset, sigma] :
       {std::tuple{10.0f, 2.0f, 2.0f}, std::tuple{45.0f, 2.25f, 2.0f},
        std::tuple{100.0f, 5.0f, 4.0f}}) {
    const TextShadow script = ScriptTextShadow(size);
    EXPECT_TRUE(script.on);
    EXPECT_FLOAT_EQ(script.offset, offset) << size;
    EXPECT_FLOAT_EQ(script.sigma, sigma) << size;
    EXPECT_EQ(script.argb, 0xDD000000u);
  }
}
