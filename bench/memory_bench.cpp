// Measures the peak working memory of every registered effect's full render, as a
// multiple of the picture's own bytes (width x height x 4): the factors the runner's
// memory check is built on (EffectMemoryFactor in the catalogue).
//
// Each measurement runs in a fresh process: this program starts itself again with
// "--child" for one effect, size and parameter set. A fresh process keeps one effect's
// caches and heap out of the next one's figure, and it has to be a new program rather
// than a fork, since forking a process whose thread pool is running is unsafe. The
// child makes the picture and does everything a render needs that is not the render
// itself (built-in pictures, brush sheets, the thread pool, the history's first
// snapshot, by a full render of a small crop and a history save), hands its free heap
// back to the system, resets the peak of its resident memory and then runs the full
// render through EffectRunner::ProcessEffect as the programs do, history save
// included. The factor is (peak resident memory after - resident memory before) /
// (width x height x 4).
//
//   quillora-bench-memory [--photos DIR] [--effect ID ...] [--sizes SIZES] [--cases CASES]
//                         [--no-history] [--texture NAME]
//
// SIZES is a comma-separated list of "1mp" (the 1 MP benchmark photo), "12mp" (the
// 12 MP one), WxH (the 12 MP photo scaled to that size) and alpha:WxH (a photo with
// transparent edges scaled to that size); default 1mp,12mp,9000x6000.
// CASES, default "default,worst": "default" runs every effect with its defaults,
// "worst" with the sliders that drive its memory at their worst (kWorstCases), and
// "sweep" with each used slider at 0 and at 100 in turn, to find those sliders.
#include "brushes/brush_library.h"
#include "cli/quiet_messages.h"
#include "effects/register_effects.h"
#include "engine/catalogue.h"
#include "engine/effect_registry.h"
#include "engine/runner.h"
#include "gfx/codec.h"
#include "gfx/surface.h"
#include "history/image_history.h"
#include "tools/texture_overlay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include <malloc.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

using namespace quillora;

namespace {

using Params = std::array<int, 5>;

// The sliders that make an effect hold more at once, each at the end of its range
// that needs the most, found with "--cases sweep"; the other sliders stay at their
// defaults.
// Effects whose memory no slider moves are not listed.
struct WorstCase {
  int id;
  Params params;
};
const WorstCase kWorstCases[] = {
    {101, {10, 40, 100, 0, 100}},     // number of strokes, quality
    {102, {100, 100, 30, 25, 0}},     // iterations, stroke length
    {200, {50, 50, 100, 0, 0}},       // simplification: the clean-up's planes
    {201, {100, 0, 0, 0, 0}},         // darkening
    {202, {100, 70, 100, 5, 40}},     // stroke density, stroke length
    {203, {100, 100, 100, 50, 60}},   // dot spacing (a blurred copy), dot sizes
    {300, {100, 40, 100, 100, 20}},   // iterations, brush size
    {301, {100, 100, 60, 20, 55}},    // density, region threshold
    {302, {10, 0, 100, 30, 100}},     // the smallest sticks, iterations
    {303, {10, 70, 100, 50, 100}},    // iterations, opacity
    {304, {10, 100, 100, 100, 100}},  // quality 98+ paints at full size; brush size, density
    {305, {50, 100, 0, 60, 70}},      // iterations, abstraction
    {306, {35, 100, 0, 0, 0}},        // every round repaints a copy of the last
    {307, {10, 50, 100, 50, 90}},     // iterations
    {400, {100, 25, 50, 50, 40}},     // glow radius
    {401, {52, 52, 55, 15, 0}},       // the strongest blur
    {402, {0, 70, 50, 100, 100}},     // grain, blur
    {403, {30, 35, 60, 100, 25}},     // grain
};

class MemoryHost : public EffectHost {
 public:
  gfx::Image source, result;
  TImageHistory history;
  bool keepHistory = true;
  bool rendered = false;
  StoredTextureSettings texture;
  TCustomBrushState brushes;

  gfx::Image SourceImage() override { return source; }
  gfx::Image ResultImage() override { return result; }
  void SetResultImage(const gfx::Image& image) override { result = image; }
  void SaveHistory() override {
    rendered = true;
    if (keepHistory) history.Save(result, source);
  }
  void RedrawMainView() override {}
  void ShowMessage(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
  bool EraseBackgroundChecked() override { return true; }
  PreviewPaneInfo PreviewPane() override { return {225, 225, 1.0f}; }
  QPoint PreviewStart() override { return {}; }
  void SetPreviewStart(const QPoint&) override {}
  void SetPreviewBitmap(const gfx::Image&, int) override {}
  void UpdateProgress(int) override {}
  StoredTextureSettings StoredTexture() override { return texture; }
  void BrushSetup(int effectId) override { ApplyBrushSetup(effectId, brushes); }
  int GlobalBrushCount() override { return brushes.GlobalBrushCount; }
};

// Kilobytes from a "Key:   123 kB" line of /proc/self/status.
qint64 StatusKb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key))
      return line.mid(int(qstrlen(key))).trimmed().split(' ')[0].toLongLong();
  return -1;
}

bool ResetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

gfx::Image Scaled(const gfx::Image& photo, const QString& size) {
  const QStringList wh = size.split(QLatin1Char('x'));
  const int w = wh.value(0).toInt(), h = wh.value(1).toInt();
  if (wh.size() != 2 || w <= 0 || h <= 0) throw gfx::Error("bad size " + size.toStdString());
  gfx::Surface scaled(w, h);
  scaled.drawImageRect(photo, QRectF(0, 0, photo.width(), photo.height()), QRectF(0, 0, w, h),
                       gfx::Sampling::Cubic);
  return scaled.snapshot();
}

gfx::Image MakePicture(const QString& photos, const QString& size) {
  if (size == QLatin1String("1mp"))
    return gfx::DecodeImageFile(photos + QStringLiteral("/bench-1mp-sunset.jpg"));
  // The tulips fade out to transparency at the edges: the result of most effects keeps
  // some of it, and the history then stores a PNG of straight colour, not a JPEG.
  if (size.startsWith(QLatin1String("alpha:")))
    return Scaled(gfx::DecodeImageFile(photos + QStringLiteral("/jxl-tulips_alpha_500.png")),
                  size.mid(6));
  const gfx::Image photo =
      gfx::DecodeImageFile(photos + QStringLiteral("/sunset_by_Aitzol_Berasategi.jpg"));
  if (size == QLatin1String("12mp")) return photo;
  return Scaled(photo, size);
}

bool RunFullRender(MemoryHost& host, int id, const Params& p) {
  host.rendered = false;
  EffectRunner runner(host);
  runner.ProcessEffect(id, p[0], p[1], p[2], p[3], p[4], false);
  UiDispatcher::RunUntil([&] { return runner.ActiveWorkers() == 0; }, 1);
  QCoreApplication::processEvents();
  return host.rendered;
}

// One measurement; prints "MEASURED width height rss-before-kB peak-kB seconds".
int Child(const QStringList& args) {
  const int id = args.value(0).toInt();
  const QString size = args.value(1);
  const QStringList values = args.value(2).split(QLatin1Char(','));
  const QString photos = args.value(3);
  const bool keepHistory = args.value(4) == QLatin1String("history");
  const QString textureName = args.value(5);
  Params p{};
  for (size_t i = 0; i < 5; ++i) p[i] = values.value(int(i)).toInt();

  MemoryHost host;
  host.keepHistory = keepHistory;
  if (!textureName.isEmpty()) {
    host.texture.addTexture = true;
    host.texture.bitmap = ResolveTexture(textureName);
    host.texture.strength = 50.0f;
    host.texture.scale = 1.0f;
  }
  const gfx::Image picture = MakePicture(photos, size);

  // Everything but the render itself, on a crop small enough to leave nothing of size.
  host.source = host.result =
      picture.subset(QRect(0, 0, std::min(picture.width(), 320), std::min(picture.height(), 240)));
  if (!RunFullRender(host, id, p)) {
    std::fprintf(stderr, "effect %d did not finish on the small crop\n", id);
    return 1;
  }
  host.history.Clear();
  host.source = host.result = picture;
  // The document's first snapshot is taken when the picture is opened, not by the render.
  if (keepHistory) host.history.Save(picture, picture);

  malloc_trim(0);
  const qint64 before = StatusKb("VmRSS:");
  if (!ResetPeak()) {
    std::fprintf(stderr, "cannot reset the peak through /proc/self/clear_refs\n");
    return 1;
  }
  QElapsedTimer timer;
  timer.start();
  if (!RunFullRender(host, id, p)) {
    std::fprintf(stderr, "effect %d did not finish\n", id);
    return 1;
  }
  const double seconds = timer.nsecsElapsed() / 1e9;
  const qint64 peak = StatusKb("VmHWM:");
  std::printf("MEASURED %d %d %lld %lld %.2f\n", picture.width(), picture.height(),
              static_cast<long long>(before), static_cast<long long>(peak), seconds);
  return 0;
}

struct Measurement {
  bool ok = false;
  int width = 0, height = 0;
  double factor = 0, seconds = 0;
};

Measurement Measure(int id, const QString& size, const Params& p, const QString& photos,
                    bool keepHistory, const QString& texture) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--child"), QString::number(id), size,
               QStringLiteral("%1,%2,%3,%4,%5").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]).arg(p[4]),
               photos, keepHistory ? QStringLiteral("history") : QStringLiteral("none"), texture});
  Measurement m;
  if (!child.waitForFinished(-1) || child.exitCode() != 0) return m;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    // The child's report: MEASURED width height rss_before_kb rss_peak_kb seconds.
    if (f.size() != 6 || f[0] != "MEASURED") continue;
    m.width = f[1].toInt();
    m.height = f[2].toInt();
    const double grown = (f[4].toDouble() - f[3].toDouble()) * 1024.0;
    m.factor = grown / (double(m.width) * double(m.height) * 4.0);
    m.seconds = f[5].toDouble();
    m.ok = true;
  }
  return m;
}

QString ParamText(const Params& p) {
  return QStringLiteral("%1,%2,%3,%4,%5").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]).arg(p[4]);
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(QuietMessages);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  RegisterBuiltinEffects();
  InstallTextureOverlay();

  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  if (args.value(0) == QLatin1String("--child")) {
    try {
      return Child(args.mid(1));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }

  QString photos = QStringLiteral(QUILLORA_PHOTOS);
  QStringList sizes = {QStringLiteral("1mp"), QStringLiteral("12mp"), QStringLiteral("9000x6000")};
  std::vector<int> ids;
  QStringList caseKinds = {QStringLiteral("default"), QStringLiteral("worst")};
  bool keepHistory = true;
  QString texture;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--photos") && i + 1 < args.size())
      photos = args[++i];
    else if (args[i] == QLatin1String("--effect") && i + 1 < args.size())
      ids.push_back(args[++i].toInt());
    else if (args[i] == QLatin1String("--sizes") && i + 1 < args.size())
      sizes = args[++i].split(QLatin1Char(','));
    else if (args[i] == QLatin1String("--texture") && i + 1 < args.size())
      texture = args[++i];
    else if (args[i] == QLatin1String("--cases") && i + 1 < args.size())
      caseKinds = args[++i].split(QLatin1Char(','));
    else if (args[i] == QLatin1String("--no-history"))
      keepHistory = false;
    else {
      std::fprintf(stderr,
                   "usage: quillora-bench-memory [--photos DIR] [--effect ID ...] [--sizes SIZES] "
                   "[--cases CASES] [--no-history] [--texture NAME]\n");
      return 2;
    }
  }
  if (ids.empty()) ids = RegisteredEffects();

  std::printf("history save %s; texture %s\n", keepHistory ? "included" : "left out",
              texture.isEmpty() ? "off" : qPrintable(texture));
  std::printf("%-4s %-22s %-8s %-15s %-11s %8s %9s\n", "id", "effect", "case", "sliders", "size",
              "factor", "seconds");
  std::map<int, double> worstFactor;
  for (int id : ids) {
    const EffectInfo* info = FindEffect(id);
    if (!info || !EffectProcFor(id)) continue;
    const Params defaults{info->defaults[0], info->defaults[1], info->defaults[2],
                          info->defaults[3], info->defaults[4]};
    std::vector<std::pair<QString, Params>> cases;
    if (caseKinds.contains(QLatin1String("default")))
      cases.emplace_back(QStringLiteral("default"), defaults);
    if (caseKinds.contains(QLatin1String("sweep"))) {
      for (int s = 0; s < 5; ++s) {
        if (qstrcmp(info->paramNames[size_t(s)], "unused") == 0) continue;
        for (int v : {0, 100}) {
          Params p = defaults;
          p[size_t(s)] = v;
          if (p != defaults) cases.emplace_back(QStringLiteral("P%1=%2").arg(s + 1).arg(v), p);
        }
      }
    }
    if (caseKinds.contains(QLatin1String("worst"))) {
      for (const WorstCase& w : kWorstCases)
        if (w.id == id && w.params != defaults)
          cases.emplace_back(QStringLiteral("worst"), w.params);
    }
    for (const auto& [label, p] : cases) {
      for (const QString& size : sizes) {
        const Measurement m = Measure(id, size, p, photos, keepHistory, texture);
        if (!m.ok) {
          std::printf("%-4d %-22s %-8s %-15s %-11s   failed\n", id, info->displayName,
                      qPrintable(label), qPrintable(ParamText(p)), qPrintable(size));
          continue;
        }
        std::printf("%-4d %-22s %-8s %-15s %-11s %8.2f %9.2f\n", id, info->displayName,
                    qPrintable(label), qPrintable(ParamText(p)),
                    qPrintable(QStringLiteral("%1x%2").arg(m.width).arg(m.height)), m.factor,
                    m.seconds);
        std::fflush(stdout);
        worstFactor[id] = std::max(worstFactor[id], m.factor);
      }
    }
  }
  std::printf("\nlargest factor per effect, over every size and case measured:\n");
  for (const auto& [id, f] : worstFactor)
    std::printf("%-4d %-22s %6.2f\n", id, qPrintable(EffectDisplayName(id)), f);
  return 0;
}
