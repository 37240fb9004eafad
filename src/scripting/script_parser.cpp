/*
 * Turns script text into command records. ScriptLines and ReadScriptFile decode the bytes and
 * split them into lines. ParseScript trims each line, skips blank lines and '#' comments, splits
 * the rest into tokens and looks up the first token in kKeywords. It then hands the tokens to a
 * LineParser method, which fills one TScriptCommand and appends any "Line N: " messages. A single
 * DecimalReader serves every line of one parse, and ScriptStepDescription turns a parsed command
 * back into the editor's step text.
 */
#include "scripting/script_parser.h"

#include <QFileInfo>

#include <QFile>

#include "gfx/input_file.h"

#include "engine/catalogue.h"

#include <QLocale>
#include <QStringDecoder>
#include <QStringView>
#include <algorithm>
#include <cmath>
#include <limits>

namespace quillora {

namespace {

// Every character up to and including the space is blank: tabs, line ends, NUL and the
// other control characters that find their way into pasted or binary text.
bool IsBlank(QChar c) { return c.unicode() <= 0x20; }

// Drops IsBlank characters from both ends. A line made only of blanks becomes empty, and
// ParseScript skips it.
QStringView TrimBlanks(QStringView s) {
  qsizetype begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.sliced(begin, end - begin);
}

// The tokens of one trimmed line, as views into it. Only U+0020 separates tokens; a
// token opened by a quote runs to the same quote (consumed) or to the end of the line.
std::vector<QStringView> Tokenize(QStringView line) {
  std::vector<QStringView> tokens;
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (i < n) {
    if (line[i] == u' ') {
      ++i;
      continue;
    }
    const QChar c = line[i];
    // A quoted token leaves out its quotes and may hold spaces: TEXT 10 10 "Hello world" gives
    // four tokens, the last being Hello world. A quote only opens a token at its start, so ab"c
    // stays one plain token, and "" gives an empty token that still counts.
    if (c == u'"' || c == u'\'') {
      const qsizetype start = i + 1;
      qsizetype end = line.indexOf(c, start);
      if (end < 0) end = n;
      tokens.push_back(line.sliced(start, end - start));
      // Steps past the closing quote. An unterminated quote has already taken the rest of the
      // line.
      i = end < n ? end + 1 : n;
    } else {
      qsizetype end = line.indexOf(u' ', i);
      if (end < 0) end = n;
      tokens.push_back(line.sliced(i, end - i));
      i = end;
    }
  }
  return tokens;
}

// A whole decimal number in 32 bits: an optional sign and digits, nothing else.
bool ToInteger(QStringView s, int& out) {
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  if (i == s.size()) return false;
  // The value builds up in 64 bits and stops once it passes 2147483648, so a long string of digits
  // cannot overflow. That bound lets "-2147483648" through, while "2147483648" without a minus
  // sign is refused by the check after the sign is applied. Leading zeros are accepted: "007"
  // gives 7.
  long long value = 0;
  for (; i < s.size(); ++i) {
    const char16_t d = s[i].unicode();
    if (d < u'0' || d > u'9') return false;
    value = value * 10 + (d - u'0');
    if (value > 2147483648LL) return false;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return false;
  out = int(value);
  return true;
}

// A token that is not a whole number quietly gives the fallback without an error, so an EFFECT
// parameter written "1.5" becomes 0.
int IntegerOr(QStringView s, int fallback) {
  int value = 0;
  return ToInteger(s, value) ? value : fallback;
}

// Decimals are written with a point everywhere, and with the user's own decimal
// separator where that differs ("0,5" in a German locale). Group separators are refused:
// in a locale that groups with a point, "1.5" must not become 15. Infinities and NaN are
// not numbers a script can mean, and would poison the sizes and opacities computed later.
class DecimalReader {
 public:
  DecimalReader() : c_(QLocale::c()), user_(QLocale()) {
    c_.setNumberOptions(QLocale::RejectGroupSeparator);
    user_.setNumberOptions(QLocale::RejectGroupSeparator);
  }

  bool Read(QStringView s, float& out) const {
    // Blanks at either end make the text no number; they are refused here before either locale can
    // read them.
    if (s.isEmpty() || IsBlank(s.front()) || IsBlank(s.back())) return false;
    bool ok = false;
    // The C locale is tried first, so "1.5" reads as one and a half in every locale. The user's
    // locale comes second and reads "0,5" in a German locale.
    double value = c_.toDouble(s, &ok);
    if (!ok) value = user_.toDouble(s, &ok);
    if (!ok) return false;
    // Narrowing to float turns a finite double beyond float range into infinity, so "1e39" is
    // refused as well as "inf".
    const float narrowed = float(value);
    if (!std::isfinite(narrowed)) return false;
    out = narrowed;
    return true;
  }

  float ValueOr(QStringView s, float fallback) const {
    float value = 0.0f;
    return Read(s, value) ? value : fallback;
  }

 private:
  QLocale c_;
  QLocale user_;
};

bool IsHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Takes an optional '#' or '$' prefix, then 6 or 8 hex digits. Six digits are RRGGBB and get full
// alpha: "#FF0000" gives 0xFFFF0000. Eight digits are taken as written: "80FF0000" gives
// 0x80FF0000.
bool ToColor(QStringView token, uint32_t& out) {
  QStringView s = TrimBlanks(token);
  if (!s.isEmpty() && (s.front() == u'#' || s.front() == u'$')) s = s.sliced(1);
  if (s.size() != 6 && s.size() != 8) return false;
  uint32_t value = 0;
  for (QChar c : s) {
    if (!IsHexDigit(c)) return false;
    const char16_t u = c.unicode();
    // Setting bit 0x20 lower-cases A-F, so 'C' and 'c' both give 12.
    const uint32_t digit = u <= u'9' ? u - u'0' : (u | 0x20) - u'a' + 10;
    value = value << 4 | digit;
  }
  if (s.size() == 6) value |= 0xFF000000u;
  out = value;
  return true;
}

// "#N" picks a texture or frame; "#FF..." is a colour, never an index.
bool IsIndexToken(QStringView token) {
  // "#3" is an index, while "#ff0000" counts as a colour because of its FF prefix, in any case.
  return token.size() >= 2 && token.front() == u'#' &&
         !token.startsWith(QLatin1String("#FF"), Qt::CaseInsensitive);
}

// A trailing '%' marks a percentage and is removed before reading. "50%" gives 50 with percent
// set, "12.5" gives 12.5 without it, and an unreadable number gives 0.
void ReadCoordinate(QStringView token, const DecimalReader& decimals, float& value, bool& percent) {
  QStringView s = TrimBlanks(token);
  percent = !s.isEmpty() && s.back() == u'%';
  if (percent) s.chop(1);
  value = decimals.ValueOr(s, 0.0f);
}

QString Quoted(QStringView token) { return QLatin1Char('"') + token.toString() + QLatin1Char('"'); }

// Holds one line's tokens, where t[0] is the keyword, along with the shared reader, the shared
// error list and the command being filled. Error prefixes each message with the line number.
struct LineParser {
  const DecimalReader& decimals;
  const std::vector<QStringView>& t;
  int line;
  QStringList& errors;
  TScriptCommand& cmd;

  void Error(const QString& message) { errors << QStringLiteral("Line %1: ").arg(line) + message; }

  // Each returns whether the command belongs in the script.
  bool Effect() {
    // Seven tokens are needed: the keyword, the effect name and five parameters.
    if (t.size() < 7) {
      Error(QStringLiteral("EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)"));
      return false;
    }
    // A negative id from ScriptNameToEffect is treated as an unknown effect name.
    const int id = ScriptNameToEffect(t[1].toString());
    if (id < 0) {
      Error(QStringLiteral("Unknown effect ") + Quoted(t[1]));
      return false;
    }
    cmd.EffectNumber = id;
    // Parameters that are not whole numbers become 0 without an error.
    cmd.P1 = IntegerOr(t[2], 0);
    cmd.P2 = IntegerOr(t[3], 0);
    cmd.P3 = IntegerOr(t[4], 0);
    cmd.P4 = IntegerOr(t[5], 0);
    cmd.P5 = IntegerOr(t[6], 0);
    return true;
  }

  bool Slot(const char* keyword) {
    if (t.size() < 2) {
      Error(QString::fromLatin1(keyword) + QStringLiteral(" requires a slot name"));
      return false;
    }
    // Slot names are lower-cased, so SAVE A and LOAD a reach the same slot.
    cmd.SlotName = t[1].toString().toLower();
    return true;
  }

  bool Swap() {
    // SWAP with no name swaps with the "src" slot.
    cmd.SlotName = t.size() >= 2 ? t[1].toString().toLower() : QStringLiteral("src");
    return true;
  }

  bool Blend() {
    if (t.size() < 3) {
      Error(QStringLiteral("BLEND requires at least slot and opacity"));
      return false;
    }
    cmd.BlendSlot = t[1].toString().toLower();
    // Opacity is written as a percentage and stored as a fraction clamped to 0..1. "75" gives
    // 0.75, "150" gives 1, "-20" gives 0, and an unreadable value falls back to 50, giving 0.5.
    cmd.BlendOpacity = std::clamp(decimals.ValueOr(t[2], 50.0f) / 100.0f, 0.0f, 1.0f);
    // The mode word is optional. An unknown word becomes source-over through ScriptBlendMode.
    if (t.size() >= 4) cmd.BlendMode = ScriptBlendMode(t[3].toString());
    return true;
  }

  bool Texture() {
    size_t next = 1;
    if (t.size() > next && IsIndexToken(t[next])) {
      // "TEXTURE #2 60 1.5" picks index 2, strength 60 and scale 1.5. An index written with
      // non-digits, such as "#x", gives -1.
      cmd.TextureIndex = IntegerOr(t[next].sliced(1), -1);
      ++next;
    }
    // A lone strength is ignored: strength and scale come as a pair.
    if (t.size() >= next + 2) {
      cmd.TextureStrength = IntegerOr(t[next], -1);
      cmd.TextureScale = decimals.ValueOr(t[next + 1], -1.0f);
    }
    return true;
  }

  bool BrushstrokesOption(QStringView token) {
    // "brush=30" sets a brush size of 30, and an unreadable number after '=' gives 40. It returns
    // false when the token is not this option, so the caller can try it as a colour.
    if (!token.startsWith(QLatin1String("brush="), Qt::CaseInsensitive)) return false;
    cmd.FrameBrushSize = IntegerOr(token.sliced(6), 40);
    return true;
  }

  bool Frame() {
    // FRAME BRUSHSTROKES takes [size] [colour or brush=N] [brush=N], and an unreadable size falls
    // back to 60.
    if (t.size() >= 2 && t[1].compare(QLatin1String("BRUSHSTROKES"), Qt::CaseInsensitive) == 0) {
      cmd.FrameStyle = QStringLiteral("brushstrokes");
      if (t.size() >= 3) cmd.FrameSize = IntegerOr(t[2], 60);
      // The third token may be either a brush option or a colour. A bad one adds an error, but the
      // command is still kept, and ParseScript then returns false.
      if (t.size() >= 4 && !BrushstrokesOption(t[3]) && !ToColor(t[3], cmd.FrameColor))
        Error(QStringLiteral("Invalid color or option ") + Quoted(t[3]));
      if (t.size() >= 5 && !BrushstrokesOption(t[4]))
        Error(QStringLiteral("Unknown option ") + Quoted(t[4]));
      return true;
    }
    // The plain frame takes [#N] [size] [colour]. An unreadable size gives -1.
    size_t next = 1;
    if (t.size() > next && IsIndexToken(t[next])) {
      cmd.FrameIndex = IntegerOr(t[next].sliced(1), -1);
      ++next;
    }
    if (t.size() > next) cmd.FrameSize = IntegerOr(t[next], -1);
    if (t.size() > next + 1 && !ToColor(t[next + 1], cmd.FrameColor))
      Error(QStringLiteral("Invalid hex color ") + Quoted(t[next + 1]));
    return true;
  }

  bool Text() {
    if (t.size() < 4) {
      Error(QStringLiteral("TEXT requires at least x, y, and a string"));
      return false;
    }
    ReadCoordinate(t[1], decimals, cmd.TextX, cmd.TextXPercent);
    ReadCoordinate(t[2], decimals, cmd.TextY, cmd.TextYPercent);
    cmd.TextString = t[3].toString();
    // Tokens after the string are key=value options. Tokens without '=' and unknown keys are
    // ignored without an error.
    for (size_t i = 4; i < t.size(); ++i) {
      const qsizetype eq = t[i].indexOf(u'=');
      if (eq < 0) continue;
      const QStringView key = t[i].first(eq);
      QStringView value = t[i].sliced(eq + 1);
      // Matching quotes around a value are dropped, as in COLOR='#FF0000'.
      if (value.size() > 1 && (value.front() == u'"' || value.front() == u'\'') &&
          value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
      if (key.compare(QLatin1String("SIZE"), Qt::CaseInsensitive) == 0) {
        // An unreadable SIZE gives 0.
        cmd.TextSizeOverride = decimals.ValueOr(value, 0.0f);
      } else if (key.compare(QLatin1String("COLOR"), Qt::CaseInsensitive) == 0) {
        uint32_t color = 0;
        // An invalid colour leaves the colour override unset and adds no error.
        if (ToColor(value, color)) cmd.TextColorOverride = color;
      } else if (key.compare(QLatin1String("FONT"), Qt::CaseInsensitive) == 0) {
        cmd.TextFontOverride = value.toString();
      } else if (key.compare(QLatin1String("STYLE"), Qt::CaseInsensitive) == 0) {
        cmd.TextStyleOverride = value.toString();
      } else if (key.compare(QLatin1String("SHADOW"), Qt::CaseInsensitive) == 0) {
        // Any SHADOW value other than ON, in any case, turns the shadow off.
        cmd.TextShadowOverride = value.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
      }
    }
    return true;
  }

  bool Font() {
    if (t.size() < 3) {
      Error(QStringLiteral("FONT requires at least name and size"));
      return false;
    }
    cmd.FontName = t[1].toString();
    // An unreadable size falls back to 24, the same as the default in TScriptTextState.
    cmd.FontSize = decimals.ValueOr(t[2], 24.0f);
    // The style word is stored as written. ScriptFontStyle maps it to a weight and slant.
    if (t.size() >= 4) cmd.FontStyleStr = t[3].toString();
    if (t.size() >= 5 && !ToColor(t[4], cmd.FontColor))
      Error(QStringLiteral("Invalid hex color ") + Quoted(t[4]));
    return true;
  }

  bool Resize() {
    if (t.size() < 3) {
      Error(QStringLiteral("RESIZE requires width and height"));
      return false;
    }
    ReadCoordinate(t[1], decimals, cmd.ResizeW, cmd.ResizeWPercent);
    ReadCoordinate(t[2], decimals, cmd.ResizeH, cmd.ResizeHPercent);
    // An unreadable width or height reads as 0 and is refused here too, so "RESIZE 50% abc" is an
    // error and the command is dropped.
    if (cmd.ResizeW <= 0.0f || cmd.ResizeH <= 0.0f) {
      Error(QStringLiteral("RESIZE dimensions must be positive"));
      return false;
    }
    return true;
  }
};

struct KeywordKind {
  const char* keyword;
  TScriptCommandKind kind;
};

// NOCLEAR maps to the same kind as CLEAR. ParseScript tells them apart by the keyword matched,
// storing it in P1.
constexpr KeywordKind kKeywords[] = {
    {"EFFECT", TScriptCommandKind::sckEffect},   {"SAVE", TScriptCommandKind::sckSave},
    {"LOAD", TScriptCommandKind::sckLoad},       {"SWAP", TScriptCommandKind::sckSwap},
    {"RESET", TScriptCommandKind::sckReset},     {"BLEND", TScriptCommandKind::sckBlend},
    {"TEXTURE", TScriptCommandKind::sckTexture}, {"FRAME", TScriptCommandKind::sckFrame},
    {"TEXT", TScriptCommandKind::sckText},       {"FONT", TScriptCommandKind::sckFont},
    {"RESIZE", TScriptCommandKind::sckResize},   {"CLEAR", TScriptCommandKind::sckClear},
    {"NOCLEAR", TScriptCommandKind::sckClear},
};

}  // namespace

bool ParseScript(const QStringList& Lines, TScript& Commands, QStringList& Errors) {
  Commands.clear();
  Errors.clear();
  const DecimalReader decimals;
  int lineNumber = 0;
  for (const QString& text : Lines) {
    // The count includes blank and comment lines, so each message names the line as it stands in
    // the text.
    ++lineNumber;
    const QStringView line = TrimBlanks(text);
    if (line.isEmpty() || line.front() == u'#') continue;
    // A trimmed line that is not empty holds at least one token, if only an empty one.
    const std::vector<QStringView> tokens = Tokenize(line);
    const QStringView first = tokens.front();

    TScriptCommand cmd;
    cmd.LineNumber = lineNumber;
    LineParser p{decimals, tokens, lineNumber, Errors, cmd};
    const KeywordKind* match = nullptr;
    // Matching ignores case, so "effect" and "Effect" both select EFFECT.
    for (const KeywordKind& k : kKeywords)
      if (first.compare(QLatin1String(k.keyword), Qt::CaseInsensitive) == 0) match = &k;
    if (!match) {
      p.Error(QStringLiteral("Unknown command ") + Quoted(first));
      // An unknown command is reported and parsing goes on, so every line's errors are collected
      // in one pass.
      continue;
    }
    cmd.Kind = match->kind;
    // A parser method returns false when the line cannot make a command. A line that only raises a
    // non-fatal error is still added.
    bool add = true;
    switch (match->kind) {
      case TScriptCommandKind::sckEffect:
        add = p.Effect();
        break;
      case TScriptCommandKind::sckSave:
        add = p.Slot("SAVE");
        break;
      case TScriptCommandKind::sckLoad:
        add = p.Slot("LOAD");
        break;
      case TScriptCommandKind::sckSwap:
        add = p.Swap();
        break;
      case TScriptCommandKind::sckReset:
        break;
      case TScriptCommandKind::sckBlend:
        add = p.Blend();
        break;
      case TScriptCommandKind::sckTexture:
        add = p.Texture();
        break;
      case TScriptCommandKind::sckFrame:
        add = p.Frame();
        break;
      case TScriptCommandKind::sckText:
        add = p.Text();
        break;
      case TScriptCommandKind::sckFont:
        add = p.Font();
        break;
      case TScriptCommandKind::sckResize:
        add = p.Resize();
        break;
      case TScriptCommandKind::sckClear:
        cmd.P1 = qstrcmp(match->keyword, "CLEAR") == 0 ? 1 : 0;
        break;
    }
    if (add) Commands.push_back(std::move(cmd));
  }
  return Errors.isEmpty();
}

// The word is trimmed and compared without case. "NORMAL", an empty word and any other unlisted
// word all give SrcOver.
gfx::BlendMode ScriptBlendMode(const QString& word) {
  static const struct {
    const char* word;
    gfx::BlendMode mode;
  } kModes[] = {
      {"MULTIPLY", gfx::BlendMode::Multiply},   {"SCREEN", gfx::BlendMode::Screen},
      {"OVERLAY", gfx::BlendMode::Overlay},     {"DARKEN", gfx::BlendMode::Darken},
      {"LIGHTEN", gfx::BlendMode::Lighten},     {"SOFTLIGHT", gfx::BlendMode::SoftLight},
      {"HARDLIGHT", gfx::BlendMode::HardLight}, {"DIFFERENCE", gfx::BlendMode::Difference},
  };
  const QStringView key = TrimBlanks(word);
  for (const auto& m : kModes)
    if (key.compare(QLatin1String(m.word), Qt::CaseInsensitive) == 0) return m.mode;
  return gfx::BlendMode::SrcOver;
}

TScriptFontStyle ScriptFontStyle(const QString& word) {
  const QStringView key = TrimBlanks(word);
  auto is = [&](const char* w) { return key.compare(QLatin1String(w), Qt::CaseInsensitive) == 0; };
  // The values are weight, width and italic: 700 for bold and 400 for regular.
  if (is("BOLD")) return {700, 5, false};
  if (is("ITALIC")) return {400, 5, true};
  if (is("BOLDITALIC")) return {700, 5, true};
  return {400, 5, false};
}

QStringList ScriptLines(const QByteArray& bytes) {
  QString text;
  const auto startsWith = [&](std::initializer_list<unsigned char> mark) {
    if (bytes.size() < qsizetype(mark.size())) return false;
    qsizetype i = 0;
    for (unsigned char b : mark)
      if (static_cast<unsigned char>(bytes[i++]) != b) return false;
    return true;
  };
  const auto decode = [&](QStringConverter::Encoding encoding, qsizetype skip) {
    // A stateless decoder decodes the whole byte array in one call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return QString(decoder(QByteArrayView(bytes).sliced(skip)));
  };
  // Each byte-order mark is skipped, so it does not stick to the first keyword. A file with no
  // mark falls through to the UTF-8 attempt.
  if (startsWith({0xEF, 0xBB, 0xBF})) {
    text = decode(QStringConverter::Utf8, 3);
  } else if (startsWith({0xFF, 0xFE})) {
    text = decode(QStringConverter::Utf16LE, 2);
  } else if (startsWith({0xFE, 0xFF})) {
    text = decode(QStringConverter::Utf16BE, 2);
  } else {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    text = utf8(bytes);
    // Without a mark, text that is not valid UTF-8 comes from an older 8-bit editor.
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
  }

  QStringList lines;
  const qsizetype n = text.size();
  qsizetype start = 0;
  // Each CR, LF or CRLF ends a line, and a CRLF counts once. For example, "a\r\nb\rc\n" gives "a",
  // "b" and "c".
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    lines << text.sliced(start, i - start);
    if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // A last line with no line end is kept. A trailing line end adds no empty line, and empty text
  // gives no lines.
  if (start < n) lines << text.sliced(start);
  return lines;
}

namespace {

// Pixels as the rounded whole number; percentages with at most one decimal ("0.#").
QString DescribeSize(float value, bool percent) {
  // Rounds to the nearest whole number with ties to even in the default rounding mode, so 199.6
  // gives "200" and 2.5 gives "2". Adding 0.0 turns -0 into +0.
  if (!percent) return QString::number(std::nearbyint(double(value)) + 0.0, 'f', 0);
  // A float times 10 is exact in a double, so this rounds the written value's tenths
  // half away from zero, as the pattern does.
  const double tenths = std::round(double(value) * 10.0) + 0.0;
  // 12.5 gives 125 tenths, which is not whole, so it is written "12.5%", or "12,5%" in a German
  // locale. 50 gives 500 tenths and is written "50%".
  const bool whole = std::fmod(tenths, 10.0) == 0.0;
  QString s = QString::number(tenths / 10.0, 'f', whole ? 0 : 1);
  // Only a decimal result holds a point, so whole percentages are never touched by the locale.
  if (!whole) s.replace(QLatin1Char('.'), QLocale().decimalPoint());
  return s + QLatin1Char('%');
}

}  // namespace

QString ScriptStepDescription(const TScriptCommand& command) {
  switch (command.Kind) {
    case TScriptCommandKind::sckEffect:
      return EffectToScriptName(command.EffectNumber);
    case TScriptCommandKind::sckSave:
      return QStringLiteral("Save → ") + command.SlotName;
    case TScriptCommandKind::sckLoad:
      return QStringLiteral("Load ← ") + command.SlotName;
    case TScriptCommandKind::sckSwap:
      return QStringLiteral("Swap ↔ ") + command.SlotName;
    case TScriptCommandKind::sckReset:
      return QStringLiteral("Reset to source");
    case TScriptCommandKind::sckBlend:
      return QStringLiteral("Blend ← ") + command.BlendSlot;
    case TScriptCommandKind::sckTexture:
      return QStringLiteral("Apply texture");
    case TScriptCommandKind::sckFrame:
      return command.FrameStyle == QLatin1String("brushstrokes")
                 ? QStringLiteral("Apply brushstrokes frame")
                 : QStringLiteral("Apply frame");
    case TScriptCommandKind::sckText:
      return QStringLiteral("Draw text");
    case TScriptCommandKind::sckFont:
      return QStringLiteral("Set font");
    case TScriptCommandKind::sckResize:
      // A width of 800 pixels with a height of 50% reads "Resize to 800x50%".
      return QStringLiteral("Resize to ") + DescribeSize(command.ResizeW, command.ResizeWPercent) +
             QLatin1Char('x') + DescribeSize(command.ResizeH, command.ResizeHPercent);
    case TScriptCommandKind::sckClear:
      // P1 is 1 for CLEAR and 0 for NOCLEAR, as the parser set it.
      return command.P1 == 1 ? QStringLiteral("Clear background")
                             : QStringLiteral("Keep background");
  }
  return QString();
}

QStringList ReadScriptFile(const QString& path) {
  // A script is text of a few kilobytes; anything this large is not one.
  constexpr qint64 kLargestScript = 16 * 1024 * 1024;
  QFile file;
  gfx::OpenInputFile(file, path);
  // The size is checked before readAll, so an oversized file is refused without being loaded.
  if (file.size() > kLargestScript)
    throw gfx::Error("The file is too large to be a script: " +
                     QFileInfo(path).fileName().toStdString());
  const QByteArray bytes = file.readAll();
  // A read error after the file has opened becomes a gfx::Error carrying Qt's error text.
  if (file.error() != QFileDevice::NoError) throw gfx::Error(file.errorString().toStdString());
  return ScriptLines(bytes);
}

}  // namespace quillora
