// The program's own texts as the interface shows them: every English text passes
// through Translate on its way to the screen.
#pragma once

#include "engine/catalogue.h"

#include <QString>
#include <exception>

namespace quillora::ui {

inline QString T(const char* english) { return Translate(QString::fromUtf8(english)); }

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
