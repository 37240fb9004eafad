/*
 * Checks ParseScript, ScriptLines, ScriptStepDescription and the style and blend-mode word lookups
 * against tables of inputs and what they must give. Parse wraps ParseScript into a Parsed, and
 * RunCases feeds single-line scripts through it, comparing the messages, the returned flag and the
 * one command a line may add. Tests that depend on decimal separators set QLocale's default and
 * put the saved one back, because the parser and the descriptions read and print numbers in the
 * default locale.
 */
#include "scripting/script_parser.h"

#include <gtest/gtest.h>
#include <QLocale>

#include <array>
#include <functional>
#include <random>
#include <vector>

using namespace quillora;

namespace {

using Kind = TScriptCommandKind;

// ok is what ParseScript returns; commands and errors are its two outputs, filled side by side,
// since one line can add a command and a message at once.
struct Parsed {
  bool ok = false;
  TScript commands;
  QStringList errors;
};

Parsed Parse(const QStringList& lines) {
  Parsed p;
  p.ok = ParseScript(lines, p.commands, p.errors);
  return p;
}

Parsed Parse(const char* line) { return Parse(QStringList{QString::fromUtf8(line)}); }

// One line, the messages it gives, and what its one command holds (no check: the line
// adds no command).
struct LineCase {
  const char* line;
  std::vector<const char*> errors;
  std::function<void(const TScriptCommand&)> check;
};

void RunCases(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const Parsed p = Parse(c.line);
    QStringList expected;
    for (const char* e : c.errors) expected << QString::fromUtf8(e);
    EXPECT_EQ(p.errors, expected);
    EXPECT_EQ(p.ok, expected.isEmpty());
    ASSERT_EQ(p.commands.size(), c.check ? 1u : 0u);
    if (c.check) {
      EXPECT_EQ(p.commands[0].LineNumber, 1);
      c.check(p.commands[0]);
    }
  }
}

// The five values are compared as one array so a failure prints all of them together.
void ExpectEffect(const TScriptCommand& c, int id, std::array<int, 5> values) {
  EXPECT_EQ(c.Kind, Kind::sckEffect);
  EXPECT_EQ(c.EffectNumber, id);
  EXPECT_EQ((std::array<int, 5>{c.P1, c.P2, c.P3, c.P4, c.P5}), values);
}

}  // namespace

TEST(ScriptParser, Effects) {
  // Names are matched case-insensitively, quotes keep a spaced name in one token, and a number is
  // taken as the identifier itself, even 203 or 999, which have no name.
  RunCases({
      {"EFFECT Watercolor 30 40 40 100 20",
       {},
       [](auto& c) {
         ExpectEffect(c, 300, {30, 40, 40, 100, 20});
       }},
      {"effect wAtErCoLoR 30 40 40 100 20",
       {},
       [](auto& c) {
         ExpectEffect(c, 300, {30, 40, 40, 100, 20});
       }},
      {"EFFECT \"Watercolor 2\" 1 2 3 4 5",
       {},
       [](auto& c) {
         ExpectEffect(c, 301, {1, 2, 3, 4, 5});
       }},
      {"EFFECT Watercolor2 1 2 3 4 5",
       {},
       [](auto& c) {
         ExpectEffect(c, 301, {1, 2, 3, 4, 5});
       }},
      // Unquoted, the display name is two tokens: Watercolor, then 2 as the first value.
      {"EFFECT Watercolor 2 1 2 3 4 5",
       {},
       [](auto& c) {
         ExpectEffect(c, 300, {2, 1, 2, 3, 4});
       }},
      {"EFFECT 'Black & White' 1 2 3 4 5",
       {},
       [](auto& c) {
         ExpectEffect(c, 200, {1, 2, 3, 4, 5});
       }},
      {"EFFECT 203 1 2 3 4 5",
       {},
       [](auto& c) {
         ExpectEffect(c, 203, {1, 2, 3, 4, 5});
       }},
      {"EFFECT 999 1 2 3 4 5",
       {},
       [](auto& c) {
         ExpectEffect(c, 999, {1, 2, 3, 4, 5});
       }},
      {"EFFECT 300 30 40 x 100 20",
       {},
       [](auto& c) {
         // A value that is not a whole number becomes 0 instead of failing the line.
         ExpectEffect(c, 300, {30, 40, 0, 100, 20});
       }},
      // Out of 32 bits, with a fraction, with a tab: not a whole number.
      {"EFFECT 300 99999999999 2.5 -7 +8 9\t 1",
       {},
       [](auto& c) {
         // 99999999999 does not fit 32 bits, 2.5 has a fraction, and "9\t" keeps its tab because a
         // tab does not separate tokens; each gives 0, signs are accepted, and the token after the
         // fifth value is ignored.
         ExpectEffect(c, 300, {0, 0, -7, 8, 0});
       }},
      {"EFFECT 300 123456789012345678901234567890 -0 00042 - +",
       {},
       [](auto& c) {
         // -0 gives 0, leading zeros are read as decimal (00042 is 42), and a lone sign is no
         // number.
         ExpectEffect(c, 300, {0, 0, 42, 0, 0});
       }},
      {"EFFECT 300 -2147483648 2147483647 2147483648 0 0",
       {},
       [](auto& c) {
         // The smallest int is written as -2147483647 - 1 because 2147483648 alone is too large
         // for int; one past the largest int becomes 0 like any overflow.
         ExpectEffect(c, 300, {-2147483647 - 1, 2147483647, 0, 0, 0});
       }},
      {"EFFECT Comic 1 2 3 4 5", {"Line 1: Unknown effect \"Comic\""}, nullptr},
      {"EFFECT 'Comic print' 1 2 3 4 5", {"Line 1: Unknown effect \"Comic print\""}, nullptr},
      {"EFFECT -1 1 2 3 4 5", {"Line 1: Unknown effect \"-1\""}, nullptr},
      {"EFFECT 300 1 2 3 4", {"Line 1: EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)"}, nullptr},
      {"EFFECT", {"Line 1: EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)"}, nullptr},
  });
}

TEST(ScriptParser, SlotsBlendAndSimpleCommands) {
  // A tab does not separate tokens, so "SAVE\ta" is one unknown command word, and an empty quoted
  // word is reported as "".
  RunCases({
      {"SAVE MySlot",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckSave);
         // Slot names are lowercased, so SAVE MySlot and load myslot name the same slot.
         EXPECT_EQ(c.SlotName, "myslot");
       }},
      {"load myslot",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckLoad);
         EXPECT_EQ(c.SlotName, "myslot");
       }},
      {"SAVE a # more words", {}, [](auto& c) { EXPECT_EQ(c.SlotName, "a"); }},
      {"SWAP",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckSwap);
         // SWAP without a name defaults to the slot "src".
         EXPECT_EQ(c.SlotName, "src");
       }},
      {"SWAP Keep", {}, [](auto& c) { EXPECT_EQ(c.SlotName, "keep"); }},
      {"RESET extra", {}, [](auto& c) { EXPECT_EQ(c.Kind, Kind::sckReset); }},
      {"Clear",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckClear);
         // CLEAR and NOCLEAR share one kind and differ only in P1.
         EXPECT_EQ(c.P1, 1);
       }},
      {"NOCLEAR",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckClear);
         EXPECT_EQ(c.P1, 0);
       }},
      {"BLEND Dst 150",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckBlend);
         EXPECT_EQ(c.BlendSlot, "dst");
         // Opacity is a percentage turned into a fraction and clamped: 150 gives 1.0, -20 gives
         // 0.0, and an unreadable value gives the default 0.5.
         EXPECT_FLOAT_EQ(c.BlendOpacity, 1.0f);
         EXPECT_EQ(c.BlendMode, gfx::BlendMode::SrcOver);
       }},
      {"BLEND a x multiply",
       {},
       [](auto& c) {
         EXPECT_FLOAT_EQ(c.BlendOpacity, 0.5f);
         EXPECT_EQ(c.BlendMode, gfx::BlendMode::Multiply);
       }},
      {"BLEND a -20 SoftLight",
       {},
       [](auto& c) {
         EXPECT_FLOAT_EQ(c.BlendOpacity, 0.0f);
         EXPECT_EQ(c.BlendMode, gfx::BlendMode::SoftLight);
       }},
      // Infinity and NaN are not numbers here: the default applies.
      {"BLEND a inf", {}, [](auto& c) { EXPECT_FLOAT_EQ(c.BlendOpacity, 0.5f); }},
      {"BLEND a nan normal",
       {},
       [](auto& c) {
         EXPECT_FLOAT_EQ(c.BlendOpacity, 0.5f);
         EXPECT_EQ(c.BlendMode, gfx::BlendMode::SrcOver);
       }},
      {"SAVE", {"Line 1: SAVE requires a slot name"}, nullptr},
      {"LOAD", {"Line 1: LOAD requires a slot name"}, nullptr},
      {"BLEND a", {"Line 1: BLEND requires at least slot and opacity"}, nullptr},
      {"SAVE\ta", {"Line 1: Unknown command \"SAVE\ta\""}, nullptr},
      {"Paint it", {"Line 1: Unknown command \"Paint\""}, nullptr},
      {"\"\" x", {"Line 1: Unknown command \"\""}, nullptr},
  });
}

TEST(ScriptParser, TexturesAndFrames) {
  RunCases({
      {"TEXTURE",
       {},
       [](auto& c) {
         // With no arguments TEXTURE selects index 0 and leaves strength and scale at -1; a single
         // number after TEXTURE leaves both at -1 too.
         EXPECT_EQ(c.Kind, Kind::sckTexture);
         EXPECT_EQ(c.TextureIndex, 0);
         EXPECT_EQ(c.TextureStrength, -1);
         EXPECT_FLOAT_EQ(c.TextureScale, -1.0f);
       }},
      {"TEXTURE 30",
       {},
       [](auto& c) {
         EXPECT_EQ(c.TextureStrength, -1);
         EXPECT_FLOAT_EQ(c.TextureScale, -1.0f);
       }},
      {"TEXTURE #2 30 1",
       {},
       [](auto& c) {
         EXPECT_EQ(c.TextureIndex, 2);
         EXPECT_EQ(c.TextureStrength, 30);
         EXPECT_FLOAT_EQ(c.TextureScale, 1.0f);
       }},
      {"TEXTURE #ff 2.5",
       {},
       [](auto& c) {
         EXPECT_EQ(c.TextureIndex, 0);
         EXPECT_EQ(c.TextureStrength, -1);
         EXPECT_FLOAT_EQ(c.TextureScale, 2.5f);
       }},
      {"TEXTURE #x 40 x",
       {},
       [](auto& c) {
         EXPECT_EQ(c.TextureIndex, -1);
         EXPECT_EQ(c.TextureStrength, 40);
         EXPECT_FLOAT_EQ(c.TextureScale, -1.0f);
       }},
      {"FRAME brushstrokes 40 #FF000000 brush=80",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckFrame);
         EXPECT_EQ(c.FrameStyle, "brushstrokes");
         EXPECT_EQ(c.FrameSize, 40);
         EXPECT_EQ(c.FrameColor, 0xFF000000u);
         EXPECT_EQ(c.FrameBrushSize, 80);
       }},
      {"frame BrushStrokes 40 BRUSH=80",
       {},
       [](auto& c) {
         // Style and option keys are matched case-insensitively, and a missing colour leaves 0.
         EXPECT_EQ(c.FrameColor, 0u);
         EXPECT_EQ(c.FrameBrushSize, 80);
       }},
      {"FRAME brushstrokes",
       {},
       [](auto& c) {
         EXPECT_EQ(c.FrameSize, -1);
         // Without values a brushstrokes frame keeps size -1 and brush 40; "wide" gives size 60, a
         // bare six-digit hex colour gains opaque alpha, and an unreadable brush= falls back to
         // 40.
         EXPECT_EQ(c.FrameBrushSize, 40);
       }},
      {"FRAME brushstrokes wide 00ff00 brush=big",
       {},
       [](auto& c) {
         EXPECT_EQ(c.FrameSize, 60);
         EXPECT_EQ(c.FrameColor, 0xFF00FF00u);
         EXPECT_EQ(c.FrameBrushSize, 40);
       }},
      {"FRAME brushstrokes 40 red",
       {"Line 1: Invalid color or option \"red\""},
       [](auto& c) { EXPECT_EQ(c.FrameSize, 40); }},
      {"FRAME brushstrokes 40 red #000000",
       {"Line 1: Invalid color or option \"red\"", "Line 1: Unknown option \"#000000\""},
       [](auto& c) { EXPECT_EQ(c.FrameColor, 0u); }},
      {"FRAME #1 30 #FFFFFF",
       {},
       [](auto& c) {
         // Without a style the frame is chosen by #index, and a bad colour there gives "Invalid
         // hex color", where the brushstrokes form says "Invalid color or option"; both still keep
         // the command.
         EXPECT_EQ(c.FrameStyle, "");
         EXPECT_EQ(c.FrameIndex, 1);
         EXPECT_EQ(c.FrameSize, 30);
         EXPECT_EQ(c.FrameColor, 0xFFFFFFFFu);
       }},
      {"FRAME",
       {},
       [](auto& c) {
         // A bare FRAME selects no index (-1), and a bare number is taken as the size.
         EXPECT_EQ(c.FrameIndex, -1);
         EXPECT_EQ(c.FrameSize, -1);
         EXPECT_EQ(c.FrameColor, 0u);
       }},
      {"FRAME 25",
       {},
       [](auto& c) {
         EXPECT_EQ(c.FrameIndex, -1);
         EXPECT_EQ(c.FrameSize, 25);
       }},
      {"FRAME #3 30 blue",
       {"Line 1: Invalid hex color \"blue\""},
       [](auto& c) { EXPECT_EQ(c.FrameIndex, 3); }},
  });
}

TEST(ScriptParser, TextFontAndResize) {
  RunCases({
      {"TEXT 50% 98% 'My Art' shadow=on",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckText);
         EXPECT_FLOAT_EQ(c.TextX, 50.0f);
         EXPECT_TRUE(c.TextXPercent);
         EXPECT_FLOAT_EQ(c.TextY, 98.0f);
         EXPECT_TRUE(c.TextYPercent);
         EXPECT_EQ(c.TextString, "My Art");
         // A position ending in % sets its percent flag; shadow= gives 1 only for "on", 0 for
         // another value and -1 when absent.
         EXPECT_EQ(c.TextShadowOverride, 1);
       }},
      {"TEXT 10 20 Hi shadow=yes",
       {},
       [](auto& c) {
         EXPECT_FLOAT_EQ(c.TextX, 10.0f);
         EXPECT_FALSE(c.TextXPercent);
         EXPECT_EQ(c.TextShadowOverride, 0);
       }},
      {"TEXT 1 2 x size=36.5 color=#80FF0000 STYLE=BoldItalic \"font=Times New\" mood=sad "
       "loose",
       {},
       [](auto& c) {
         // Option keys ignore case, a whole quoted token may hold an option with spaces, and
         // unknown options and loose words are ignored without a message.
         EXPECT_FLOAT_EQ(c.TextSizeOverride, 36.5f);
         EXPECT_EQ(c.TextColorOverride, 0x80FF0000u);
         EXPECT_EQ(c.TextStyleOverride, "BoldItalic");
         EXPECT_EQ(c.TextFontOverride, "Times New");
         EXPECT_EQ(c.TextShadowOverride, -1);
       }},
      // Only a whole quoted token keeps its spaces; a quoted value loses its quotes.
      {"TEXT 1 2 x font=\"Times New\" color=nope size=big",
       {},
       [](auto& c) {
         EXPECT_EQ(c.TextFontOverride, "\"Times");
         EXPECT_EQ(c.TextColorOverride, 0u);
         // An unreadable color= or size= leaves 0 rather than giving a message.
         EXPECT_FLOAT_EQ(c.TextSizeOverride, 0.0f);
       }},
      {"TEXT 1 2 x font='Mono' style=\"",
       {},
       [](auto& c) {
         EXPECT_EQ(c.TextFontOverride, "Mono");
         EXPECT_EQ(c.TextStyleOverride, "\"");
       }},
      {"TEXT a% 2 ''",
       {},
       [](auto& c) {
         EXPECT_FLOAT_EQ(c.TextX, 0.0f);
         EXPECT_TRUE(c.TextXPercent);
         // A non-number before % still sets the percent flag, with value 0, and '' gives an empty
         // string.
         EXPECT_EQ(c.TextString, "");
       }},
      {"TEXT 1 2 \"no closing quote  here",
       {},
       [](auto& c) { EXPECT_EQ(c.TextString, "no closing quote  here"); }},
      {"TEXT 1 2", {"Line 1: TEXT requires at least x, y, and a string"}, nullptr},
      {"FONT \"DejaVu Sans\" 30 bold #123456",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckFont);
         EXPECT_EQ(c.FontName, "DejaVu Sans");
         EXPECT_FLOAT_EQ(c.FontSize, 30.0f);
         EXPECT_EQ(c.FontStyleStr, "bold");
         // A six-digit colour gains opaque alpha, FF.
         EXPECT_EQ(c.FontColor, 0xFF123456u);
       }},
      {"FONT Arial big", {}, [](auto& c) { EXPECT_FLOAT_EQ(c.FontSize, 24.0f); }},
      {"FONT Arial 12 bold #12345",
       {"Line 1: Invalid hex color \"#12345\""},
       [](auto& c) { EXPECT_EQ(c.FontColor, 0u); }},
      {"FONT Arial", {"Line 1: FONT requires at least name and size"}, nullptr},
      {"RESIZE 50% 25%",
       {},
       [](auto& c) {
         EXPECT_EQ(c.Kind, Kind::sckResize);
         EXPECT_FLOAT_EQ(c.ResizeW, 50.0f);
         EXPECT_TRUE(c.ResizeWPercent);
         EXPECT_TRUE(c.ResizeHPercent);
       }},
      {"RESIZE 0.5 0.5",
       {},
       [](auto& c) {
         EXPECT_FLOAT_EQ(c.ResizeW, 0.5f);
         // Absolute sizes may be fractional; 1e30 is kept as written, while 1e39, past float's
         // range, is refused like zero, negatives and nan.
         EXPECT_FALSE(c.ResizeWPercent);
       }},
      {"RESIZE 1e30 640", {}, [](auto& c) { EXPECT_FLOAT_EQ(c.ResizeW, 1e30f); }},
      {"RESIZE 50% 0", {"Line 1: RESIZE dimensions must be positive"}, nullptr},
      {"RESIZE -5 10", {"Line 1: RESIZE dimensions must be positive"}, nullptr},
      {"RESIZE nan 10", {"Line 1: RESIZE dimensions must be positive"}, nullptr},
      {"RESIZE 1e39 10", {"Line 1: RESIZE dimensions must be positive"}, nullptr},
      {"RESIZE 640", {"Line 1: RESIZE requires width and height"}, nullptr},
  });
}

TEST(ScriptParser, Colours) {
  const struct {
    const char* token;
    bool valid;
    uint32_t argb;
  } cases[] = {
      {"#FFFFFF", true, 0xFFFFFFFF}, {"$80112233", true, 0x80112233},
      {"abcDEF", true, 0xFFABCDEF},  {"#00000000", true, 0},
      {"#12345", false, 0},          {"#1234567", false, 0},
      {"#GGGGGG", false, 0},         {"##FFFFFF", false, 0},
      {"0x123456", false, 0},        {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // Each token is quoted inside a FONT line so even the empty one stays a token; the command is
    // still added when the colour fails, with FontColor 0 and ok false.
    const Parsed p = Parse(QStringList{QStringLiteral("FONT Arial 12 bold '%1'").arg(c.token)});
    ASSERT_EQ(p.commands.size(), 1u);
    EXPECT_EQ(p.ok, c.valid);
    EXPECT_EQ(p.commands[0].FontColor, c.argb);
  }
}

TEST(ScriptParser, LinesCommentsAndNumbering) {
  // Blank, whitespace-only and comment lines add nothing but still count, so numbering follows the
  // input; errors do not stop the parse, and the NUL characters around LOAD a are dropped like
  // surrounding spaces.
  const Parsed p = Parse(QStringList{
      "# a comment",
      "",
      "   \t  ",
      "    # indented comment",
      "\t SAVE    a \t",
      "Bogus",
      "RESIZE 0 0",
      QString(QChar(0)) + "LOAD a" + QChar(0),
      "EFFECT 300",
  });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.errors, (QStringList{
                          "Line 6: Unknown command \"Bogus\"",
                          "Line 7: RESIZE dimensions must be positive",
                          "Line 9: EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)",
                      }));
  ASSERT_EQ(p.commands.size(), 2u);
  EXPECT_EQ(p.commands[0].LineNumber, 5);
  EXPECT_EQ(p.commands[0].SlotName, "a");
  EXPECT_EQ(p.commands[1].LineNumber, 8);
  EXPECT_EQ(p.commands[1].Kind, Kind::sckLoad);

  const Parsed comments = Parse(QStringList{"# only", "  # comments", ""});
  EXPECT_TRUE(comments.ok);
  EXPECT_TRUE(comments.commands.empty());
  EXPECT_TRUE(Parse(QStringList{}).ok);
}

TEST(ScriptParser, DecimalsInTheUsersLocale) {
  // The German locale reads 25,5 as 25.5 and still takes a point as decimal; under C, 25,5 and
  // 1,000 are unreadable and leave the 0.5 default. The saved default is restored so later tests
  // are unaffected.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const Parsed german = Parse(QStringList{"BLEND a 25,5", "BLEND a 25.5", "BLEND a 1.000"});
  QLocale::setDefault(QLocale::c());
  const Parsed c = Parse(QStringList{"BLEND a 25,5", "BLEND a 1,000"});
  QLocale::setDefault(saved);

  ASSERT_EQ(german.commands.size(), 3u);
  EXPECT_FLOAT_EQ(german.commands[0].BlendOpacity, 0.255f);
  EXPECT_FLOAT_EQ(german.commands[1].BlendOpacity, 0.255f);
  // A point is always the decimal point, never a thousands separator.
  EXPECT_FLOAT_EQ(german.commands[2].BlendOpacity, 0.01f);
  ASSERT_EQ(c.commands.size(), 2u);
  EXPECT_FLOAT_EQ(c.commands[0].BlendOpacity, 0.5f);
  EXPECT_FLOAT_EQ(c.commands[1].BlendOpacity, 0.5f);
}

TEST(ScriptParser, StyleAndBlendWords) {
  const struct {
    const char* word;
    int weight;
    bool italic;
  } styles[] = {{"bold", 700, false},    {"Italic", 400, true},   {"BOLDITALIC", 700, true},
                {" bold\t", 700, false}, {"regular", 400, false}, {"", 400, false}};
  // Style words are trimmed and matched case-insensitively; empty and "regular" give weight 400,
  // and Width is 5 in each case.
  for (const auto& s : styles) {
    const TScriptFontStyle style = ScriptFontStyle(QString::fromUtf8(s.word));
    EXPECT_EQ(style.Weight, s.weight) << s.word;
    EXPECT_EQ(style.Italic, s.italic) << s.word;
    EXPECT_EQ(style.Width, 5);
  }
  const struct {
    const char* word;
    gfx::BlendMode mode;
  } modes[] = {{"MULTIPLY", gfx::BlendMode::Multiply},   {"screen", gfx::BlendMode::Screen},
               {"Overlay", gfx::BlendMode::Overlay},     {"darken", gfx::BlendMode::Darken},
               {"lighten", gfx::BlendMode::Lighten},     {"hardlight", gfx::BlendMode::HardLight},
               {"softlight", gfx::BlendMode::SoftLight}, {"difference", gfx::BlendMode::Difference},
               {"normal", gfx::BlendMode::SrcOver},      {"color", gfx::BlendMode::SrcOver}};
  // Mode words ignore case, and "normal" and the unlisted "color" both give SrcOver.
  for (const auto& m : modes)
    EXPECT_EQ(ScriptBlendMode(QString::fromUtf8(m.word)), m.mode) << m.word;
}

TEST(ScriptParser, StepDescriptions) {
  auto command = [](const char* line) {
    const Parsed p = Parse(line);
    EXPECT_EQ(p.commands.size(), 1u) << line;
    return p.commands.empty() ? TScriptCommand() : p.commands[0];
  };
  const QLocale saved;
  // The C locale makes decimals print with a point; the German case afterwards prints 12,5
  // instead.
  QLocale::setDefault(QLocale::c());
  const struct {
    const char* line;
    const char* description;
  } cases[] = {
      {"EFFECT Watercolor2 1 2 3 4 5", "Watercolor 2"},
      {"EFFECT 203 1 2 3 4 5", "Effect 203"},
      {"EFFECT 999 1 2 3 4 5", "Effect 999"},
      {"SAVE A", "Save → a"},
      {"LOAD b", "Load ← b"},
      {"SWAP", "Swap ↔ src"},
      {"RESET", "Reset to source"},
      {"BLEND Keep 50", "Blend ← keep"},
      {"TEXTURE", "Apply texture"},
      {"FRAME brushstrokes", "Apply brushstrokes frame"},
      {"FRAME #1", "Apply frame"},
      {"TEXT 1 1 x", "Draw text"},
      {"FONT Arial 12", "Set font"},
      {"RESIZE 50% 33.33%", "Resize to 50%x33.3%"},
      {"RESIZE 0.25% 12.96%", "Resize to 0.3%x13%"},
      {"RESIZE 640.5 481.5", "Resize to 640x482"},
      {"CLEAR", "Clear background"},
      {"NOCLEAR", "Keep background"},
  };
  // Percentages show at most one decimal with a trailing zero dropped (12.96 as 13, 0.25 as 0.3),
  // pixel sizes round to whole numbers with ties to even (640.5 to 640, 481.5 to 482), and effect
  // 301 is described by name.
  for (const auto& c : cases)
    EXPECT_EQ(ScriptStepDescription(command(c.line)), QString::fromUtf8(c.description)) << c.line;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(ScriptStepDescription(command("RESIZE 12.5% 40")), "Resize to 12,5%x40");
  QLocale::setDefault(saved);
}

TEST(ScriptLines, ByteOrderMarksAndLineEnds) {
  const QString accented = QStringLiteral("TEXT 1 1 Caf\u00e9");
  // utf16 writes each UTF-16 unit as two bytes after the matching byte order mark; every character
  // here is a single unit, so no surrogate pairs arise.
  auto utf16 = [&](bool littleEndian) {
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    const QString text = accented + "\r\nSAVE a\r\n";
    for (QChar c : text) {
      const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
      bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return bytes;
  };
  const QStringList expected{accented, "SAVE a"};
  const struct {
    const char* name;
    QByteArray bytes;
    QStringList lines;
  } cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + accented.toUtf8() + "\nSAVE a\n", expected},
      {"UTF-8 without mark", accented.toUtf8() + "\r\nSAVE a", expected},
      {"UTF-16 LE", utf16(true), expected},
      {"UTF-16 BE", utf16(false), expected},
      {"Latin-1", "TEXT 1 1 Caf\xE9\rSAVE a\r", expected},
      {"mixed ends and blank lines", "a\r\rb\n\nc\r\n\r\nd", {"a", "", "b", "", "c", "", "d"}},
      {"empty", "", {}},
      {"a lone mark", "\xEF\xBB\xBF", {}},
  };
  // A mark chooses UTF-8 or UTF-16, unmarked bytes that are not valid UTF-8 are read as Latin-1,
  // \r, \n and \r\n each end one line, a final line end adds no empty line, and a lone mark gives
  // no lines.
  for (const auto& c : cases) EXPECT_EQ(ScriptLines(c.bytes), c.lines) << c.name;
}

// Scripts nobody meant to write: each must parse or fail with ordinary messages, in
// time and memory proportional to its size.
TEST(ScriptParser, HostileInput) {
  {
    QByteArray bytes;
    // 100000 lines each fail on their own, numbered to the last, and none adds a command.
    for (int i = 0; i < 100000; ++i) bytes += "Bogus line\n";
    const Parsed p = Parse(ScriptLines(bytes));
    ASSERT_EQ(p.errors.size(), 100000);
    EXPECT_EQ(p.errors.front(), "Line 1: Unknown command \"Bogus\"");
    EXPECT_EQ(p.errors.back(), "Line 100000: Unknown command \"Bogus\"");
    EXPECT_TRUE(p.commands.empty());
  }
  {
    // A token of 1 << 20 characters is kept whole as text and slot name, and quoted in full in the
    // message for an unknown command.
    const QString token(1 << 20, QLatin1Char('x'));
    Parsed p = Parse(QStringList{"TEXT 1 1 " + token, "SAVE " + token, token});
    ASSERT_EQ(p.commands.size(), 2u);
    EXPECT_EQ(p.commands[0].TextString, token);
    ASSERT_EQ(p.errors.size(), 1);
    EXPECT_EQ(p.errors[0], "Line 3: Unknown command \"" + token + "\"");
  }
  {
    QString line = QStringLiteral("TEXT 1 1 many");
    // 500000 options alternate; the EFFECT line reuses the tail after "TEXT", so its values are 1,
    // 1, then "many", "shadow=on" and "size=12", which read as 0.
    for (int i = 0; i < 250000; ++i) line += (i % 2 ? " size=12" : " shadow=on");
    const Parsed p = Parse(QStringList{line, "EFFECT 300" + line.mid(4)});
    ASSERT_EQ(p.commands.size(), 2u);
    EXPECT_EQ(p.commands[0].TextShadowOverride, 1);
    EXPECT_FLOAT_EQ(p.commands[0].TextSizeOverride, 12.0f);
    ExpectEffect(p.commands[1], 300, {1, 1, 0, 0, 0});
  }
  {
    // Binary garbage, NUL bytes included, and the same as UTF-16.
    std::mt19937 random(7);
    QByteArray garbage(1 << 20, '\0');
    for (char& b : garbage) b = char(random() & 0xFF);
    for (const QByteArray& bytes : {garbage, QByteArray("\xFF\xFE") + garbage}) {
      const QStringList lines = ScriptLines(bytes);
      const Parsed p = Parse(lines);
      EXPECT_FALSE(p.errors.isEmpty());
      for (const QString& e : p.errors)
        ASSERT_TRUE(e.startsWith("Line ")) << qPrintable(e.left(40));
    }
  }
}
