// Opening the files a user hands us to read: images, brushes, parameter files.
//
// A path may name anything: a folder, a named pipe (which blocks a reader until some
// other program writes to it, possibly for ever), a terminal or another device (which
// never ends). Only a regular file is opened; everything else is refused at once with a
// message that says what the path is. The check is made on the opened descriptor, so
// the file cannot be swapped for something else between the check and the read.
#pragma once

#include <QFile>
#include <QString>

namespace gfx {

// Opens `path` read-only into `file`. Throws Error ("<path> is a folder, not a file",
// "<path> is a named pipe, not a file", "Cannot open <path>: <system's reason>", ...).
void OpenInputFile(QFile& file, const QString& path);

// The same for libraries that want a descriptor of their own (the ZIP reader): returns
// an open read-only descriptor of the regular file `path`, which the caller closes.
int OpenInputDescriptor(const QString& path);

}  // namespace gfx
