/*
 * Runs the command-line program as a child process and checks its exit codes, its messages on
 * standard error, and the files it writes or leaves alone. Most tests go through RunCli, which
 * uses QProcess and captures both output streams. The memory test uses RunMeasured instead, which
 * spawns the program directly so that its peak resident size can be read back. Written PNGs are
 * decoded with the project's codec and then inspected chunk by chunk or pixel by pixel. Tests that
 * write files do so inside their own QTemporaryDir, so a "no file left" check looks at a folder
 * only that test uses.
 */
#include "gfx/codec.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <vector>

// posix_spawn is handed this so the child runs with the test's own environment.
extern char** environ;

namespace {

// An exitCode of -1 means the program did not exit normally, for example because it crashed or was
// killed.
struct Result {
  int exitCode = -1;
  QString out, err;
};

// Starts the program at the build-time path QUILLORA_CLI and waits up to 300000 ms (five minutes).
// A timeout fails the expectation, but the output read so far is still returned.
Result RunCli(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(QUILLORA_CLI), args);
  EXPECT_TRUE(p.waitForFinished(300000));
  Result r;
  // QProcess's exitCode has no meaning after a crash, so a crash is reported as -1 rather than as
  // a number the cases could mistake for a real exit code.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Returns an empty array if the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The chunk types of a PNG file in order.
QStringList PngChunks(const QByteArray& png) {
  QStringList types;
  // Starts at 8 to skip the PNG signature that precedes the first chunk.
  qsizetype pos = 8;
  while (pos + 8 <= png.size()) {
    const auto* b = reinterpret_cast<const uchar*>(png.constData() + pos);
    // The chunk length is stored big-endian in the first four bytes of the chunk.
    const quint32 len = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    types << QString::fromLatin1(png.mid(pos + 4, 4));
    // A chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC. An IHDR chunk of length
    // 13 therefore advances pos by 25. A length running past the end leaves pos beyond size(),
    // which ends the loop.
    pos += 12 + qsizetype(len);
  }
  return types;
}

}  // namespace

// The first line of the listing carries the effect's number, its id, its display name and its
// default slider values with their labels.
TEST(Cli, ListsEveryEffectWithItsDefaults) {
  const Result r = RunCli({"list"});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("100  PencilSketch1")));
  EXPECT_TRUE(lines[0].contains(QStringLiteral("Pencil Sketch 1")));
  EXPECT_TRUE(lines[0].contains(
      QStringLiteral("edge threshold=20, edge darkness=50, brightness=65, contrast=5, "
                     "color intensity=80")));
}

// Renders the same effect twice, once by id and once by its lower-case display name.
// Byte-identical files show that both spellings select the same effect and that the render is
// deterministic.
TEST(Cli, RendersTheSampleReproduciblyAt300Dpi) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a.png"), b = dir.filePath("b.png");
  Result r = RunCli({"render", "PencilSketch1", "--sample", "-o", a});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
  r = RunCli({"render", "pencil sketch 1", "--sample", "-o", b});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
  const QByteArray bytes = ReadAll(a);
  EXPECT_EQ(bytes, ReadAll(b));
  const gfx::Image image = gfx::DecodeImageData(bytes);
  EXPECT_EQ(image.width(), 960);
  EXPECT_EQ(image.height(), 1440);
  const QStringList chunks = PngChunks(bytes);
  ASSERT_GE(chunks.size(), 3);
  // chunks[0] is the header, so the resolution chunk must come directly after it, and only once.
  EXPECT_EQ(chunks[1], QStringLiteral("pHYs"));
  EXPECT_EQ(chunks.count(QStringLiteral("pHYs")), 1);
  // A drawing in colour: neither blank nor grey.
  int coloured = 0;
  // Samples every 7th pixel on both axes, giving 138 x 206 = 28428 samples, so 1000 coloured ones
  // is about 3.5 percent.
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) {
      const uint32_t p = testutil::PixelAt(image, x, y);
      // Bits 16 to 23 and 0 to 7 hold red and blue. A difference above 12 between them rules out
      // both white and grey.
      if (std::abs(int((p >> 16) & 0xFF) - int(p & 0xFF)) > 12) ++coloured;
    }
  EXPECT_GT(coloured, 1000);
}

// Exit code 1 marks a failure while running, such as an unknown effect, unreadable input or an
// unwritable output. Exit code 2 marks a bad command line. All cases share the path out, so a file
// left over by any case also fails every later one.
TEST(Cli, FailuresExplainThemselvesAndLeaveNoFile) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out.png");
  QFile garbage(dir.filePath("garbage.jpg"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("not a picture at all");
  garbage.close();

  const struct {
    QStringList args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"render", "NoSuchEffect", "--sample", "-o", out}, 1, "unknown effect"},
      {{"render", "100", dir.filePath("missing.png"), "-o", out}, 1, "cannot read"},
      {{"render", "100", garbage.fileName(), "-o", out}, 1, "cannot read"},
      {{"render", "100", "--sample", "-o", dir.filePath("out.gif")}, 1, "Invalid extension"},
      {{"render", "100", "--sample", "-o", dir.filePath("no/such/folder/out.png")}, 1, "no/such"},
      {{}, 2, "Usage"},
      {{"render", "100", "--sample"}, 2, "-o"},
      {{"render", "100", "--sample", "-o", out, "-p", "1,2,3,4,5,6"}, 2, "five"},
      {{"render", "100", "--sample", "-o", out, "-p", "20,abc"}, 2, "abc"},
      {{"render", "100", "--sample", "-o", out, "-p", "101"}, 2, "0 to 100"},
      {{"render", "100", "--sample", "input.png", "-o", out}, 2, "one input"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  // The message only has to appear somewhere in standard error, so its wording around the quoted
  // fragment may change.
  for (const auto& c : cases) {
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << qPrintable(c.args.join(' ')) << ": " << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << qPrintable(r.err);
    EXPECT_FALSE(QFile::exists(out)) << qPrintable(c.args.join(' '));
  }
}

// The program's exit code, its standard error and its own peak memory (resident KB):
// started with posix_spawn and reaped with wait4, which reports the usage of that one
// child, where the usage of all children would keep the peak of an earlier one.
struct Measured {
  int exitCode = -1;
  QString err;
  long peakKb = 0;
};

// Builds a null-terminated argv whose pointers refer to the QByteArrays in storage, so storage
// must outlive posix_spawn. Standard error is redirected to errFile, truncated each time so an
// earlier run's text cannot satisfy a later check, while standard output is inherited. If spawning
// or waiting fails, the returned exitCode stays -1 and err stays empty.
Measured RunMeasured(const QStringList& args, const QString& errFile) {
  std::vector<QByteArray> storage{QByteArray(QUILLORA_CLI)};
  for (const QString& a : args) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const QByteArray err = errFile.toLocal8Bit();
  // The file is opened in the child as descriptor 2, replacing its standard error.
  posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  Measured m;
  // argv[0] is both the executable path and the program's own argv[0].
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return m;
  int status = 0;
  rusage usage{};
  // wait4 blocks until this pid ends and fills usage for it alone.
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  // A death by signal gives -1, which the cases' expected 1 will not match.
  m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // On Linux ru_maxrss is in kilobytes, which is the unit the test compares in.
  m.peakKb = usage.ru_maxrss;
  m.err = QString::fromLocal8Bit(ReadAll(errFile));
  return m;
}

// Files that claim far more than they hold, as an attacker or a damaged download would
// send them: each is refused with its reason, at once and without the process ever
// holding the memory the file claims. (The program's own footprint is about 20 MB.)
TEST(Cli, HostileInputsAreRefusedWithBoundedMemory) {
  QTemporaryDir dir;
  auto write = [&](const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  };
  const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
  // Creating the pipe must succeed, or the last case would test an ordinary missing file instead.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const std::pair<QString, const char*> cases[] = {
      // A JPEG frame header claiming 65500 x 65500 pixels (16 GB decoded).
      {write("huge.jpg", QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000FFC0001108"
                                             "FFDCFFDC03012200021101031101FFD9")),
       "too large to open: 65500 x 65500 pixels"},
      // A PNG of 46 bytes whose first chunk claims 2 GB.
      {write("chunk.png",
             QByteArray::fromHex("89504E470D0A1A0A7FFFFFF049484452") + QByteArray(30, '\0')),
       "damaged: a PNG chunk is longer than the file"},
      // A GIF whose screen is 65535 x 65535 pixels.
      {write("huge.gif", QByteArray("GIF89a") +
                             QByteArray::fromHex("FFFFFFFF0000002C00000000FFFFFFFF0002024C01003B")),
       "too large to open: 65535 x 65535 pixels"},
      // A named pipe blocks a reader until some program writes to it.
      {fifo, "is a named pipe, not a file"},
  };
  // Each input must be refused with exit code 1 and its own message, without creating out.png.
  // err.txt is reused across cases and truncated by RunMeasured each time.
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(expected);
    const Measured m = RunMeasured({"render", "Adjustments", input, "-o", dir.filePath("out.png")},
                                   dir.filePath("err.txt"));
    EXPECT_EQ(m.exitCode, 1);
    EXPECT_TRUE(m.err.contains(QString::fromLatin1(expected))) << qPrintable(m.err);
    // 300 x 1024 KB is about 300 MB, far below the 16 GB the JPEG header claims.
    EXPECT_LT(m.peakKb, 300 * 1024);
    EXPECT_FALSE(QFile::exists(dir.filePath("out.png")));
  }
}

// A failed run must not truncate or replace a file already at the output path.
TEST(Cli, AFailedRunLeavesAnExistingFileIntact) {
  QTemporaryDir dir;
  const QString out = dir.filePath("keep.png");
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("precious");
  f.close();
  const Result r = RunCli({"render", "100", dir.filePath("missing.png"), "-o", out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadAll(out), QByteArray("precious"));
}

TEST(Cli, MissingParameterValuesTakeTheDefaults) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a.png"), b = dir.filePath("b.png");
  // Empty and missing fields take the effect's defaults. Here ",,65" becomes 20, 50, 65, 5, 80,
  // which is the explicit list below, so the two files must match byte for byte.
  ASSERT_EQ(RunCli({"render", "100", "--sample", "-o", a, "-p", ",,65"}).exitCode, 0);
  ASSERT_EQ(RunCli({"render", "100", "--sample", "-o", b, "-p", "20,50,65,5,80"}).exitCode, 0);
  EXPECT_EQ(ReadAll(a), ReadAll(b));
}

TEST(Cli, WritesEveryBuiltInPicture) {
  QTemporaryDir dir;
  // The assets command writes every built-in picture into the given folder, including subfolders
  // such as FrameList and TextureList.
  const Result r = RunCli({"assets", dir.path()});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
  const struct {
    const char* file;
    int width, height;
  } expected[] = {{"DefaultImage.png", 960, 1440},
                  {"PencilTexture.png", 512, 166},
                  {"Brushes.png", 2048, 1536},
                  {"DefaultBrushes.png", 2048, 1536},
                  {"WatercolorBrushes.png", 2048, 768},
                  {"PastelBrushes.png", 2048, 512},
                  {"TemplateMatchingBrushes.png", 1250, 2000},
                  {"PaintBrushSim.png", 80, 80},
                  {"PaintBrushSim2.png", 54, 56},
                  {"PaintBrushSim3.png", 38, 39},
                  {"VCLwatercolortexture.png", 1024, 768},
                  {"OldFilmTexture.png", 2904, 2064},
                  {"Frame.png", 2244, 2424},
                  {"FrameList/1.png", 2225, 2196},
                  {"FrameList/7.png", 2024, 2416},
                  {"TextureList/Canvas.png", 1024, 1024},
                  {"TextureList/fabric.png", 1024, 1024}};
  for (const auto& e : expected) {
    const gfx::Image image = gfx::DecodeImageFile(dir.filePath(e.file));
    EXPECT_EQ(image.width(), e.width) << e.file;
    EXPECT_EQ(image.height(), e.height) << e.file;
  }
  // Without a target folder, assets is a usage error.
  EXPECT_EQ(RunCli({"assets"}).exitCode, 2);
}

namespace {

// On failure, ASSERT_TRUE returns only from this helper; the calling test then continues with a
// missing file.
void WritePng(const QString& path, const gfx::Image& image) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(gfx::EncodeImage(image, gfx::FileFormat::Png));
}

// A small photo and a texture of distinct greys, so the runs stay quick and do not
// depend on the built-in textures.
struct TextureFixture {
  QTemporaryDir dir;
  // dir is declared before these members and so is constructed first, which makes dir.filePath
  // valid here. Reordering the members would break this.
  QString input = dir.filePath("input.png"), texture = dir.filePath("grain.png");
  TextureFixture() {
    std::vector<uint32_t> photo, grain;
    // A 48 x 32 opaque gradient: red rises 5 per column up to 235, green rises 7 per row up to
    // 217, and blue stays at 0x60.
    for (int i = 0; i < 48 * 32; ++i)
      photo.push_back(0xFF000000u | uint32_t((i % 48) * 5) << 16 | uint32_t((i / 48) * 7) << 8 |
                      0x60u);
    // 37 is odd and so coprime with 256, so the 64 greys (i x 37) mod 256 are all different.
    // Multiplying by 0x010101 copies each grey into red, green and blue.
    for (int i = 0; i < 8 * 8; ++i)
      grain.push_back(0xFF000000u | uint32_t((i * 37) % 256) * 0x010101u);
    WritePng(input, testutil::MakeImage(48, 32, photo));
    WritePng(texture, testutil::MakeImage(8, 8, grain));
  }
};

}  // namespace

TEST(Cli, TextureFinishesTheRenderedPicture) {
  TextureFixture fx;
  const QString plain = fx.dir.filePath("plain.png"), textured = fx.dir.filePath("textured.png");
  Result r = RunCli({"render", "100", fx.input, "-o", plain});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
  r = RunCli({"render", "100", fx.input, "-o", textured, "--texture", fx.texture,
              "--texture-strength", "80", "--texture-scale", "1.5"});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
  const gfx::Image a = gfx::DecodeImageFile(plain), b = gfx::DecodeImageFile(textured);
  EXPECT_EQ(b.width(), 48);
  EXPECT_EQ(b.height(), 32);
  // The textured render keeps the input size and differs from the plain one by more than 20 in
  // some channel.
  EXPECT_GT(testutil::MaxChannelDifference(a, b), 20);
}

TEST(Cli, BadTextureOptionsAreRefused) {
  TextureFixture fx;
  const QString out = fx.dir.filePath("out.png");
  const QString garbage = fx.dir.filePath("garbage.png");
  {
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no picture");
  }
  const QStringList render = {"render", "100", fx.input, "-o", out};
  const struct {
    QStringList extra;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"--texture", "NoSuchTexture"}, 1, "NoSuchTexture"},
      {{"--texture", garbage}, 1, "garbage.png"},
      {{"--texture", fx.texture, "--texture-scale", "0"}, 2, "greater than 0"},
      {{"--texture", fx.texture, "--texture-scale", "-1"}, 2, "greater than 0"},
      {{"--texture", fx.texture, "--texture-scale", "big"}, 2, "big"},
      {{"--texture", fx.texture, "--texture-strength", "101"}, 2, "0 to 100"},
      {{"--texture-strength", "20"}, 2, "need --texture"},
      {{"--texture"}, 2, "--texture needs"},
  };
  for (const auto& c : cases) {
    // The extra options are appended after the shared render command, and each case runs on its
    // own.
    const Result r = RunCli(render + c.extra);
    EXPECT_EQ(r.exitCode, c.exitCode) << qPrintable(c.extra.join(' ')) << ": " << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << qPrintable(r.err);
    // A failure while running must be reported in exactly one line, as counted by newlines.
    if (c.exitCode == 1) {
      EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << qPrintable(r.err);
    }
    EXPECT_FALSE(QFile::exists(out)) << qPrintable(c.extra.join(' '));
  }
}

// The first script uses CRLF line endings and starts with a comment line. Errors are printed in
// line order, followed by a summary line, and any error makes the exit code 1.
TEST(Cli, CheckListsAScriptsErrorsInLineOrder) {
  QTemporaryDir dir;
  auto write = [&](const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  };
  const QString bad = write("bad.qls",
                            "# finish\r\nEFFECT Watercolor 30 40 40 100 20\r\nPAINT it\r\n"
                            "FRAME #1 30 blue\r\nSAVE a\r\n");
  Result r = RunCli({"check", bad});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "Line 3: Unknown command \"PAINT\"\n"
            "Line 4: Invalid hex color \"blue\"\n"
            "3 commands, 2 errors\n");

  // A UTF-8 byte-order mark, LF endings, a quoted UTF-8 text and a final comment without a newline
  // must all be accepted. The result is two commands and exit code 0.
  r = RunCli({"check", write("good.qls", "\xEF\xBB\xBFSAVE a\nTEXT 50% 50% 'Caf\xC3\xA9'\n# end")});
  EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out);
  EXPECT_EQ(r.out, "2 commands, 0 errors\n");

  // An unreadable script prints nothing on standard output. A folder gets its own message.
  r = RunCli({"check", dir.filePath("missing.qls")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_TRUE(r.err.contains("cannot read")) << qPrintable(r.err);
  r = RunCli({"check", dir.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("is a folder")) << qPrintable(r.err);
}

namespace {

// Opens for writing, which truncates, so reusing a name replaces the previous content.
QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

// Always writes in.png, so a second call in the same folder replaces the first picture.
QString WritePicture(const QTemporaryDir& dir, int width, int height) {
  const QString path = dir.filePath(QStringLiteral("in.png"));
  EXPECT_TRUE(testutil::SolidImage(width, height, 0xFF3080C0).qimage().save(path));
  return path;
}

}  // namespace

TEST(Cli, ScriptRunsOnTheInputAndSavesTheResult) {
  QTemporaryDir dir;
  const QString in = WritePicture(dir, 60, 40), out = dir.filePath("out.png");
  const QString script = WriteFile(dir, "s.qls",
                                   "EFFECT Adjustments 50 50 50 50 50\nRESIZE 50% 50%\n"
                                   "SAVE done\nRESET\nBLEND done 50\nTEXT 50% 50% 'Hi'\n");
  // RESIZE 50% 50% turns the 60 x 40 input into the 30 x 20 picture expected in the output.
  const Result r = RunCli({"script", script, in, "-o", out});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
  const gfx::Image image = gfx::DecodeImageData(ReadAll(out));
  EXPECT_EQ(image.width(), 30);
  EXPECT_EQ(image.height(), 20);
}

// Each case must exit with 1, write nothing, and begin its standard error with the expected text.
// All line errors are listed, not just the first. RESIZE 100000% turns 20 x 20 into 20000 x 20000
// pixels, which is refused.
TEST(Cli, AScriptThatFailsSaysWhyAndWritesNothing) {
  QTemporaryDir dir;
  const QString in = WritePicture(dir, 20, 20), out = dir.filePath("out.png");
  const struct {
    const char* script;
    const char* err;
  } cases[] = {
      {"EFFECT 300\nPAINT it\n",
       "Line 1: EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)\nLine 2: Unknown command "
       "\"PAINT\"\n"},
      {"# nothing\n", "Script is empty\n"},
      {"SAVE a\nLOAD b\n", "Line 2: Slot \"b\" not found\n"},
      {"RESIZE 100000% 100000%\n", "Line 1: The image is too large to open: "},
  };
  for (const auto& c : cases) {
    const Result r = RunCli({"script", WriteFile(dir, "s.qls", c.script), in, "-o", out});
    EXPECT_EQ(r.exitCode, 1) << c.script;
    EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(c.err))) << qPrintable(r.err);
    EXPECT_FALSE(QFile::exists(out)) << c.script;
  }
}

// 200 Watercolor passes on a 400 x 300 picture keep the script running long enough to be
// interrupted part way through.
TEST(Cli, InterruptingAScriptStopsItCleanly) {
  QTemporaryDir dir;
  const QString in = WritePicture(dir, 400, 300), out = dir.filePath("out.png");
  QByteArray lines;
  for (int i = 0; i < 200; ++i) lines += "EFFECT Watercolor 30 40 40 100 20\n";
  QProcess p;
  p.start(QStringLiteral(QUILLORA_CLI), {"script", WriteFile(dir, "s.qls", lines), in, "-o", out});
  ASSERT_TRUE(p.waitForStarted());
  // Interrupt once the program catches the signal (bit 2 of SigCgt is SIGINT), not before.
  const QString status = QStringLiteral("/proc/%1/status").arg(p.processId());
  auto catchesInterrupt = [&] {
    for (const QByteArray& line : ReadAll(status).split('\n'))
      if (line.startsWith("SigCgt:"))
        return (line.mid(7).trimmed().right(1).toInt(nullptr, 16) & 2);
    return 0;
  };
  ASSERT_TRUE(testutil::WaitFor([&] { return catchesInterrupt() != 0; }, 60000));
  // A short pause after the handler appears, so the signal arrives while the script is under way.
  QThread::msleep(300);
  ::kill(pid_t(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  // 130 is 128 plus SIGINT's number 2. Together with NormalExit, this shows the program caught the
  // signal and exited by itself rather than being killed by it.
  EXPECT_EQ(p.exitCode(), 130);
  EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("Cancelled by user"));
  EXPECT_FALSE(QFile::exists(out));
}
