// The script language's parser: the lines of a script (one command per line) become
// command records and a list of error messages, every line examined, every message
// collected in line order.
#pragma once

#include "scripting/script_command.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quillora {

// Parses `Lines` (line 1 first) into `Commands` and `Errors` (both replaced). True
// exactly when there were no errors; commands are returned even then, and a caller
// never runs a script whose parse failed. An empty script or one of comments only
// parses to no commands and no errors.
bool ParseScript(const QStringList& Lines, TScript& Commands, QStringList& Errors);

// The lines of a script file's bytes: a UTF-8 or UTF-16 (either order) byte-order mark
// is honoured; without one, UTF-8 when the bytes are valid UTF-8, else Latin-1. Line
// ends are LF, CRLF or CR alone.
QStringList ScriptLines(const QByteArray& bytes);

// The blend mode a BLEND word names (any case): MULTIPLY, SCREEN, OVERLAY, DARKEN,
// LIGHTEN, SOFTLIGHT, HARDLIGHT, DIFFERENCE; any other word is plain source-over.
gfx::BlendMode ScriptBlendMode(const QString& word);

// The font style a style word names (any case): BOLD, ITALIC, BOLDITALIC; any other
// word is regular. The width is always the normal width, 5.
struct TScriptFontStyle {
  int Weight = 400;
  int Width = 5;
  bool Italic = false;
};
TScriptFontStyle ScriptFontStyle(const QString& word);

// The lines of the script file at `path` (decoded as ScriptLines does). Throws
// gfx::Error with the system's reason when it cannot be read, and for a file too large
// to be a script (16 MB), which is never read into memory.
QStringList ReadScriptFile(const QString& path);

// The step description the editor shows for a command ("Save → a", "Resize to 50%x50%").
QString ScriptStepDescription(const TScriptCommand& command);

}  // namespace quillora
