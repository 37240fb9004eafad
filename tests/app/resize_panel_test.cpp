// The resize panel driven through the window: Ctrl+R, typing into the real boxes,
// Enter, and the document and its history afterwards.
#include "app/resize_panel.h"
#include "app/effect_panel.h"
#include "panel_fixture.h"
#include "tools/resize.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>

namespace paneltest {
namespace {

using ui::TFrame2;

// A picture whose pixels all differ, with a transparent corner so that the history
// keeps it losslessly.
gfx::Image Pattern(int w, int h, int seed) {
  std::vector<uint32_t> argb(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      argb[size_t(y * w + x)] = (x < 3 && y < 3)
                                    ? 0u
                                    : 0xFF000000u | uint32_t((x * 7 + seed) & 0xFF) << 16 |
                                          uint32_t((y * 5) & 0xFF) << 8 | uint32_t(seed);
  return testutil::MakeImage(w, h, argb);
}

class ResizePanelTest : public PanelTest {
 protected:
  TFrame2* Panel() const { return form->OpenPanel<TFrame2>(); }
  // Types `text` over the box's whole text, as a user does after selecting it.
  void Type(QDoubleSpinBox* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
  }
};

TEST_F(ResizePanelTest, CtrlRTypedPercentAndEnterScaleBothImagesWithOneUndoableStep) {
  Load(Pattern(40, 30, 1));
  const gfx::Image source = form->FSourceImage;
  SetResult(Pattern(40, 30, 99));
  const gfx::Image result = form->FResultImage;
  const int count = form->FHistory.Count();

  Key(Qt::Key_R, Qt::ControlModifier);
  TFrame2* panel = Panel();
  ASSERT_TRUE(panel);
  Settle();
  // Opened on the width %, its text selected: typing replaces it.
  EXPECT_TRUE(panel->widthPercentBox->hasFocus());
  QTest::keyClicks(panel->widthPercentBox, QStringLiteral("50"));
  Key(Qt::Key_Return);
  EXPECT_TRUE(SamePixels(form->FSourceImage, ResizeImage(source, 20, 15)));
  EXPECT_TRUE(SamePixels(form->FResultImage, ResizeImage(result, 20, 15)));
  EXPECT_EQ(form->FHistory.Count(), count + 1);
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());

  form->UndoClick();
  EXPECT_TRUE(SamePixels(form->FSourceImage, source));
  EXPECT_TRUE(SamePixels(form->FResultImage, result));
  // Plain R still turns the picture.
  Key(Qt::Key_R);
  EXPECT_EQ(form->FResultImage.width(), 30);
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_TRUE(form->messages.isEmpty()) << qPrintable(form->messages.join('\n'));
}

TEST_F(ResizePanelTest, BoxesFollowTheLockAndOkTruncatesTheTypedWidth) {
  Load(testutil::SolidImage(4000, 3000, 0xFF336699));
  // The panel opens on the source's size even when the result has another.
  SetResult(testutil::SolidImage(100, 80, 0xFF000000));
  form->FEffectPanel->resizeButton->click();
  TFrame2* panel = Panel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->widthBox->value(), 4000);
  EXPECT_EQ(panel->heightBox->value(), 3000);

  // Locked: the typed 50 % moves every box, once the typing pause has passed.
  Type(panel->widthPercentBox, QStringLiteral("50"));
  EXPECT_EQ(panel->heightBox->value(), 3000);  // not while still typing
  ASSERT_TRUE(testutil::WaitFor([&] { return panel->widthBox->value() == 2000; }, 2000));
  EXPECT_EQ(panel->heightBox->value(), 1500);
  EXPECT_EQ(panel->heightPercentBox->value(), 50);
  EXPECT_EQ(panel->widthPercentBox->text(), QStringLiteral("50"));

  // Unlocked: the width moves only its own percentage.
  panel->lockBox->setChecked(false);
  Type(panel->widthBox, QStringLiteral("1000"));
  ASSERT_TRUE(testutil::WaitFor([&] { return panel->widthPercentBox->value() == 25; }, 2000));
  EXPECT_EQ(panel->heightBox->value(), 1500);
  EXPECT_EQ(panel->heightPercentBox->value(), 50);

  // Locked again, and Enter at once after typing: the typed fraction is cut off.
  panel->lockBox->setChecked(true);
  Type(panel->widthBox, QStringLiteral("999.7"));
  Key(Qt::Key_Return);
  EXPECT_EQ(form->FSourceImage.width(), 999);
  EXPECT_EQ(form->FSourceImage.height(), 749);  // 999.7 * 3 / 4 = 749.775
  EXPECT_EQ(form->FResultImage.width(), 999);
  EXPECT_EQ(form->FResultImage.height(), 749);
}

TEST_F(ResizePanelTest, TabCyclesTheDesignedOrderAndEnterOnCancelCancels) {
  Load(Pattern(40, 30, 1));
  const int count = form->FHistory.Count();
  Key(Qt::Key_R, Qt::ControlModifier);
  TFrame2* panel = Panel();
  ASSERT_TRUE(panel);
  const QList<QWidget*> order{panel->widthBox,         panel->widthPercentBox, panel->heightBox,
                              panel->heightPercentBox, panel->lockBox,         panel->cancelButton,
                              panel->okButton};
  for (int i = 2; i <= 8; ++i) {
    Key(Qt::Key_Tab);
    EXPECT_TRUE(order[i % 7]->hasFocus()) << i;
  }
  // Backwards from the width % past the first control to the last ones.
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(panel->okButton->hasFocus());
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_TRUE(panel->cancelButton->hasFocus());
  Key(Qt::Key_Return);
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_EQ(form->FSourceImage.width(), 40);
  EXPECT_EQ(form->FHistory.Count(), count);
}

TEST_F(ResizePanelTest, ASizeThatDoesNotFitIsRefusedAndChangesNothing) {
  Load(Pattern(40, 30, 1));
  const gfx::Image source = form->FSourceImage;
  const int count = form->FHistory.Count();
  Key(Qt::Key_R, Qt::ControlModifier);
  TFrame2* panel = Panel();
  ASSERT_TRUE(panel);
  panel->lockBox->setChecked(false);
  Type(panel->widthBox, QStringLiteral("20000"));
  Type(panel->heightBox, QStringLiteral("20000"));
  {
    const testutil::ScopedAvailableMemory tight(256ll << 20);
    Key(Qt::Key_Return);
  }
  ASSERT_EQ(form->messages.size(), 1);
  EXPECT_TRUE(form->messages[0].contains(QStringLiteral("too large")))
      << qPrintable(form->messages[0]);
  EXPECT_EQ(form->FSourceImage.uniqueId(), source.uniqueId());
  EXPECT_EQ(form->FHistory.Count(), count);
  // The panel stays for a size that fits.
  Settle();
  EXPECT_EQ(Panel(), panel);
}

TEST_F(ResizePanelTest, PanelsOpenOnlyWithAnImageOneAtATimeAndNeverDuringARender) {
  Key(Qt::Key_R, Qt::ControlModifier);
  EXPECT_FALSE(form->IsOverlayOpen());  // nothing loaded

  Load(Pattern(40, 30, 1));
  const int previous = 300;
  const TEffectProc old = EffectProcFor(previous);
  RegisterEffect(previous, &HoldingEffect);
  g_holdRelease = false;
  form->SelectEffect(previous);
  form->ApplyEffectClick();
  ASSERT_TRUE(testutil::WaitFor([] { return g_holding.load(); }, 10000));
  Key(Qt::Key_R, Qt::ControlModifier);
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_EQ(form->messages,
            QStringList{QStringLiteral("Please wait for \"Watercolor\" to finish processing.")});
  g_holdRelease = true;
  ASSERT_TRUE(testutil::WaitFor(
      [&] { return !form->IsEffectRunning() && form->Runner().ActiveWorkers() == 0; }, 10000));
  RegisterEffect(previous, old);

  Key(Qt::Key_R, Qt::ControlModifier);
  TFrame2* panel = Panel();
  ASSERT_TRUE(panel);
  Key(Qt::Key_R, Qt::ControlModifier);
  form->FEffectPanel->resizeButton->click();
  EXPECT_EQ(Panel(), panel);
  // Escape is the panel's: it closes it and stops nothing.
  form->Runner().SetCancel(false);
  Key(Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_FALSE(form->Runner().CancelFlag());
  EXPECT_EQ(form->messages.size(), 1);
}

}  // namespace
}  // namespace paneltest
