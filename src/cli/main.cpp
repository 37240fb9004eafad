// quillora-cli: the effect engine from a terminal, without any display.
#include "brushes/image_repository.h"
#include "cli/cli_host.h"
#include "cli/quiet_messages.h"
#include "effects/register_effects.h"
#include "engine/catalogue.h"
#include "engine/effect_registry.h"
#include "engine/runner.h"
#include "formats/image_save.h"
#include "gfx/codec.h"
#include "gfx/input_file.h"
#include "scripting/script_engine.h"
#include "scripting/script_parser.h"
#include "tools/texture_overlay.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

using namespace quillora;

namespace {

// Status 1 is for a command line that was understood but could not be carried out: an unknown
// effect, an unreadable input, a failed render or save, or script errors.
constexpr int kExitFailure = 1;
// Status 2 is for a malformed command line. Usage returns it, so each parser can end with "return
// Usage(...)".
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// Usage errors print this text to stderr, while the help commands print it to stdout.
const char* const kUsage =
    "Usage:\n"
    "  quillora-cli list\n"
    "  quillora-cli render EFFECT INPUT -o OUTPUT [-p P1,P2,P3,P4,P5]\n"
    "               [--texture NAME|FILE [--texture-strength S] [--texture-scale K]]\n"
    "  quillora-cli assets DIR\n"
    "  quillora-cli check SCRIPT.qls\n"
    "  quillora-cli script SCRIPT.qls INPUT -o OUTPUT\n"
    "\n"
    "  EFFECT  an effect identifier (100), script name (PencilSketch1) or display\n"
    "          name (\"Pencil Sketch 1\"); 'quillora-cli list' shows them all\n"
    "  INPUT   an image file, or --sample for the built-in sample picture\n"
    "  OUTPUT  a .png, .jpg, .jpeg or .webp file\n"
    "  -p      up to five slider values from 0 to 100, separated by commas;\n"
    "          missing or empty values take the effect's defaults\n"
    "  --texture  finishes the picture with a surface texture, as \"Add texture\"\n"
    "          does: a built-in texture (Canvas, Paper, Impasto, watercolor,\n"
    "          cardboard, fabric) or an image file\n"
    "  --texture-strength  0 to 100, default 50\n"
    "  --texture-scale     greater than 0, default 1 (2 doubles the texture's size)\n"
    "  assets  writes every built-in picture into DIR as COMPONENT.png (the items\n"
    "          of an image list as LIST/ITEM.png)\n"
    "  check   reads a script without running it: prints each error, then\n"
    "          'N commands, M errors'; exit status 1 when there are errors\n"
    "  script  runs a script on INPUT (also its slot \"src\") and saves the result;\n"
    "          a script with errors is not run; Ctrl+C stops it (exit status 130)\n";

// Without a problem, as when no command is given, only the usage text is printed.
int Usage(const QString& problem = QString()) {
  if (!problem.isEmpty()) std::fprintf(stderr, "quillora-cli: %s\n", qPrintable(problem));
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Prints one line prefixed with the program name and returns status 1, so callers can return its
// result directly.
int Fail(const QString& message) {
  std::fprintf(stderr, "quillora-cli: %s\n", qPrintable(message));
  return kExitFailure;
}

// Prints one line per registered effect: its identifier, then its script name (or "-"), then its
// display name, then the five slider names with their defaults as name=default pairs.
int List() {
  for (int id : RegisteredEffects()) {
    const EffectInfo* e = FindEffect(id);
    QStringList params;
    for (int i = 0; i < 5; ++i)
      params << QStringLiteral("%1=%2")
                    .arg(QString::fromUtf8(e->paramNames[size_t(i)]))
                    .arg(e->defaults[size_t(i)]);
    // A negative field width in QString::arg pads on the right, which keeps the columns
    // left-aligned. For example, "PencilSketch1" (13 characters) is followed by 7 spaces.
    const QString line = QStringLiteral("%1  %2  %3  %4")
                             .arg(id)
                             .arg(QString::fromUtf8(e->scriptName ? e->scriptName : "-"), -20)
                             .arg(QString::fromUtf8(e->displayName), -22)
                             .arg(params.join(QStringLiteral(", ")));
    std::printf("%s\n", qPrintable(line));
  }
  return 0;
}

// The script-name rules, and beyond them every display name of the catalogue, so that
// an effect without a script name can be named on the command line as it is shown.
int ResolveEffect(const QString& text) {
  // ScriptNameToEffect gives -1 when the text is no script name. Only then are display names
  // compared, trimmed and upper-cased, so " pencil sketch 1" matches "Pencil Sketch 1". The loop
  // does not stop at a match, so the last matching catalogue entry wins.
  int id = ScriptNameToEffect(text);
  if (id == -1) {
    const QString key = text.trimmed().toUpper();
    for (const auto& e : EffectCatalogue())
      if (key == QString::fromUtf8(e.displayName).toUpper()) id = e.id;
  }
  // Either kind of match must still be a catalogue effect with a procedure, or the result is -1.
  return IsCatalogueEffect(id) && EffectProcFor(id) ? id : -1;
}

// Every built-in picture as a PNG, so anyone can look at them.
int Assets(const QStringList& args) {
  if (args.size() != 1) return Usage(QStringLiteral("assets needs one folder"));
  const QDir dir(args.first());
  // mkpath also succeeds when the folder already exists, so rerunning into the same folder works.
  if (!QDir().mkpath(dir.absolutePath()))
    return Fail(QStringLiteral("cannot create the folder %1").arg(args.first()));
  TForm3& holder = TForm3::Instance();
  // An empty picture throws, which ends the whole export at the first missing picture. Files
  // written before it stay on disk.
  auto write = [&](const QString& relative, const gfx::Image& image) {
    if (image.isEmpty())
      throw gfx::Error(QStringLiteral("the picture %1 is missing").arg(relative).toStdString());
    const QString path = dir.filePath(relative + QStringLiteral(".png"));
    // The items of an image list go into a subfolder, so each file's parent is created first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SaveImageFile(image, path);
    std::printf("%s  %d x %d\n", qPrintable(QDir::toNativeSeparators(path)), image.width(),
                image.height());
  };
  try {
    for (const QString& name : TForm3::PictureNames()) write(name, holder.Picture(name));
    for (const QString& list : TForm3::ImageListNames())
      for (const NamedImage& item : holder.ImageList(list))
        write(list + QLatin1Char('/') + item.name, item.image);
  } catch (const std::exception& e) {
    return Fail(QString::fromUtf8(e.what()));
  }
  return 0;
}

// Options may appear anywhere among the positional arguments, and a repeated option overwrites its
// earlier value.
int Render(const QStringList& args) {
  QString effectArg, input, output, paramArg, textureArg, strengthArg, scaleArg;
  bool haveParams = false, sample = false, haveTexture = false;
  QStringList positional;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
      if (++i >= args.size()) return Usage(QStringLiteral("-o needs a file name"));
      output = args[i];
    } else if (a == QLatin1String("-p") || a == QLatin1String("--params")) {
      if (++i >= args.size()) return Usage(QStringLiteral("-p needs values"));
      paramArg = args[i];
      haveParams = true;
    } else if (a == QLatin1String("--sample")) {
      sample = true;
    } else if (a == QLatin1String("--texture")) {
      if (++i >= args.size()) return Usage(QStringLiteral("--texture needs a name or a file"));
      textureArg = args[i];
      haveTexture = true;
    } else if (a == QLatin1String("--texture-strength")) {
      if (++i >= args.size()) return Usage(QStringLiteral("--texture-strength needs a value"));
      strengthArg = args[i];
    } else if (a == QLatin1String("--texture-scale")) {
      if (++i >= args.size()) return Usage(QStringLiteral("--texture-scale needs a value"));
      scaleArg = args[i];
    } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      return Usage(QStringLiteral("unknown option %1").arg(a));
    } else {
      positional << a;
    }
  }
  if (positional.isEmpty()) return Usage(QStringLiteral("render needs an effect"));
  effectArg = positional.takeFirst();
  // This rejects both "--sample" together with a file and neither of them. For "render 100
  // --sample a.png", sample is true and positional is non-empty; for "render 100", both sides are
  // false. A second file is caught by the size test.
  if (sample == !positional.isEmpty() || positional.size() > 1)
    return Usage(QStringLiteral("render needs one input: an image file or --sample"));
  if (!sample) input = positional.first();
  if (output.isEmpty()) return Usage(QStringLiteral("render needs -o OUTPUT"));

  const int id = ResolveEffect(effectArg);
  if (id == -1) return Fail(QStringLiteral("unknown effect: %1").arg(effectArg));
  const EffectInfo* info = FindEffect(id);
  int P[5];
  // Defaults come first; each -p value overrides only its own position.
  for (int i = 0; i < 5; ++i) P[i] = info->defaults[size_t(i)];
  if (haveParams) {
    // split keeps empty fields. "-p ,,70" sets only P3, and "-p 10,20" leaves P3 to P5 at their
    // defaults.
    const QStringList values = paramArg.split(QLatin1Char(','));
    if (values.size() > 5) return Usage(QStringLiteral("-p takes at most five values"));
    for (int i = 0; i < values.size(); ++i) {
      const QString v = values[i].trimmed();
      if (v.isEmpty()) continue;
      bool ok = false;
      const int n = v.toInt(&ok);
      // toInt refuses fractions such as "7.5", so these fail the same way as out-of-range numbers.
      if (!ok || n < 0 || n > 100)
        return Usage(QStringLiteral("parameter %1 must be a whole number from 0 to 100, not '%2'")
                         .arg(i + 1)
                         .arg(v));
      P[i] = n;
    }
  }

  StoredTextureSettings texture;
  // These defaults match the ones the usage text promises.
  texture.strength = 50.0f;
  texture.scale = 1.0f;
  // A strength or scale given without --texture is refused rather than silently ignored.
  if (!haveTexture && (!strengthArg.isEmpty() || !scaleArg.isEmpty()))
    return Usage(QStringLiteral("--texture-strength and --texture-scale need --texture"));
  if (!strengthArg.isEmpty()) {
    bool ok = false;
    const double v = strengthArg.trimmed().toDouble(&ok);
    // Written as a negated range test, so a value that compares false both ways, such as NaN, is
    // refused too.
    if (!ok || !(v >= 0.0 && v <= 100.0))
      return Usage(QStringLiteral("--texture-strength must be a number from 0 to 100, not '%1'")
                       .arg(strengthArg));
    texture.strength = float(v);
  }
  if (!scaleArg.isEmpty()) {
    bool ok = false;
    // The value is narrowed to float before the checks, so the finite test applies to the stored
    // float.
    const float v = float(scaleArg.trimmed().toDouble(&ok));
    // The texture coordinates are divided by the scale.
    if (!ok || !(v > 0.0f) || !std::isfinite(v))
      return Usage(QStringLiteral("--texture-scale must be a number greater than 0, not '%1'")
                       .arg(scaleArg));
    texture.scale = v;
  }

  // A name the save path would refuse is refused before the render, not after it.
  const QString ext = QFileInfo(output).suffix().toLower();
  // This test is repeated in Script; a suffix added here must be added there too.
  if (ext != QLatin1String("png") && ext != QLatin1String("jpg") && ext != QLatin1String("jpeg") &&
      ext != QLatin1String("webp"))
    return Fail(QStringLiteral("cannot write %1: Invalid extension").arg(output));

  gfx::Image source;
  try {
    // With --sample the picture comes from the built-in image holder, and input stays empty.
    source = sample ? TForm3::Instance().DefaultImage() : gfx::DecodeImageFile(input);
  } catch (const std::exception& e) {
    return Fail(QStringLiteral("cannot read %1: %2").arg(input, QString::fromUtf8(e.what())));
  }
  if (source.isEmpty())
    return Fail(sample ? QStringLiteral("the built-in sample picture is missing")
                       : QStringLiteral("cannot read %1").arg(input));

  if (haveTexture) {
    try {
      // The texture is resolved only after the source has been read, and addTexture is set only
      // when resolving did not throw.
      texture.bitmap = ResolveTexture(textureArg);
    } catch (const std::exception& e) {
      return Fail(QString::fromUtf8(e.what()));
    }
    texture.addTexture = true;
  }

  // The progress bar appears only when stderr is a terminal, so a redirected log collects no
  // progress lines.
  CliHost host(isatty(fileno(stderr)) != 0);
  host.Load(source);
  host.SetTexture(texture);
  {
    // The runner lives in its own scope, so it is destroyed before the progress line is closed and
    // the result is checked.
    EffectRunner runner(host);
    runner.ProcessEffect(id, P[0], P[1], P[2], P[3], P[4], false);
    // Serves the dispatcher until no worker remains. processEvents then handles whatever was still
    // queued.
    UiDispatcher::RunUntil([&] { return runner.ActiveWorkers() == 0; });
    QCoreApplication::processEvents();
  }
  host.FinishProgress();
  // Rendered becomes true only when the runner called SaveHistory. Otherwise the host's last
  // message explains the failure, or a generic line names the effect and the input.
  if (!host.Rendered())
    return Fail(host.LastMessage().isEmpty()
                    ? QStringLiteral("%1 failed on %2").arg(GetEffectName(id), input)
                    : host.LastMessage());

  try {
    SaveImageFile(host.ResultImage(), output);
  } catch (const std::exception& e) {
    return Fail(QString::fromUtf8(e.what()));
  }
  return 0;
}

// Reads and parses a script file. False when it cannot be read, with the exit status
// (the reason said) in *status; the parse's errors are the caller's to report.
bool ParseScriptFile(const QString& path, TScript& commands, QStringList& errors, int* status) {
  QStringList lines;
  try {
    // ReadScriptFile reports an unreadable file by throwing; the message is kept in the status
    // line.
    lines = ReadScriptFile(path);
  } catch (const std::exception& e) {
    *status = Fail(QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(e.what())));
    return false;
  }
  // Parse errors do not make this return false; the caller decides whether they stop it.
  ParseScript(lines, commands, errors);
  return true;
}

// Parses a script without running it, so a script can be checked before a long batch.
int Check(const QStringList& args) {
  if (args.size() != 1) return Usage(QStringLiteral("check needs one script file"));
  TScript commands;
  QStringList errors;
  int status = 0;
  if (!ParseScriptFile(args.first(), commands, errors, &status)) return status;
  QByteArray out;
  // Everything is collected into one buffer and written with a single fwrite, error lines first
  // and then the count line.
  for (const QString& e : errors) out += e.toUtf8() + '\n';
  out +=
      QStringLiteral("%1 commands, %2 errors\n").arg(commands.size()).arg(errors.size()).toUtf8();
  std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
  // The count line is printed either way, and the status is 1 only when there were errors.
  return errors.isEmpty() ? 0 : kExitFailure;
}

// Raised by Ctrl+C while a script runs. The handler is reset by its first use, so a
// second Ctrl+C ends the program at once.
volatile std::sig_atomic_t g_interrupted = 0;
// Only sets the flag. The engine's cancel callback and the dispatcher loop below poll it.
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

int Script(const QStringList& args) {
  QString output;
  QStringList positional;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
      if (++i >= args.size()) return Usage(QStringLiteral("-o needs a file name"));
      output = args[i];
    } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      return Usage(QStringLiteral("unknown option %1").arg(a));
    } else {
      positional << a;
    }
  }
  // Exactly the script and one input are required. Unlike render, there is no --sample here.
  if (positional.size() != 2) return Usage(QStringLiteral("script needs SCRIPT.qls and INPUT"));
  if (output.isEmpty()) return Usage(QStringLiteral("script needs -o OUTPUT"));
  const QString scriptPath = positional[0], input = positional[1];

  TScript commands;
  QStringList errors;
  int status = 0;
  if (!ParseScriptFile(scriptPath, commands, errors, &status)) return status;
  // Any parse error stops the command before the input is read. Each error is printed on its own
  // line to stderr.
  if (!errors.isEmpty()) {
    for (const QString& e : errors) std::fprintf(stderr, "%s\n", qPrintable(e));
    return kExitFailure;
  }

  const QString ext = QFileInfo(output).suffix().toLower();
  if (ext != QLatin1String("png") && ext != QLatin1String("jpg") && ext != QLatin1String("jpeg") &&
      ext != QLatin1String("webp"))
    return Fail(QStringLiteral("cannot write %1: Invalid extension").arg(output));
  gfx::Image source;
  try {
    source = gfx::DecodeImageFile(input);
  } catch (const std::exception& e) {
    return Fail(QStringLiteral("cannot read %1: %2").arg(input, QString::fromUtf8(e.what())));
  }
  if (source.isEmpty()) return Fail(QStringLiteral("cannot read %1").arg(input));

  // The assets as the desktop program offers them before the user picks any.
  const TScriptContext context = BuiltInScriptAssets();
  CliHost host(isatty(fileno(stderr)) != 0);
  host.Load(source);
  QString error;
  gfx::Image result;
  // The previous disposition is saved so that it can be restored once the run ends.
  struct sigaction interrupt = {}, previous = {};
  interrupt.sa_handler = OnInterrupt;
  interrupt.sa_flags = SA_RESETHAND;
  sigemptyset(&interrupt.sa_mask);
  // The flag is cleared before the handler is installed, so a flag left from an earlier run cannot
  // cancel this one.
  g_interrupted = 0;
  sigaction(SIGINT, &interrupt, &previous);
  {
    EffectRunner runner(host);
    TScriptEngine engine(runner);
    engine.OnCancel = [] { return g_interrupted != 0; };
    // The engine calls onto the interface thread synchronously, so it runs on a thread
    // of its own while this one serves those calls and watches for Ctrl+C.
    std::atomic<bool> done{false};
    // result and error are written by the worker and read here only after join. done is atomic
    // because the loop below reads it while the worker runs.
    std::thread worker([&] {
      result = engine.Run(commands, source, source, context, error);
      done = true;
    });
    // The predicate runs repeatedly, so after Ctrl+C the runner's cancel flag is set on every pass
    // until the worker finishes.
    UiDispatcher::RunUntil([&] {
      // Effects stop at their own cancellation points on the runner's flag.
      if (g_interrupted) runner.SetCancel(true);
      return done.load();
    });
    // Joining inside the scope keeps the runner and the engine alive for as long as the thread
    // uses them.
    worker.join();
  }
  host.FinishProgress();
  // The flag is read before the old handler is restored. An interrupted run exits with 130 without
  // saving, even if the engine had already produced a result.
  const bool interrupted = g_interrupted != 0;
  sigaction(SIGINT, &previous, nullptr);
  if (interrupted) {
    std::fputs("Cancelled by user\n", stderr);
    return kExitInterrupted;
  }
  // The engine's own error text is printed as it stands, with no program-name prefix.
  if (!error.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return kExitFailure;
  }
  try {
    SaveImageFile(result, output);
  } catch (const std::exception& e) {
    return Fail(QString::fromUtf8(e.what()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before the application object is built, so notes from its start-up are filtered as
  // well.
  qInstallMessageHandler(QuietMessages);
  // The command line never needs a display; fonts and painting work offscreen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Effects and the texture overlay are registered before dispatch, so every command sees them.
  RegisterBuiltinEffects();
  InstallTextureOverlay();

  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  if (args.isEmpty()) return Usage();
  const QString command = args.takeFirst();
  // "list" accepts no arguments. "list x" falls through to the unknown-command usage error.
  if (command == QLatin1String("list") && args.isEmpty()) return List();
  if (command == QLatin1String("render")) return Render(args);
  if (command == QLatin1String("assets")) return Assets(args);
  if (command == QLatin1String("check")) return Check(args);
  if (command == QLatin1String("script")) return Script(args);
  // Help goes to stdout with status 0, unlike usage errors, which go to stderr with status 2.
  if (command == QLatin1String("-h") || command == QLatin1String("--help") ||
      command == QLatin1String("help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Usage(QStringLiteral("unknown command %1").arg(command));
}
