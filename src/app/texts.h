// The program's own texts as the interface shows them: every English text passes
// through Translate on its way to the screen.
#pragma once

#include "engine/catalogue.h"

#include <QString>
#include <algorithm>
#include <exception>
#include <initializer_list>

namespace quillora::ui {

inline QString T(const char* english) { return Translate(QString::fromUtf8(english)); }

// The translated `english` with its "%d" and "%s" markers replaced by `values`, in
// order: TF("Processing image %d of %d...", {"2", "5"}).
inline QString TF(const char* english, std::initializer_list<QString> values) {
  QString text = T(english);
  qsizetype from = 0;
  for (const QString& value : values) {
    const qsizetype d = text.indexOf(QLatin1String("%d"), from);
    const qsizetype s = text.indexOf(QLatin1String("%s"), from);
    const qsizetype at = d < 0 ? s : (s < 0 ? d : std::min(d, s));
    if (at < 0) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

// An exception's message as a user reads it, after a translated prefix such as
// "Error loading image: ".
inline QString What(const std::exception& e) { return QString::fromUtf8(e.what()); }

// "Please wait for "NAME" to finish processing.": what a tool says while a full render
// (or the brushstrokes frame) holds the document.
inline QString BusyMessage(int runningEffect) {
  return T("Please wait for ") + QLatin1Char('"') + GetEffectName(runningEffect) +
         QLatin1Char('"') + T(" to finish processing.");
}

}  // namespace quillora::ui
