#include "formats/image_save.h"

#include "formats/resolution_writers.h"
#include "gfx/codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {

namespace {

[[noreturn]] void CannotWrite(const QString& path, const QString& reason) {
  throw gfx::Error(QStringLiteral("Cannot write %1: %2").arg(path, reason).toStdString());
}

// The system's words for an errno value ("No space left on device"), thread-safe.
QString SystemReason(int error) {
  return QString::fromStdString(std::generic_category().message(error));
}

std::optional<gfx::FileFormat> FormatForSuffix(const QString& lowerSuffix) {
  if (lowerSuffix == QLatin1String("jpg") || lowerSuffix == QLatin1String("jpeg"))
    return gfx::FileFormat::Jpeg;
  if (lowerSuffix == QLatin1String("png")) return gfx::FileFormat::Png;
  if (lowerSuffix == QLatin1String("webp")) return gfx::FileFormat::WebP;
  return std::nullopt;
}

}  // namespace

void SaveImageFile(const gfx::Image& image, const QString& path,
                   const std::function<void(int)>& progress) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  const auto format = FormatForSuffix(suffix);
  if (!format) throw gfx::Error("Invalid extension");

  if (progress) progress(0);
  QByteArray bytes = gfx::EncodeImage(image, *format, 80);
  if (suffix == QLatin1String("jpg"))
    bytes = SetJPEGDPITo300(bytes);
  else if (suffix == QLatin1String("png"))
    bytes = InsertPngDPI300(bytes);
  // Encoding is most of the work; writing and syncing the rest.
  if (progress) progress(80);
  WriteFileAtomically(path, bytes);
  if (progress) progress(100);
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  QFileInfo info(path);
  if (info.isDir()) CannotWrite(path, QStringLiteral("it is a folder"));
  // A link is followed, so the file it names is replaced and the link stays.
  QString target = path;
  if (info.isSymLink()) {
    target = info.canonicalFilePath();                    // through every link of a chain
    if (target.isEmpty()) target = info.symLinkTarget();  // a link to a file not made yet
  }
  const QByteArray targetName = QFile::encodeName(target);

  // An existing file keeps its permissions; a new one gets those of any new file here
  // (0666 less the umask, which open() applies).
  struct stat old {};
  const bool existed = ::stat(targetName.constData(), &old) == 0 && S_ISREG(old.st_mode);

  // The temporary file lies beside the target, so the rename stays on one file system.
  // O_EXCL makes a name taken meanwhile a retry, never a shared file.
  QByteArray tempName;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tempName = targetName + '.' +
               QByteArray::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 36);
    fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) CannotWrite(path, SystemReason(errno));
  }
  // Removes the temporary file on every failure below; the target is untouched until the
  // rename, which either replaces it whole or not at all.
  auto fail = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(tempName.constData());
    CannotWrite(path, SystemReason(error));
  };

  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, size_t(std::min<qsizetype>(left, qsizetype(1) << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) fail(ENOSPC);  // a regular file takes nothing only when the disk is full
    data += n;
    left -= n;
  }
  if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) fail(errno);
  // Some file systems (network ones, and delayed allocation) report a full disk only
  // here; the data must be on disk before the rename makes it the file.
  if (::fsync(fd) != 0) fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) fail(errno);
  if (::rename(tempName.constData(), targetName.constData()) != 0) fail(errno);
  // The rename itself reaches the disk with the folder; a failure here loses nothing
  // that is not already safe.
  const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

SaveProposal ProposedSaveName(const QString& sourceFileName) {
  if (sourceFileName.isEmpty()) return {QString(), QStringLiteral("Quillora_image.png"), 2};
  const QFileInfo source(sourceFileName);
  QString suffix = source.suffix().toLower();
  if (!FormatForSuffix(suffix)) suffix = QStringLiteral("png");
  const bool jpeg = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
  return {source.absolutePath(), source.completeBaseName() + QStringLiteral("_QL.") + suffix,
          jpeg ? 1 : 2};
}

QString BatchOutputName(const QString& inputFile) {
  const SaveProposal p = ProposedSaveName(inputFile);
  return QDir(p.folder).filePath(p.fileName);
}

}  // namespace quillora
