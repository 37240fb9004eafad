// Qt's notes about the environment (no runtime folder on a server, and the like) are
// not the user's business on a terminal; everything else still goes to stderr. Shared
// by the programs that run without a window.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdio>

namespace quillora {

inline void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (text.startsWith(QLatin1String("QStandardPaths:"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace quillora
