// Times one manual-brush stroke on the 12-megapixel benchmark photo: a tip of 40 screen
// pixels (softness 0.5) dragged 100 pixels across the middle at zoom 1, then applied
// with Watercolor and with Smooth painting at their default sliders, as the panel does
// it: on a worker thread, the effect run by the real runner on a surface of the
// stroke's region (the source's region drawn into it first), the interface calls
// answered by the event loop.
//
//   quillora-bench-brush [--photos DIR] [--full]
//
// Every time is the median of 3. "rest" is the application without the effect: the
// mask's bounds, cutting the regions and composing, which is mostly the one copy of the
// result. --full also times each effect's render of the whole photo once, for
// comparison (minutes, not seconds).
#include "brushes/brush_library.h"
#include "effects/register_effects.h"
#include "engine/catalogue.h"
#include "engine/runner.h"
#include "engine/ui_dispatcher.h"
#include "gfx/codec.h"
#include "gfx/surface.h"
#include "tools/manual_brush.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace quillora;

namespace {

// The main window as the effects see it while the brush panel is open.
class BrushHost : public EffectHost {
 public:
  gfx::Image image;
  gfx::Image base;  // set and read on the interface thread only
  TCustomBrushState brushes;

  gfx::Image SourceImage() override { return image; }
  gfx::Image ResultImage() override { return image; }
  gfx::Image ManualBrushBaseImage() override { return base; }
  void SetResultImage(const gfx::Image&) override {}
  void SaveHistory() override {}
  void RedrawMainView() override {}
  void ShowMessage(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
  bool EraseBackgroundChecked() override { return true; }  // the program's default
  PreviewPaneInfo PreviewPane() override { return {225, 225, 1.0f}; }
  QPoint PreviewStart() override { return {}; }
  void SetPreviewStart(const QPoint&) override {}
  void SetPreviewBitmap(const gfx::Image&, int) override {}
  void UpdateProgress(int) override {}
  void BrushSetup(int effectId) override { ApplyBrushSetup(effectId, brushes); }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds `fn` takes on a worker thread while this (the interface) thread answers its
// calls.
double TimeOnWorker(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  double seconds = 0.0;
  std::thread worker([&] {
    QElapsedTimer timer;
    timer.start();
    fn();
    seconds = timer.nsecsElapsed() / 1e9;
    done = true;
  });
  UiDispatcher::RunUntil([&] { return done.load(); }, 1);
  worker.join();
  return seconds;
}

double TimeHere(const std::function<void()>& fn) {
  QElapsedTimer timer;
  timer.start();
  fn();
  return timer.nsecsElapsed() / 1e9;
}

constexpr int kRuns = 3;
constexpr float kTip = 40.0f, kSoftness = 0.5f;

// The pointer's path: pressed at `from`, moved 4 screen pixels per event to 100 pixels
// right of it, released there.
gfx::Image PaintStroke(BrushStroke& stroke, QPointF from) {
  const BrushView view;
  stroke.SetTip(kTip, kSoftness);
  stroke.Begin(from, view);
  for (int dx = 4; dx <= 100; dx += 4) stroke.LineTo(from + QPointF(dx, 0), view);
  return stroke.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  RegisterBuiltinEffects();

  QString photos = QStringLiteral(QUILLORA_PHOTOS);
  bool full = false;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--photos") && i + 1 < args.size())
      photos = args[++i];
    else if (args[i] == QLatin1String("--full"))
      full = true;
    else {
      std::fprintf(stderr, "usage: quillora-bench-brush [--photos DIR] [--full]\n");
      return 2;
    }
  }

  BrushHost host;
  try {
    host.image = gfx::DecodeImageFile(photos + QStringLiteral("/sunset_by_Aitzol_Berasategi.jpg"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot read the benchmark photo in %s: %s\n", qPrintable(photos),
                 e.what());
    return 1;
  }
  const gfx::Image& photo = host.image;
  const QSize size(photo.width(), photo.height());
  const QPointF from(size.width() / 2 - 50, size.height() / 2);
  std::printf(
      "threads: %d; photo %dx%d; tip %g px, softness %g, 100 px stroke at zoom 1; "
      "median of %d\n",
      QThread::idealThreadCount(), size.width(), size.height(), double(kTip), double(kSoftness),
      kRuns);

  // The panel's two layers, made when it opens.
  std::vector<double> layers, paint, boundsAll, boundsBox;
  gfx::Image mask;
  QRect maskBox;
  for (int r = 0; r < kRuns; ++r) {
    std::unique_ptr<BrushStroke> stroke;
    layers.push_back(TimeHere([&] { stroke = std::make_unique<BrushStroke>(size); }));
    paint.push_back(TimeHere([&] { mask = PaintStroke(*stroke, from); }));
    maskBox = stroke->MaskBox();
    boundsAll.push_back(TimeHere([&] { (void)MaskBounds(mask); }));
    boundsBox.push_back(TimeHere([&] { (void)MaskBounds(mask, maskBox); }));
  }
  const QRect bounds = MaskBounds(mask);
  const QRect region = BrushStrokeRegion(bounds, size);
  std::printf("layers (2 x picture size)   %8.1f ms\n", Median(layers) * 1e3);
  std::printf("paint the stroke            %8.2f ms  (bounds %dx%d, region %dx%d)\n",
              Median(paint) * 1e3, bounds.width(), bounds.height(), region.width(),
              region.height());
  std::printf("mask bounds: whole picture  %8.2f ms, stroke's box %.3f ms\n",
              Median(boundsAll) * 1e3, Median(boundsBox) * 1e3);

  std::printf("%-4s %-18s %12s %12s %12s %14s\n", "id", "effect", "apply ms", "effect ms",
              "rest ms", "full photo s");
  for (const int id : {300, 306}) {
    const EffectInfo* e = FindEffect(id);
    if (!e) continue;
    const auto& P = e->defaults;
    EffectRunner runner(host);
    runner.SetManualBrushOpen(true);

    std::vector<double> apply, effect, rest;
    for (int r = 0; r < kRuns; ++r) {
      double effectSeconds = 0.0;
      BrushStrokeJob job;
      job.source = photo;
      job.result = photo;
      job.mask = mask;
      job.maskBox = maskBox;
      job.runEffect = [&](const gfx::Image& sourceRegion, const gfx::Image& baseRegion) {
        gfx::Image picture;
        effectSeconds = TimeHere([&] {
          UiDispatcher::Synchronize([&] { host.base = baseRegion; });
          gfx::Surface dest(sourceRegion.width(), sourceRegion.height());
          dest.drawImage(sourceRegion, 0, 0, gfx::Sampling::Nearest);
          runner.ProcessEffectOnSurface(sourceRegion, dest, id, P[0], P[1], P[2], P[3], P[4]);
          UiDispatcher::Synchronize([&] { host.base = gfx::Image(); });
          picture = dest.snapshot();
        });
        return picture;
      };
      gfx::Image out;
      const double seconds = TimeOnWorker([&] { out = ApplyBrushStroke(job); });
      if (out.isEmpty()) {
        std::fprintf(stderr, "the stroke gave no picture\n");
        return 1;
      }
      apply.push_back(seconds);
      effect.push_back(effectSeconds);
      rest.push_back(seconds - effectSeconds);
    }
    double fullSeconds = 0.0;
    if (full) {
      runner.SetManualBrushOpen(false);
      fullSeconds = TimeOnWorker([&] {
        gfx::Surface dest(size.width(), size.height());
        runner.ProcessEffectOnSurface(photo, dest, id, P[0], P[1], P[2], P[3], P[4]);
      });
    }
    std::printf("%-4d %-18s %12.1f %12.1f %12.1f", id, qPrintable(EffectDisplayName(id)),
                Median(apply) * 1e3, Median(effect) * 1e3, Median(rest) * 1e3);
    if (full) std::printf(" %14.1f", fullSeconds);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
