// Times the text drawing: the first listing of the installed font families (a fresh
// process, so the font database is read here), laying out a short line and a line of
// 10 000 characters at size 400, and drawing them with the script's shadow onto the
// 12 MP benchmark photo and through a zoomed view, as the text tool's live display does.
//
//   quillora-bench-text [--photos DIR] [--repeat N] [--family NAME] [--out DIR]
//
// --out writes the drawn photo and the view as PNG for a look.
#include "gfx/codec.h"
#include "tools/text_draw.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace quillora;

namespace {

// The best of `repeat` runs, in milliseconds.
double BestMs(int repeat, const std::function<void()>& run) {
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    QElapsedTimer timer;
    timer.start();
    run();
    best = std::min(best, timer.nsecsElapsed() / 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QElapsedTimer started;
  started.start();
  QGuiApplication app(argc, argv);

  QString photos = QStringLiteral(QUILLORA_PHOTOS), out, family = QStringLiteral("Arial");
  int repeat = 3;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--photos") && i + 1 < args.size())
      photos = args[++i];
    else if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
      repeat = std::max(1, args[++i].toInt());
    else if (args[i] == QLatin1String("--family") && i + 1 < args.size())
      family = args[++i];
    else if (args[i] == QLatin1String("--out") && i + 1 < args.size())
      out = args[++i];
    else {
      std::fprintf(stderr,
                   "usage: quillora-bench-text [--photos DIR] [--repeat N] [--family NAME] "
                   "[--out DIR]\n");
      return 2;
    }
  }

  QElapsedTimer timer;
  timer.start();
  const QStringList families = InstalledFontFamilies();
  const double firstList = timer.nsecsElapsed() / 1e6;
  const double againList = BestMs(repeat, [] { InstalledFontFamilies(); });
  std::printf("font list: %lld families listed, first call %.1f ms, later %.3f ms\n",
              static_cast<long long>(families.size()), firstList, againList);

  TextStyle style;
  style.family = family;
  style.size = 400;
  style.style.weight = 700;
  style.shadow = ScriptTextShadow(style.size);
  QString longText;
  while (longText.size() < 10000) longText += QStringLiteral("Quillora Studio, ");
  longText.truncate(10000);

  const double shortLayout = BestMs(repeat, [&] { TextLine(QStringLiteral("Hello"), style); });
  TextLine line;
  const double longLayout = BestMs(repeat, [&] { line = TextLine(longText, style); });
  std::printf("layout (%s, bold, 400 px): \"Hello\" %.2f ms, 10 000 characters %.1f ms\n",
              qPrintable(line.resolvedFamily()), shortLayout, longLayout);

  gfx::Image photo;
  try {
    photo = gfx::DecodeImageFile(photos + QStringLiteral("/sunset_by_Aitzol_Berasategi.jpg"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot read the 12 MP photo in %s: %s\n", qPrintable(photos), e.what());
    return 1;
  }
  gfx::Image drawn;
  const QPointF origin(-3000, photo.height() * 0.6);
  const double onPhoto =
      BestMs(repeat, [&] { drawn = DrawTextLine(photo, longText, origin, style); });
  std::printf("DrawTextLine, 10 000 characters with shadow on %d x %d: %.1f ms\n", photo.width(),
              photo.height(), onPhoto);

  QImage view(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  const double zoomed = BestMs(repeat, [&] {
    view.fill(Qt::gray);
    QPainter painter(&view);
    painter.scale(2, 2);
    line.Draw(painter, QPointF(-1000, 500));
  });
  std::printf("TextLine::Draw at zoom 2 on a 1600 x 1000 view: %.1f ms\n", zoomed);
  std::printf("whole run %.2f s\n", started.nsecsElapsed() / 1e9);

  if (!out.isEmpty()) {
    drawn.qimage().save(out + QStringLiteral("/text-photo.png"));
    view.save(out + QStringLiteral("/text-view.png"));
  }
  return 0;
}
