/*
 * Runs scripts through TScriptEngine, its EffectRunner and a FakeHost, with three small routines
 * registered under catalogue identifiers in place of real effects. Each test builds a TScript from
 * the command builders and runs it against the fixture's 8 x 6 blue source and red working
 * picture. It then checks the returned picture, the error text, what the host shows and its erase
 * switch, and the global counters the routines bump. SetUp re-registers the routines and resets
 * those counters before every test, since they live outside the fixture. Stopping is tested by
 * driving the engine's OnProgress and OnCancel hooks and the runner's cancel flag directly.
 */
#include "scripting/script_engine.h"

#include "engine/effect_registry.h"
#include "engine/fake_host.h"
#include "engine/runner.h"
#include "engine/ui_dispatcher.h"
#include "gfx/admission.h"
#include "gfx/surface.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <thread>

using namespace quillora;
using testutil::PixelAt;
using testutil::SolidImage;
using Kind = TScriptCommandKind;

namespace {

// Test routines registered under catalogue identifiers, so the engine's own path
// through the runner is what runs, without the cost of a real effect.
constexpr int kInvert = 100;      // the colours inverted
constexpr int kSlow = 101;        // paints nothing, runs until cancelled
constexpr int kEraseAware = 300;  // white on an erased canvas, else the picture as it is

std::atomic<int> g_invertRuns{0};
std::atomic<int> g_slowRuns{0};
std::atomic<int> g_eraseSeen{-1};

// XOR with 0x00FFFFFF flips the three colour bytes and keeps alpha, so kRed 0xFFFF0000 becomes
// kCyan 0xFF00FFFF; the extra integer and bool arguments are ignored.
void InvertProc(const Image& source, Surface& dest, int, int, int, int, int, bool) {
  ++g_invertRuns;
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) dest.row(y)[x] = source.row(y)[x] ^ 0x00FFFFFF;
}

void SlowProc(const Image&, Surface&, int, int, int, int, int, bool) {
  ++g_slowRuns;
  // The 20-second deadline only bounds a run whose cancel never arrives; the cancel test expects
  // the run to stop well inside it, through the poll made every millisecond.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    CheckCancellation();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void EraseAwareProc(const Image&, Surface& dest, int, int, int, int, int, bool) {
  bool erase = false;
  // The lambda fills erase by reference and the next line reads it, so SynchronizeUi is relied on
  // to have run it on the UI side before returning.
  SynchronizeUi([&] { erase = CurrentHost()->EraseBackgroundChecked(); });
  g_eraseSeen = erase ? 1 : 0;
  if (erase) dest.clear(0xFFFFFFFF);
}

TScriptCommand Cmd(Kind kind, int line = 1) {
  TScriptCommand c;
  c.Kind = kind;
  c.LineNumber = line;
  return c;
}
TScriptCommand Effect(int id, int line = 1) {
  TScriptCommand c = Cmd(Kind::sckEffect, line);
  c.EffectNumber = id;
  return c;
}
TScriptCommand Slot(Kind kind, const QString& name, int line = 1) {
  TScriptCommand c = Cmd(kind, line);
  c.SlotName = name;
  return c;
}
TScriptCommand Blend(const QString& slot, float opacity, int line = 1) {
  TScriptCommand c = Cmd(Kind::sckBlend, line);
  c.BlendSlot = slot;
  c.BlendOpacity = opacity;
  return c;
}
TScriptCommand Resize(float w, bool wp, float h, bool hp, int line = 1) {
  TScriptCommand c = Cmd(Kind::sckResize, line);
  c.ResizeW = w;
  c.ResizeWPercent = wp;
  c.ResizeH = h;
  c.ResizeHPercent = hp;
  return c;
}
TScriptCommand Clear(bool erase, int line = 1) {
  TScriptCommand c = Cmd(Kind::sckClear, line);
  c.P1 = erase ? 1 : 0;
  return c;
}
TScriptCommand Text(const QString& text, float x, float y, int line = 1) {
  TScriptCommand c = Cmd(Kind::sckText, line);
  c.TextString = text;
  c.TextX = x;
  c.TextY = y;
  c.TextXPercent = c.TextYPercent = true;
  return c;
}

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kCyan = 0xFF00FFFF;  // red inverted

// Members are built in declaration order: runner takes a reference to host and engine one to
// runner, so moving host or runner below its user would hand over a reference to an unbuilt
// object.
class ScriptEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEffect(kInvert, InvertProc);
    RegisterEffect(kSlow, SlowProc);
    RegisterEffect(kEraseAware, EraseAwareProc);
    g_invertRuns = 0;
    g_slowRuns = 0;
    g_eraseSeen = -1;
  }

  gfx::Image Run(const TScript& script) {
    error.clear();
    return engine.Run(script, source, working, context, error);
  }

  FakeHost host;
  EffectRunner runner{host};
  TScriptEngine engine{runner};
  gfx::Image source = SolidImage(8, 6, kBlue);
  gfx::Image working = SolidImage(8, 6, kRed);
  TScriptContext context;
  QString error;
};

TEST_F(ScriptEngineTest, RefusesAnEmptyScriptAndMissingImages) {
  EXPECT_TRUE(Run({}).isNull());
  EXPECT_EQ(error, "Script is empty");

  const TScript script{Cmd(Kind::sckReset)};
  // Each pass leaves out exactly one of the two pictures, and either alone gives the same message,
  // so the engine needs both source and working to run.
  for (const bool sourceMissing : {true, false}) {
    const gfx::Image result = engine.Run(script, sourceMissing ? gfx::Image() : source,
                                         sourceMissing ? working : gfx::Image(), context, error);
    EXPECT_TRUE(result.isNull());
    EXPECT_EQ(error, "No image loaded");
  }
}

// Every failure ends the run with its line's message and no picture.
TEST_F(ScriptEngineTest, CommandFailuresNameTheirLine) {
  auto texture = [](int index) {
    TScriptCommand c = Cmd(Kind::sckTexture, 4);
    c.TextureIndex = index;
    return c;
  };
  auto frame = [](int index, const QString& style = QString()) {
    TScriptCommand c = Cmd(Kind::sckFrame, 4);
    c.FrameIndex = index;
    c.FrameStyle = style;
    return c;
  };
  // six has six filled entries for the index-past-the-end case; withHole has a filled entry then a
  // null one, so index 1 names an empty picture and index 3 lies past its two entries.
  const std::vector<gfx::Image> six(6, SolidImage(4, 4, 0xFF808080));
  const std::vector<gfx::Image> withHole{SolidImage(4, 4, 0xFF808080), gfx::Image()};
  struct Case {
    TScriptCommand command;
    std::vector<gfx::Image> textures, frames;
    QString message;
  };
  // Each case fails for its own reason: an unknown slot, an empty texture or frame list, an index
  // past the end, a null entry, a brushstrokes frame without context.BrushAtlas, and a RESIZE
  // whose 0.4-pixel width rounds to 0.
  const std::vector<Case> cases{
      {Slot(Kind::sckLoad, "nope", 4), {}, {}, "Line 4: Slot \"nope\" not found"},
      {Slot(Kind::sckSwap, "nope", 4), {}, {}, "Line 4: Slot \"nope\" not found"},
      {Blend("nope", 0.5f, 4), {}, {}, "Line 4: Slot \"nope\" not found for BLEND"},
      {texture(0), {}, {}, "Line 4: No texture loaded (select a texture first)"},
      {texture(9), six, {}, "Line 4: Texture #9 not found (only 6 available)"},
      {texture(1), withHole, {}, "Line 4: Texture #1 is empty"},
      {frame(0), {}, {}, "Line 4: No frame loaded (select a frame first)"},
      {frame(3), {}, withHole, "Line 4: Frame #3 not found (only 2 available)"},
      {frame(1), {}, withHole, "Line 4: Frame #1 is empty"},
      {frame(-1, "brushstrokes"),
       {},
       {},
       "Line 4: No brush atlas available for brushstrokes frame"},
      {Resize(0.4f, false, 5, false, 4), {}, {}, "Line 4: Could not create 0x5 surface"},
  };
  for (const Case& c : cases) {
    context.TextureBitmaps = c.textures;
    context.FrameBitmaps = c.frames;
    const TScript script{Effect(kInvert, 2), c.command, Effect(kInvert, 6)};
    g_invertRuns = 0;
    EXPECT_TRUE(Run(script).isNull()) << c.message.toStdString();
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(g_invertRuns, 1) << "the run goes on after " << c.message.toStdString();
  }
}

// Slots hold pictures by reference; each row is a script and the colour it ends with.
TEST_F(ScriptEngineTest, SlotsKeepAndExchangePictures) {
  struct Case {
    const char* name;
    TScript script;
    uint32_t colour;
  };
  // Traces: RESET after an invert gives back blue; save, reset and load bring back cyan; saving
  // into "src" replaces the source, so RESET yields red; SWAP puts blue in the working picture and
  // cyan in "src".
  const std::vector<Case> cases{
      {"src and dst", {Slot(Kind::sckLoad, "src"), Slot(Kind::sckLoad, "dst")}, kRed},
      {"reset", {Effect(kInvert), Cmd(Kind::sckReset)}, kBlue},
      {"save then load",
       {Effect(kInvert), Slot(Kind::sckSave, "a"), Cmd(Kind::sckReset), Slot(Kind::sckLoad, "a")},
       kCyan},
      {"save replaces", {Slot(Kind::sckSave, "src"), Effect(kInvert), Cmd(Kind::sckReset)}, kRed},
      {"swap exchanges",
       {Effect(kInvert), Slot(Kind::sckSwap, "src"), Slot(Kind::sckLoad, "src")},
       kCyan},
      {"swap takes the slot's picture", {Effect(kInvert), Slot(Kind::sckSwap, "src")}, kBlue},
  };
  for (const Case& c : cases) {
    const gfx::Image result = Run(c.script);
    ASSERT_FALSE(result.isNull()) << c.name << ": " << error.toStdString();
    EXPECT_EQ(PixelAt(result, 3, 3), c.colour) << c.name;
  }
  // Two runs share nothing: a slot of the earlier run is gone.
  Run({Slot(Kind::sckSave, "kept")});
  Run({Slot(Kind::sckLoad, "kept", 7)});
  EXPECT_EQ(error, "Line 7: Slot \"kept\" not found");
}

TEST_F(ScriptEngineTest, BlendStretchesAnotherSizeOverTheWorkingImage) {
  // The red working image, inverted to cyan and kept; the blue source, resized smaller,
  // becomes the working image; the cyan slot is stretched over it at half strength.
  const gfx::Image result = Run({Effect(kInvert), Slot(Kind::sckSave, "a"), Cmd(Kind::sckReset),
                                 Resize(4, false, 2, false), Blend("a", 0.5f)});
  ASSERT_FALSE(result.isNull()) << error.toStdString();
  ASSERT_EQ(result.width(), 4);
  ASSERT_EQ(result.height(), 2);
  // Worked numbers: cyan 0xFF00FFFF at half strength over blue 0xFF0000FF keeps alpha 255, red 0
  // and blue 255, and gives green 255 x 0.5, about 128, hence the tolerance of one.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t p = PixelAt(result, x, y);
      EXPECT_EQ(p >> 24, 0xFFu);
      EXPECT_EQ((p >> 16) & 0xFF, 0u);
      EXPECT_NEAR(int((p >> 8) & 0xFF), 128, 1);
      EXPECT_EQ(p & 0xFF, 0xFFu);
    }
}

// The ink box of the text, in picture pixels.
QRect InkBox(const gfx::Image& image) {
  // Each non-black pixel is joined into box as a 1 x 1 rectangle, so box ends as the bounding
  // rectangle of everything drawn on the black canvas, and stays empty if nothing was.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (PixelAt(image, x, y) != 0xFF000000) box |= QRect(x, y, 1, 1);
  return box;
}

TEST_F(ScriptEngineTest, TextIsPlacedByPercentOfThePicture) {
  working = SolidImage(200, 100, 0xFF000000);
  struct Case {
    float x, y;
    QPoint anchor;  // 2 % of each side
    bool (*near)(QRect, QPoint);
  };
  // On the 200 x 100 canvas the expected anchoring moves with the position: at 2 % the ink's
  // top-left sits on (4, 2), at 98 % its bottom-right on (196, 98), at 50 % its centre on (100,
  // 50), each within Manhattan distance 3.
  const std::vector<Case> cases{
      {2, 2, {4, 2}, [](QRect b, QPoint a) { return (b.topLeft() - a).manhattanLength() <= 3; }},
      {98,
       98,
       {196, 98},
       [](QRect b, QPoint a) {
         return (b.bottomRight() + QPoint(1, 1) - a).manhattanLength() <= 3;
       }},
      {50,
       50,
       {100, 50},
       [](QRect b, QPoint a) { return (b.center() - a).manhattanLength() <= 3; }},
  };
  for (const Case& c : cases) {
    TScriptCommand text = Text("Hi", c.x, c.y);
    text.TextFontOverride = "No Such Family Anywhere";
    const gfx::Image result = Run({text});
    ASSERT_FALSE(result.isNull()) << error.toStdString();
    const QRect box = InkBox(result);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(c.near(box, c.anchor)) << c.x << "%: box " << box.x() << "," << box.y() << " "
                                       << box.width() << "x" << box.height();
  }
  // FONT's colour and size, and a line's own colour over them; the middle of a large
  // "I" is solid ink.
  TScriptCommand font = Cmd(Kind::sckFont);
  font.FontColor = 0xFF00FF00;
  font.FontSize = 60;
  // With size 60 and the "I" placed at 50 %, 50 %, the pixel (100, 50) falls inside the stroke and
  // must be exactly the colour FONT set.
  EXPECT_EQ(PixelAt(Run({font, Text("I", 50, 50)}), 100, 50), 0xFF00FF00u);
  TScriptCommand red = Text("I", 50, 50);
  red.TextColorOverride = kRed;
  EXPECT_EQ(PixelAt(Run({font, red}), 100, 50), kRed);
}

TEST_F(ScriptEngineTest, ResizeRoundsTiesToEvenAndScalesTheSourceAlike) {
  // With 10 x 30, 50 % gives 5 x 15 outright, and the absolute width 7.5 goes to the even
  // neighbour 8, like the percentage ties below.
  working = SolidImage(10, 30, kRed);
  source = SolidImage(10, 30, kBlue);
  struct Case {
    TScriptCommand command;
    QSize size;
  };
  const std::vector<Case> cases{
      {Resize(50, true, 50, true), {5, 15}},
      {Resize(25, true, 15, true), {2, 4}},  // 2.5 and 4.5 go to the even neighbour
      {Resize(15, true, 1, true), {2, 1}},   // 1.5 up to 2; 0.3 held at 1
      {Resize(7.5f, false, 12, false), {8, 12}},
  };
  for (const Case& c : cases) {
    host.result = working;
    const int redraws = host.redraws;
    // RESIZE then RESET: the result is the source scaled to the same size, while the host is
    // expected still to show the resized red working picture.
    const gfx::Image result = Run({c.command, Cmd(Kind::sckReset)});
    ASSERT_FALSE(result.isNull()) << error.toStdString();
    EXPECT_EQ(QSize(result.width(), result.height()), c.size);
    EXPECT_EQ(PixelAt(result, 0, 0), kBlue) << "RESET gives the resized source";
    // The resized picture is shown while the script goes on.
    EXPECT_EQ(QSize(host.result.width(), host.result.height()), c.size);
    EXPECT_EQ(PixelAt(host.result, 0, 0), kRed);
    EXPECT_GT(host.redraws, redraws);
  }
}

TEST_F(ScriptEngineTest, HugeResizesAreRefusedQuicklyAndPutTheShownPictureBack) {
  working = SolidImage(400, 300, kRed);
  host.result = working;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  for (const TScriptCommand& huge :
       {Resize(1e30f, false, 10, false, 3), Resize(100000, true, 100000, true, 3),
        Resize(3e9f, false, 3e9f, false, 3)}) {
    // The leading 50 % RESIZE succeeds and is shown; the later uniqueId check compares by
    // identity, so the very object held in working must be back on the host, not an equal copy.
    EXPECT_TRUE(Run({Resize(50, true, 50, true, 2), huge}).isNull());
    EXPECT_TRUE(error.startsWith("Line 3: The image is too large")) << error.toStdString();
    // The first RESIZE showed its picture; the failed run takes it back.
    EXPECT_EQ(host.result.uniqueId(), working.uniqueId());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "kilobytes";
}

TEST_F(ScriptEngineTest, EffectsAreRefusedWhenTheirPictureCannotBeHad) {
  working = source = SolidImage(400, 300, kRed);
  // At four bytes a pixel the 400 x 300 picture needs 480,000 bytes, far more than the 100 * 1024
  // this scope leaves available.
  testutil::ScopedAvailableMemory scarce(100 * 1024);
  EXPECT_TRUE(Run({Slot(Kind::sckSave, "a"), Effect(kInvert, 2)}).isNull());
  EXPECT_TRUE(error.startsWith("Line 2: ")) << error.toStdString();
  EXPECT_EQ(g_invertRuns, 0);
}

TEST_F(ScriptEngineTest, EraseSwitchFollowsClearAndIsRestoredHoweverTheRunEnds) {
  for (const bool fails : {false, true}) {
    // In both passes the switch starts on and CLEAR(false) turns it off for the run, so the
    // routine reads 0; afterwards it must be on again, whether the script succeeded or failed on
    // the LOAD after the effect.
    host.eraseBackground = true;
    g_eraseSeen = -1;
    TScript script{Clear(false), Effect(kEraseAware)};
    if (fails) script.push_back(Slot(Kind::sckLoad, "missing", 3));
    const gfx::Image result = Run(script);
    EXPECT_EQ(g_eraseSeen, 0);
    EXPECT_EQ(result.isNull(), fails);
    if (!fails) {
      EXPECT_EQ(PixelAt(result, 1, 1), kRed) << "painted over, not erased";
    }
    EXPECT_TRUE(host.eraseBackground);
  }
  host.eraseBackground = false;
  const gfx::Image erased = Run({Clear(true), Effect(kEraseAware)});
  EXPECT_EQ(g_eraseSeen, 1);
  EXPECT_EQ(PixelAt(erased, 1, 1), 0xFFFFFFFFu);
  EXPECT_FALSE(host.eraseBackground);
}

TEST_F(ScriptEngineTest, OnCancelStopsBeforeTheNextStep) {
  TScript script{Clear(false)};
  // One CLEAR then 199 inverts, far more steps than run before the cancel turns true at the fifth
  // progress report; the switch CLEAR turned off must still be restored.
  script.insert(script.end(), 199, Effect(kInvert));
  int steps = 0;
  engine.OnProgress = [&](int, int, const QString&) { ++steps; };
  engine.OnCancel = [&] { return steps >= 5; };
  host.eraseBackground = true;
  EXPECT_TRUE(Run(script).isNull());
  EXPECT_EQ(error, "Cancelled by user");
  EXPECT_EQ(g_invertRuns, 3);
  EXPECT_TRUE(host.eraseBackground);
}

TEST_F(ScriptEngineTest, CancelReachesTheStrokesOfABrushstrokesFrame) {
  // Cells of 50 pixels, 5 a row: dark ellipses on white.
  gfx::Surface atlas(250, 400);
  atlas.clear(0xFFFFFFFF);
  QPainter& p = atlas.painter();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  // 38 ellipses of 40 x 12, centred in 50-pixel cells five to a row, fill rows 0 to 7, which is
  // why the atlas is 400 tall.
  for (int k = 0; k < 38; ++k) p.drawEllipse(QPointF((k % 5) * 50 + 25, (k / 5) * 50 + 25), 20, 6);
  context.BrushAtlas = atlas.snapshot();
  working = source = SolidImage(120, 90, kRed);

  TScriptCommand frame = Cmd(Kind::sckFrame, 2);
  frame.FrameStyle = "brushstrokes";
  frame.FrameSize = 20;
  const gfx::Image framed = Run({frame});
  ASSERT_FALSE(framed.isNull()) << error.toStdString();
  EXPECT_EQ(QSize(framed.width(), framed.height()), QSize(160, 130));

  // Polled once before the step; every later poll comes from inside the frame.
  int polls = 0;
  // The first poll, before the step, returns false so the frame starts; the second, made while it
  // draws strokes, returns true, and the count stays at 2 because the run stops there.
  engine.OnCancel = [&] { return ++polls > 1; };
  EXPECT_TRUE(Run({frame}).isNull());
  EXPECT_EQ(error, "Cancelled by user");
  EXPECT_EQ(polls, 2);
}

// The flag the effects watch stops a long effect of a script run on a worker thread,
// and the script with it.
TEST_F(ScriptEngineTest, RunnersCancelFlagStopsAScriptWithinOneEffect) {
  // 200 slow effects, so the run can only finish in time by stopping inside the first one; a count
  // of 1 afterwards shows the other 199 never started.
  const TScript script(200, Effect(kSlow));
  std::atomic<bool> done{false};
  gfx::Image result = SolidImage(1, 1, kRed);
  std::thread worker([&] {
    result = engine.Run(script, source, working, context, error);
    done = true;
  });
  EXPECT_TRUE(testutil::WaitFor([] { return g_slowRuns.load() == 1; }));
  runner.SetCancel(true);
  const bool finished = testutil::WaitFor([&] { return done.load(); }, 5000);
  worker.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(result.isNull());
  EXPECT_EQ(error, "Cancelled by user");
  EXPECT_EQ(g_slowRuns, 1);
}

TEST_F(ScriptEngineTest, ReportsEveryStepWithItsDescription) {
  TScriptCommand frame = Cmd(Kind::sckFrame);
  frame.FrameStyle = "brushstrokes";
  const TScript script{Effect(300),
                       Effect(999),
                       Slot(Kind::sckSave, "a"),
                       Slot(Kind::sckLoad, "a"),
                       Slot(Kind::sckSwap, "src"),
                       Cmd(Kind::sckReset),
                       Blend("a", 0.5f),
                       Cmd(Kind::sckTexture),
                       Text("", 1, 1),
                       Cmd(Kind::sckFont),
                       Resize(50, true, 12.34f, true),
                       Resize(7.5f, false, 6, false),
                       Clear(true),
                       Clear(false),
                       Cmd(Kind::sckFrame),
                       frame};
  context.TextureBitmaps = {SolidImage(4, 4, 0xFF808080)};
  context.FrameBitmaps = {SolidImage(6, 6, 0)};
  QStringList seen;
  engine.OnProgress = [&](int step, int total, const QString& description) {
    EXPECT_EQ(step, seen.size() + 1);
    EXPECT_EQ(total, int(script.size()));
    seen << description;
  };
  Run(script);
  // The brushstrokes FRAME fails for lack of an atlas, yet its description was reported, so
  // progress is announced before a step runs.
  EXPECT_EQ(error, "Line 1: No brush atlas available for brushstrokes frame");
  const QStringList expected{"Watercolor",
                             "Effect 999",
                             "Save → a",
                             "Load ← a",
                             "Swap ↔ src",
                             "Reset to source",
                             "Blend ← a",
                             "Apply texture",
                             "Draw text",
                             "Set font",
                             "Resize to 50%x12.3%",
                             "Resize to 8x6",
                             "Clear background",
                             "Keep background",
                             "Apply frame",
                             "Apply brushstrokes frame"};
  EXPECT_EQ(seen, expected);
}

}  // namespace
