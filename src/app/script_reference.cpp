// The script editor's reference panel: the language as its users read it.
#include "app/script_editor.h"

#include "engine/catalogue.h"

namespace quillora::ui {

namespace {
// The reference up to the effect table: ScriptReferenceText appends the table's heading and rows
// right after it, so this text ends with the EFFECTS section and a blank line, with no table of
// its own.
const char* const kBeforeEffects = R"(QUILLORA SCRIPT REFERENCE
=========================

A script is plain text, one command per line. Keywords may be written in any
letter case. Words are separated by spaces; a value with spaces is put in
'single' or "double" quotes.

COMMENTS
--------
A line whose first character is # is a comment and is skipped:
  # Make a watercolour with a signature
There are no comments after a command: a # later in a line is part of it,
as in the colour #FFFFFFFF.

IMAGE PIPELINE
--------------
A script works on one picture, the working image. It starts as the current
result; every command changes it or keeps it aside, and the last working
image becomes the new result. The first failing command stops the script and
the result stays as it was.

  RESET          the working image becomes the source photo again
  CLEAR          effects that can paint over the picture start on an erased
                 canvas (the "Erase background" switch on)
  NOCLEAR        they paint over the working image (the switch off)
The switch is as it was before once the script ends.

EFFECTS
-------
  EFFECT <id> <P1> <P2> <P3> <P4> <P5>
The effect by number or by name, with its five slider values:
  EFFECT Watercolor 30 40 40 100 20
  EFFECT 300 30 40 40 100 20
  EFFECT "Watercolor 2" 90 20 55 20 55
A value that is not a number counts as 0.

)";

// The rest of the reference, from slots to the full example; its leading newline leaves a blank
// line after the last effect row, whose own line already ends in a newline.
const char* const kAfterEffects = R"(
SLOTS (save/load intermediate results)
--------------------------------------
  SAVE <slot>    keeps the working image under a name
  LOAD <slot>    the kept image becomes the working image
  SWAP [<slot>]  exchanges the working image with the slot (default src)
Slot names are not case-sensitive. Two slots are always there:
  src   the source photo
  dst   the working image as it was when the script started

BLENDING
--------
  BLEND <slot> <opacity> [<mode>]
Lays the slot's image over the working image (stretched to its size) at
<opacity> percent (0 to 100, default 50). Modes: normal, multiply, screen,
overlay, darken, lighten, softlight, hardlight, difference.
  BLEND myslot 50
  BLEND myslot 70 multiply

TEXTURE
-------
  TEXTURE [#N] [<strength> <scale>]
Gives the picture the grain of texture N of the list (#0 the texture chosen
last, then the built-in textures). Strength 0 to 100; scale 2 doubles the
texture's size. Without them the current settings are used.
  TEXTURE #2 30 1

FRAMES
------
  FRAME [#N] [<margin> [<color>]]
Puts picture frame N around the picture (#0 the frame chosen last, then the
built-in frames) with a margin in pixels and its colour.
  FRAME #1 30 #FFFFFFFF
  FRAME brushstrokes <width> [<color>] [brush=<N>]
Paints a border of brush strokes <width> pixels wide.
  FRAME brushstrokes 40 #FF000000 brush=80

TEXT
----
  FONT <name> <size> [<style>] [<color>]
Sets the font of later TEXT lines. Styles: regular, bold, italic, bolditalic.
  FONT Georgia 24 italic #AAFFFFFF
  TEXT <x> <y> '<string>' [size=N] [color=#AARRGGBB] [font=NAME]
                          [style=WORD] [shadow=on|off]
Writes one line of text. x and y are pixels, or percent of the picture's
width and height: below 50% the text's near edge is there, at 50% its
centre, above 50% its far edge, so 1% 1% is the top-left corner and 99% 99%
the bottom-right one. A value with spaces is quoted as a whole:
  TEXT 50% 98% 'My Art' shadow=on
  TEXT 20 40 "Summer" size=64 'font=DejaVu Serif'

RESIZE
------
  RESIZE <width> <height>
Pixels, or percent of the current size:
  RESIZE 1920 1080
  RESIZE 50% 50%
The source photo is resized alike, so RESET keeps the new size.

COLORS
------
Colours are written #AARRGGBB (alpha, red, green, blue in hexadecimal) or
#RRGGBB for an opaque colour:
  #FFFFFFFF  opaque white     #80000000  half-transparent black

FULL EXAMPLE
------------
RESET
EFFECT Watercolor 30 40 40 100 20
SAVE myslot
RESET
EFFECT Watercolor2 90 20 55 20 55
BLEND myslot 50
FONT Georgia 24 italic #AAFFFFFF
TEXT 99% 99% 'Quillora' shadow=on
FRAME brushstrokes 20 #FFFFFFFF
TEXTURE #2 30 1
)";
}  // namespace

// Builds the panel text in three parts: the fixed text before the effects, a table with one row
// per catalogue entry in catalogue order, and the fixed text after them. The table is built from
// EffectCatalogue on each call, so it lists whatever that returns.
QString ScriptReferenceText() {
  QString text = QString::fromUtf8(kBeforeEffects);
  text += QStringLiteral("  number  name\n");
  for (const EffectInfo& e : EffectCatalogue()) {
    // Only entries with a positive id get a row; an entry with id 0 or below is left out of the
    // table.
    if (e.id <= 0) continue;
    // EFFECT takes a number as well as a name, so an entry without a script name still gets a row
    // that says it is reached by number.
    const QString name =
        e.scriptName ? QString::fromUtf8(e.scriptName) : QStringLiteral("(by number only)");
    // Each row is two spaces, the id, five spaces and the name, with no padding to a column width:
    // id 300 named Watercolor gives "  300     Watercolor", and a shorter id shifts its name left.
    text += QStringLiteral("  %1     %2\n").arg(e.id).arg(name);
  }
  // Appended last, so the slots section follows the table directly.
  text += QString::fromUtf8(kAfterEffects);
  return text;
}

}  // namespace quillora::ui
