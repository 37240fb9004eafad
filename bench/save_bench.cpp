// Saving a 12-megapixel result through the one save path (SaveImageFile: encode, the
// 300 dpi pass, the atomic write), as the desktop program and the command line do.
//
// The picture is the 12 MP benchmark photo through the Orton filter at its defaults: a
// rendered result, softer than the camera's noise, as users save them. "photo" cases
// save the photo itself. BM_QtPngWriter is Qt's own PNG writer at its default level,
// the encoder the save path used before, kept for comparison. The "bytes" counter is
// the size of the file written. CPU counts every thread of the process, so on a busy
// machine it tells what the real time would be on an idle one (CPU / cores, roughly,
// for the parallel encoder; CPU alone for the single-threaded ones).
//
//   quillora-bench-save [--photos DIR] [Google Benchmark flags]
#include "effects/register_effects.h"
#include "engine/catalogue.h"
#include "engine/runner.h"
#include "formats/image_save.h"
#include "gfx/codec.h"
#include "gfx/surface.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

using namespace quillora;

namespace {

QString g_photos = QStringLiteral(QUILLORA_PHOTOS);

class NullHost : public EffectHost {
 public:
  gfx::Image SourceImage() override { return {}; }
  gfx::Image ResultImage() override { return {}; }
  void SetResultImage(const gfx::Image&) override {}
  void SaveHistory() override {}
  void RedrawMainView() override {}
  void ShowMessage(const QString&) override {}
  bool EraseBackgroundChecked() override { return true; }
  PreviewPaneInfo PreviewPane() override { return {225, 225, 1.0f}; }
  QPoint PreviewStart() override { return {}; }
  void SetPreviewStart(const QPoint&) override {}
  void SetPreviewBitmap(const gfx::Image&, int) override {}
  void UpdateProgress(int) override {}
};

const gfx::Image& Photo() {
  static const gfx::Image image =
      gfx::DecodeImageFile(g_photos + QStringLiteral("/sunset_by_Aitzol_Berasategi.jpg"));
  return image;
}

const gfx::Image& Rendered() {
  static const gfx::Image image = [] {
    const int id = 400;  // Orton filter
    const EffectInfo* e = FindEffect(id);
    NullHost host;
    EffectRunner runner(host);
    gfx::Surface dest(Photo().width(), Photo().height());
    runner.ProcessEffectOnSurface(Photo(), dest, id, e->defaults[0], e->defaults[1], e->defaults[2],
                                  e->defaults[3], e->defaults[4]);
    return dest.snapshot();
  }();
  return image;
}

void Save(benchmark::State& state, const gfx::Image& image, const char* name) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QString::fromLatin1(name));
  for (auto _ : state) SaveImageFile(image, path);
  state.counters["bytes"] = double(QFileInfo(path).size());
  state.counters["MP"] = double(image.width()) * image.height() / 1e6;
}

// The PNG encode alone, without the resolution pass and the write.
void BM_EncodePng(benchmark::State& state) {
  qsizetype size = 0;
  for (auto _ : state) size = gfx::EncodeImage(Rendered(), gfx::FileFormat::Png).size();
  state.counters["bytes"] = double(size);
}

void BM_SavePng(benchmark::State& state) { Save(state, Rendered(), "out.png"); }
void BM_SavePngPhoto(benchmark::State& state) { Save(state, Photo(), "out.png"); }
void BM_SaveJpeg(benchmark::State& state) { Save(state, Rendered(), "out.jpg"); }
void BM_SaveWebP(benchmark::State& state) { Save(state, Rendered(), "out.webp"); }

void QtPng(benchmark::State& state, const gfx::Image& image) {
  const QImage& q = image.qimage();
  const QImage rgb(q.constBits(), q.width(), q.height(), q.bytesPerLine(), QImage::Format_RGB32);
  qint64 size = 0;
  for (auto _ : state) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(rgb);
    size = bytes.size();
  }
  state.counters["bytes"] = double(size);
}
void BM_QtPngWriter(benchmark::State& state) { QtPng(state, Rendered()); }
void BM_QtPngWriterPhoto(benchmark::State& state) { QtPng(state, Photo()); }

BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SavePng)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SavePngPhoto)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SaveJpeg)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SaveWebP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_QtPngWriter)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_QtPngWriterPhoto)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--photos") == 0) {
      g_photos = QString::fromLocal8Bit(argv[i + 1]);
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  RegisterBuiltinEffects();
  try {
    Rendered();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot prepare the picture from %s: %s\n", qPrintable(g_photos),
                 e.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
