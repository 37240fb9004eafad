// Times the brushstrokes frame on the 1 MP and the 12 MP benchmark photos with the
// built-in brush atlas (border 60, brush 40, as a script's FRAME brushstrokes does),
// the whole operation from atlas to composed picture on the calling thread.
//
//   quillora-bench-frame [--photos DIR] [--repeat N] [--direct] [--out DIR]
//
// --direct times the whole-strip search instead (slow: use it on the 1 MP photo's
// numbers only); --out writes each framed picture as PNG for a look.
#include "brushes/image_repository.h"
#include "engine/random.h"
#include "gfx/codec.h"
#include "tools/brushstrokes_frame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace quillora;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  QString photos = QStringLiteral(QUILLORA_PHOTOS), out;
  int repeat = 1;
  bool direct = false;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--photos") && i + 1 < args.size())
      photos = args[++i];
    else if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
      repeat = std::max(1, args[++i].toInt());
    else if (args[i] == QLatin1String("--out") && i + 1 < args.size())
      out = args[++i];
    else if (args[i] == QLatin1String("--direct"))
      direct = true;
    else {
      std::fprintf(
          stderr,
          "usage: quillora-bench-frame [--photos DIR] [--repeat N] [--direct] [--out DIR]\n");
      return 2;
    }
  }

  const gfx::Image atlas = TForm3::Instance().Picture(QStringLiteral("TemplateMatchingBrushes"));
  const char* names[] = {"bench-1mp-sunset.jpg", "sunset_by_Aitzol_Berasategi.jpg"};
  std::printf("threads: %d; border 60, brush 40; %s search; best of %d\n",
              QThread::idealThreadCount(), direct ? "direct" : "incremental", repeat);
  for (const char* name : names) {
    gfx::Image photo;
    try {
      photo = gfx::DecodeImageFile(photos + QLatin1Char('/') + QLatin1String(name));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot read %s in %s: %s\n", name, qPrintable(photos), e.what());
      return 1;
    }
    BrushstrokesFrameOptions options;
    options.directSearch = direct;
    double best = 1e30;
    gfx::Image framed;
    for (int r = 0; r < repeat; ++r) {
      SetRandomSeed(2024);
      QElapsedTimer timer;
      timer.start();
      framed = AddBrushstrokesFrame(photo, gfx::Image(), atlas, 0xFFFFFFFF, 60, 40, options).result;
      best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    std::printf("%-34s %5d x %-5d %8.2f s\n", name, photo.width(), photo.height(), best);
    std::fflush(stdout);
    if (!out.isEmpty())
      framed.qimage().save(
          out + QStringLiteral("/frame-%1x%2.png").arg(photo.width()).arg(photo.height()));
  }
  return 0;
}
