#include "gfx/input_file.h"

#include "gfx/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace gfx {

namespace {

[[noreturn]] void Refuse(const QString& path, const char* what) {
  throw Error(QStringLiteral("%1 is %2, not a file").arg(path, QLatin1String(what)).toStdString());
}

}  // namespace

int OpenInputDescriptor(const QString& path) {
  if (path.isEmpty()) throw Error("No file name given");
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer
  // before we could even look at what the path is. It changes nothing for regular files.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw Error(QStringLiteral("Cannot open %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(err)))
                    .toStdString());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t mode = st.st_mode;
    ::close(fd);
    if (S_ISDIR(mode)) Refuse(path, "a folder");
    if (S_ISFIFO(mode)) Refuse(path, "a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode)) Refuse(path, "a device");
    if (S_ISSOCK(mode)) Refuse(path, "a socket");
    Refuse(path, "something other than a regular file");
  }
  // Back to blocking reads, as every reader of a regular file expects.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void OpenInputFile(QFile& file, const QString& path) {
  const int fd = OpenInputDescriptor(path);
  file.setFileName(path);
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    throw Error(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()).toStdString());
  }
}

}  // namespace gfx
