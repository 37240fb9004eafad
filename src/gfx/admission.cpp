#include "gfx/admission.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace gfx {

namespace {

// The first number on the line of /proc/meminfo (or any "Key: value" file) that starts
// with `key`, or nothing.
std::optional<qint64> ReadKeyedNumber(const QString& file, QByteArrayView key) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (!line.startsWith(key)) continue;
    bool ok = false;
    const qint64 v = line.mid(key.size()).trimmed().split(' ').value(0).toLongLong(&ok);
    if (ok) return v;
  }
  return std::nullopt;
}

std::optional<qint64> ReadNumberFile(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const qint64 v = f.readAll().trimmed().toLongLong(&ok);  // "max" (no limit) fails here
  return ok ? std::optional<qint64>(v) : std::nullopt;
}

// What a container's memory limit leaves us. Inside a container /proc/meminfo shows the
// host, so without this a limited CI runner would kill the process instead of refusing
// the image. Handles cgroup v2 and the v1 memory controller.
std::optional<qint64> CgroupHeadroom() {
  QFile f(QStringLiteral("/proc/self/cgroup"));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<qint64> best;
  auto consider = [&best](const QString& limitFile, const QString& usageFile) {
    const auto limit = ReadNumberFile(limitFile);
    const auto usage = ReadNumberFile(usageFile);
    // v1 reports "no limit" as a number near 2^63.
    if (!limit || !usage || *limit >= (qint64(1) << 60)) return false;
    const qint64 room = std::max<qint64>(0, *limit - *usage);
    best = best ? std::min(*best, room) : room;
    return true;
  };
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> parts = line.split(':');
    if (parts.size() < 3) continue;
    const QString path = QString::fromUtf8(parts.mid(2).join(':'));
    if (parts[0] == "0" && parts[1].isEmpty()) {
      const QString dir = QStringLiteral("/sys/fs/cgroup") + path;
      if (!consider(dir + QStringLiteral("/memory.max"), dir + QStringLiteral("/memory.current")))
        consider(QStringLiteral("/sys/fs/cgroup/memory.max"),
                 QStringLiteral("/sys/fs/cgroup/memory.current"));
    } else if (parts[1].split(',').contains("memory")) {
      const QString dir = QStringLiteral("/sys/fs/cgroup/memory") + path;
      if (!consider(dir + QStringLiteral("/memory.limit_in_bytes"),
                    dir + QStringLiteral("/memory.usage_in_bytes")))
        consider(QStringLiteral("/sys/fs/cgroup/memory/memory.limit_in_bytes"),
                 QStringLiteral("/sys/fs/cgroup/memory/memory.usage_in_bytes"));
    }
  }
  return best;
}

[[noreturn]] void Refuse(const QString& detail) {
  throw ImageTooLarge((QStringLiteral("The image is too large to open: ") + detail).toStdString());
}

std::atomic<qint64> g_memoryOverride{-1};

}  // namespace

void OverrideAvailableMemoryForTesting(qint64 bytes) { g_memoryOverride.store(bytes); }

std::optional<qint64> AvailableMemory() {
  if (const qint64 fixed = g_memoryOverride.load(); fixed >= 0) return fixed;
  std::optional<qint64> avail;
  if (const auto kb = ReadKeyedNumber(QStringLiteral("/proc/meminfo"), "MemAvailable:"))
    avail = *kb * 1024;
  if (const auto room = CgroupHeadroom()) avail = avail ? std::min(*avail, *room) : *room;
  return avail;
}

QString FormatBytes(double bytes) {
  const double gb = 1024.0 * 1024.0 * 1024.0;
  if (bytes >= gb) return QStringLiteral("%1 GB").arg(bytes / gb, 0, 'f', 1);
  return QStringLiteral("%1 MB").arg(std::ceil(bytes / (1024.0 * 1024.0)), 0, 'f', 0);
}

void AdmitPictureSize(qint64 width, qint64 height, double bytesNeeded) {
  if (width <= 0 || height <= 0)
    throw Error(QStringLiteral("Invalid image size %1 x %2").arg(width).arg(height).toStdString());
  // In double: a header may claim up to 2^32 a side, whose products overflow nothing
  // there but would in 32-bit arithmetic further on.
  const double pixels = double(width) * double(height);
  if (pixels > double(kMaxPicturePixels))
    Refuse(QStringLiteral("%1 x %2 pixels (%3 megapixels); the largest picture this program "
                          "opens has %4 megapixels")
               .arg(width)
               .arg(height)
               .arg(std::ceil(pixels / 1e6), 0, 'f', 0)
               .arg(kMaxPicturePixels / 1'000'000));
  const double need = bytesNeeded > 0 ? bytesNeeded : pixels * 4.0;
  const auto available = AvailableMemory();
  if (available && need > double(*available))
    Refuse(QStringLiteral("%1 x %2 pixels need %3 of memory, and only %4 are available")
               .arg(width)
               .arg(height)
               .arg(FormatBytes(need), FormatBytes(double(*available))));
}

}  // namespace gfx
