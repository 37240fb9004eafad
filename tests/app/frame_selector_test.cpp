// The frame selector driven through the window: a picture frame and a brushstrokes
// frame applied to result and source, the stored settings, Escape during the strokes,
// and a margin that cannot fit.
#include "app/frame_selector.h"
#include "app/effect_panel.h"
#include "app/parameter_panel.h"
#include "app/thumbnail_grid.h"
#include "app/workspace_area.h"
#include "brushes/image_repository.h"
#include "panel_fixture.h"
#include "tools/image_frame.h"

#include <QDoubleSpinBox>
#include <QPushButton>

namespace paneltest {
namespace {

using ui::TFrame3;

// Re-exposes protected TForm1 members so the tests can read the parameter panel and the frame
// settings the window stores after a frame is applied.
class FrameForm : public PanelForm {
 public:
  using TForm1::FParameterPanel;
  using TForm1::StoredFrameColor;
  using TForm1::StoredFrameName;
  using TForm1::StoredFrameNumber;
  using TForm1::StoredFrameSize;
  using TForm1::StoredSettingsValid;
};

// A picture with a transparent corner, which the history keeps losslessly.
gfx::Image Picture(int w, int h, uint32_t argb) {
  // Every pixel starts as argb; the loop below then clears a 3 x 3 block at the top left, so
  // Picture(40, 30, ...) has 9 transparent pixels out of 1200.
  std::vector<uint32_t> px(size_t(w) * size_t(h), argb);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) px[size_t(y * w + x)] = 0;
  return testutil::MakeImage(w, h, px);
}

class FrameSelectorTest : public PanelTest {
 protected:
  // Waits up to 5000 ms for the window to report Initialized, so no test touches a half-built
  // window.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    form = std::make_unique<FrameForm>();
    form->setAttribute(Qt::WA_QuitOnClose, false);
    form->show();
    ASSERT_TRUE(testutil::WaitFor([&] { return form->Initialized(); }, 5000));
  }
  // The cast holds because SetUp always creates the form as a FrameForm.
  FrameForm& Form() const { return static_cast<FrameForm&>(*form); }
  TFrame3* Panel() const { return form->OpenPanel<TFrame3>(); }
  // Clicks the effect panel's frame button, then returns the TFrame3 the form opened; callers
  // assert it is non-null.
  TFrame3* OpenSelector() {
    form->FEffectPanel->frameButton->click();
    return Panel();
  }
  // Selecting all first makes the typed text replace the current margin rather than append to it,
  // so "12" turns the default 150 into 12.
  void TypeMargin(TFrame3* panel, const QString& text) {
    panel->marginBox->setFocus();
    panel->marginBox->selectAll();
    QTest::keyClicks(panel->marginBox, text);
  }
  // Idle needs all three at once: no busy document, no active workers and no open overlay.
  bool Idle() const {
    return !form->IsDocumentBusy() && form->Runner().ActiveWorkers() == 0 && !form->IsOverlayOpen();
  }
};

TEST_F(FrameSelectorTest, ApplyFrameFramesResultAndSourceAlikeStoresTheChoiceAndUndoes) {
  const std::vector<NamedImage> frames = TForm3::Instance().ImageList(QStringLiteral("FrameList"));
  ASSERT_GE(frames.size(), 2u);
  Load(Picture(40, 30, 0xFF4080C0));
  const gfx::Image source = form->FSourceImage;
  SetResult(Picture(40, 30, 0xFF202020));
  const gfx::Image result = form->FResultImage;
  const int count = form->FHistory.Count();

  TFrame3* panel = OpenSelector();
  ASSERT_TRUE(panel);
  // A first opening starts on tile 0 with a margin of 150.
  EXPECT_EQ(panel->thumbnails->Selected(), 0);
  EXPECT_EQ(panel->Margin(), 150.0f);
  panel->thumbnails->Tile(1)->click();
  EXPECT_LT(panel->ApertureRect().width(), 1.0);  // the frame's window, for the sketch
  TypeMargin(panel, QStringLiteral("12"));
  panel->SetMarginColor(QColor(0xFFFF0000));
  Key(Qt::Key_Return);
  ASSERT_TRUE(testutil::WaitFor([&] { return Idle(); }, 20000));

  // The expected pair comes from the same library call with frames[1], margin 12 and red, and must
  // match pixel for pixel.
  const FramedPair expected =
      ApplyImageFrameToPair(result, source, frames[1].image, 12, 0xFFFF0000);
  EXPECT_TRUE(SamePixels(form->FResultImage, expected.result));
  EXPECT_TRUE(SamePixels(form->FSourceImage, expected.source));
  EXPECT_EQ(form->FHistory.Count(), count + 1);
  EXPECT_TRUE(Form().StoredSettingsValid);
  EXPECT_EQ(Form().StoredFrameName, frames[1].name);
  // The stored number is 2 for tile index 1; reopening later selects index 1 again.
  EXPECT_EQ(Form().StoredFrameNumber, 2);
  EXPECT_EQ(Form().StoredFrameSize, 12.0f);
  EXPECT_EQ(Form().StoredFrameColor, 0xFFFF0000u);

  form->UndoClick();
  EXPECT_TRUE(SamePixels(form->FResultImage, result));
  EXPECT_TRUE(SamePixels(form->FSourceImage, source));

  // Undo restores the pictures but not the stored choice, so the selector reopens with tile 1,
  // margin 12 and red.
  panel = OpenSelector();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->thumbnails->Selected(), 1);
  EXPECT_EQ(panel->Margin(), 12.0f);
  EXPECT_EQ(panel->MarginColor(), QColor(0xFFFF0000));
  // Escape closes the selector without applying anything or showing a message.
  Key(Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_TRUE(form->messages.isEmpty()) << qPrintable(form->messages.join('\n'));
}

TEST_F(FrameSelectorTest, AMarginThatCannotFitIsRefusedAsTooLargeAndChangesNothing) {
  Load(Picture(40, 30, 0xFF4080C0));
  const uint64_t shown = form->FResultImage.uniqueId();
  const int count = form->FHistory.Count();
  // Both ways of framing, each through its own button.
  for (const bool strokes : {false, true}) {
    SCOPED_TRACE(strokes ? "brushstrokes frame" : "picture frame");
    form->messages.clear();
    TFrame3* panel = OpenSelector();
    ASSERT_TRUE(panel);
    TypeMargin(panel, QStringLiteral("2500"));
    {
      // Inside this block the helper's memory setting is 64ll << 20 bytes (64 MiB); the block ends
      // once the window is idle, before the checks run.
      const testutil::ScopedAvailableMemory tight(64ll << 20);
      (strokes ? panel->brushstrokesButton : panel->applyButton)->click();
      ASSERT_TRUE(testutil::WaitFor([&] { return Idle(); }, 20000));
    }
    // The messages were cleared at the start of the pass, so each framing way must give exactly
    // one refusal.
    ASSERT_EQ(form->messages.size(), 1);
    EXPECT_TRUE(form->messages[0].contains(QStringLiteral("too large")))
        << qPrintable(form->messages[0]);
    // An unchanged uniqueId shows the displayed result was never replaced.
    EXPECT_EQ(form->FResultImage.uniqueId(), shown);
    EXPECT_EQ(form->FHistory.Count(), count);
  }
}

TEST_F(FrameSelectorTest, BrushstrokesFrameHoldsTheDocumentAsOperation900AndUndoes) {
  Load(Picture(40, 30, 0xFF4080C0));
  const gfx::Image source = form->FSourceImage;
  const int count = form->FHistory.Count();
  TFrame3* panel = OpenSelector();
  ASSERT_TRUE(panel);
  TypeMargin(panel, QStringLiteral("8"));
  panel->brushstrokesButton->click();
  // The overlay is already closed right after the click, while the strokes still run.
  EXPECT_FALSE(form->IsOverlayOpen());
  ASSERT_TRUE(testutil::WaitFor([&] { return Idle(); }, 30000));
  // The margin is added on every side: 40 + 2 * 8 = 56 and 30 + 2 * 8 = 46, for both the result
  // and the source.
  EXPECT_EQ(form->FResultImage.width(), 56);
  EXPECT_EQ(form->FResultImage.height(), 46);
  EXPECT_EQ(form->FSourceImage.width(), 56);
  EXPECT_EQ(form->FSourceImage.height(), 46);
  EXPECT_EQ(form->FHistory.Count(), count + 1);
  EXPECT_EQ(Form().StoredFrameSize, 8.0f);
  form->UndoClick();
  EXPECT_TRUE(SamePixels(form->FSourceImage, source));
  EXPECT_TRUE(form->messages.isEmpty()) << qPrintable(form->messages.join('\n'));
}

TEST_F(FrameSelectorTest, EscapeStopsTheBrushstrokesFrameAndRendersWaitForIt) {
  // A 1600 x 1200 picture keeps the strokes running long enough for the second click and the
  // Escape to reach them.
  Load(testutil::SolidImage(1600, 1200, 0xFF4080C0));
  const uint64_t shown = form->FResultImage.uniqueId();
  const int count = form->FHistory.Count();
  TFrame3* panel = OpenSelector();
  ASSERT_TRUE(panel);
  TypeMargin(panel, QStringLiteral("60"));
  panel->brushstrokesButton->click();
  ASSERT_EQ(form->Runner().CurrentEffectNumber(), 900);
  // A second apply while operation 900 runs only gives the busy message.
  form->ApplyEffectClick();
  EXPECT_EQ(
      form->messages,
      QStringList{QStringLiteral("Please wait for \"Brushstrokes Frame\" to finish processing.")});
  Key(Qt::Key_Escape);
  ASSERT_TRUE(testutil::WaitFor([&] { return Idle(); }, 30000));
  EXPECT_EQ(form->FResultImage.uniqueId(), shown);
  EXPECT_EQ(form->FHistory.Count(), count);
  // A progress value of -1 shows the bar was reset after the cancelled run.
  EXPECT_EQ(form->FWorkspace->progressBar->LastValue(), -1);
  // Cancelling adds no message of its own; only the busy message remains.
  EXPECT_EQ(form->messages.size(), 1);
}

}  // namespace
}  // namespace paneltest
