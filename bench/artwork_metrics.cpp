// Measures what the brush artwork does to a painting, against the photo it was made from:
//
//   quillora-artwork-metrics PHOTO RESULT [--crop X,Y,W,H] [--flecks MAP.png]
//
// - flecks: result pixels whose luminance is 40 or more levels above the brightest
//   photo pixel within 3 pixels (a 7 x 7 window) of the same place. A painting may
//   lighten a dark spot but should never put light where the photo has none nearby;
//   paint that misses the canvas shows up here as white specks.
// - near-white: pixels with all three channels at 235 or above, in the result and in
//   the photo; bare paper left between marks shows up as the difference.
// Both are also given for the soft background alone: the pixels whose photo luminance
// varies by at most 16 levels within 7 pixels (a 15 x 15 window), where a painting has
// no detail of its own to excuse a fleck or a gap.
// Luminance is (299 R + 587 G + 114 B) / 1000 on the straight colour. With --crop the
// counts cover only that rectangle; --flecks writes the result dimmed, with every fleck
// in red, to find where they are.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> v;
  uint8_t at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

Plane Luminance(const QImage& image) {
  Plane p{image.width(), image.height(), {}};
  p.v.resize(size_t(p.w) * size_t(p.h));
  for (int y = 0; y < p.h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < p.w; ++x) {
      const QRgb c = line[x];
      p.v[size_t(y) * size_t(p.w) + size_t(x)] =
          uint8_t((299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000);
    }
  }
  return p;
}

// The maximum (or minimum) over the (2 r + 1) square around each pixel, clipped at the
// picture's edges; separable, so a row pass then a column pass.
Plane Extreme(const Plane& in, int r, bool takeMax) {
  auto pick = [takeMax](uint8_t a, uint8_t b) { return takeMax ? std::max(a, b) : std::min(a, b); };
  Plane rows = in, out = in;
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      uint8_t m = in.at(x, y);
      for (int i = std::max(0, x - r); i <= std::min(in.w - 1, x + r); ++i)
        m = pick(m, in.at(i, y));
      rows.v[size_t(y) * size_t(in.w) + size_t(x)] = m;
    }
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      uint8_t m = rows.at(x, y);
      for (int j = std::max(0, y - r); j <= std::min(in.h - 1, y + r); ++j)
        m = pick(m, rows.at(x, j));
      out.v[size_t(y) * size_t(in.w) + size_t(x)] = m;
    }
  return out;
}

bool NearWhite(QRgb c) { return qRed(c) >= 235 && qGreen(c) >= 235 && qBlue(c) >= 235; }

QImage Load(const char* path) {
  QImageReader reader(QString::fromLocal8Bit(path));
  reader.setAllocationLimit(0);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, qPrintable(reader.errorString()));
    std::exit(1);
  }
  // Straight colour over white, as the picture is seen.
  QImage opaque(image.size(), QImage::Format_RGB32);
  opaque.fill(Qt::white);
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    auto* d = reinterpret_cast<QRgb*>(opaque.scanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      const int a = qAlpha(s[x]);
      auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
      d[x] = qRgb(mix(qRed(s[x])), mix(qGreen(s[x])), mix(qBlue(s[x])));
    }
  }
  return opaque;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* usage =
      "usage: quillora-artwork-metrics PHOTO RESULT [--crop X,Y,W,H] [--flecks MAP.png]\n";
  if (argc < 3) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  const QImage photo = Load(argv[1]);
  const QImage result = Load(argv[2]);
  if (photo.size() != result.size()) {
    std::fprintf(stderr, "the photo and the result differ in size\n");
    return 1;
  }
  int cx = 0, cy = 0, cw = photo.width(), ch = photo.height();
  QString mapPath;
  for (int i = 3; i < argc; i += 2) {
    const QString option = QString::fromLocal8Bit(argv[i]);
    const QString value = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
    const QStringList parts = value.split(QLatin1Char(','));
    if (option == QLatin1String("--crop") && parts.size() == 4) {
      cx = parts[0].toInt(), cy = parts[1].toInt(), cw = parts[2].toInt(), ch = parts[3].toInt();
    } else if (option == QLatin1String("--flecks") && !value.isEmpty()) {
      mapPath = value;
    } else {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }
  const Plane lp = Luminance(photo), lr = Luminance(result);
  const Plane max3 = Extreme(lp, 3, true);
  const Plane max7 = Extreme(lp, 7, true), min7 = Extreme(lp, 7, false);

  QImage map;
  if (!mapPath.isEmpty()) {
    map = QImage(cw, ch, QImage::Format_RGB32);
    map.fill(Qt::black);
  }
  int64_t pixels = 0, soft = 0, flecks = 0, softFlecks = 0, whiteFlecks = 0;
  int64_t whiteResult = 0, whitePhoto = 0, softWhiteResult = 0, softWhitePhoto = 0;
  for (int y = std::max(0, cy); y < std::min(photo.height(), cy + ch); ++y) {
    const auto* pr = reinterpret_cast<const QRgb*>(photo.constScanLine(y));
    const auto* rr = reinterpret_cast<const QRgb*>(result.constScanLine(y));
    for (int x = std::max(0, cx); x < std::min(photo.width(), cx + cw); ++x) {
      const bool isSoft = max7.at(x, y) - min7.at(x, y) <= 16;
      const bool fleck = int(lr.at(x, y)) >= int(max3.at(x, y)) + 40;
      ++pixels;
      soft += isSoft;
      flecks += fleck;
      softFlecks += fleck && isSoft;
      whiteFlecks += fleck && NearWhite(rr[x]);
      if (!map.isNull()) {
        const QRgb c = rr[x];
        reinterpret_cast<QRgb*>(map.scanLine(y - cy))[x - cx] =
            fleck ? qRgb(255, 0, 0) : qRgb(qRed(c) / 3, qGreen(c) / 3, qBlue(c) / 3);
      }
      whiteResult += NearWhite(rr[x]);
      whitePhoto += NearWhite(pr[x]);
      softWhiteResult += NearWhite(rr[x]) && isSoft;
      softWhitePhoto += NearWhite(pr[x]) && isSoft;
    }
  }
  auto pct = [](int64_t a, int64_t b) { return b > 0 ? 100.0 * double(a) / double(b) : 0.0; };
  std::printf("pixels %lld, soft background %lld (%.1f %%)\n", (long long)pixels, (long long)soft,
              pct(soft, pixels));
  std::printf("flecks %lld, in the soft background %lld, near-white %lld\n", (long long)flecks,
              (long long)softFlecks, (long long)whiteFlecks);
  std::printf("near-white (all channels >= 235): result %.2f %%, photo %.2f %%\n",
              pct(whiteResult, pixels), pct(whitePhoto, pixels));
  std::printf("near-white in the soft background: result %.2f %%, photo %.2f %%\n",
              pct(softWhiteResult, soft), pct(softWhitePhoto, soft));
  if (!map.isNull() && !map.save(mapPath)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(mapPath));
    return 1;
  }
  return 0;
}
