// The combine panel driven through the window: F11 and the menu entry, the amount
// slider, the preview box's mouse, and the result and history after "Apply".
#include "app/combine_panel.h"
#include "app/main_menu.h"
#include "panel_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QWheelEvent>

namespace paneltest {
namespace {

using ui::TFrame4;

// An opaque picture whose pixels all differ.
gfx::Image Opaque(int w, int h) {
  // Red is x * 9 and green is y * 7, both masked to 0xFF. Because 9 and 7 are odd, both are
  // distinct for up to 256 columns and 256 rows. For example, x = 29 gives red 5 and x = 28 gives
  // red 252.
  std::vector<uint32_t> argb(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      argb[size_t(y * w + x)] =
          0xFF000000u | uint32_t((x * 9) & 0xFF) << 16 | uint32_t((y * 7) & 0xFF) << 8 | 0x40u;
  return testutil::MakeImage(w, h, argb);
}

// A result with a transparent corner, which the history keeps losslessly.
gfx::Image ResultWithHole(int w, int h) {
  // Opaque 0xFF20C040 everywhere except the top-left 4x4 block, which is zero.
  std::vector<uint32_t> argb(size_t(w) * size_t(h), 0xFF20C040u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) argb[size_t(y * w + x)] = 0;
  return testutil::MakeImage(w, h, argb);
}

class CombinePanelTest : public PanelTest {
 protected:
  TFrame4* Panel() const { return form->OpenPanel<TFrame4>(); }
};

TEST_F(CombinePanelTest, AmountZeroKeepsTheBaseAndAmountHundredShowsTheSourceEachUndoable) {
  Load(Opaque(40, 30));
  const gfx::Image source = form->FSourceImage;
  SetResult(ResultWithHole(40, 30));
  const gfx::Image base = form->FResultImage;
  // Both Apply calls below are checked against this count, one history entry each.
  const int count = form->FHistory.Count();

  Key(Qt::Key_F11);
  TFrame4* panel = Panel();
  ASSERT_TRUE(panel);
  // The panel opens at 50%.
  EXPECT_EQ(panel->amountLabel->text(), QStringLiteral("50%"));
  panel->amountSlider->setValue(0);
  EXPECT_EQ(panel->amountLabel->text(), QStringLiteral("0%"));
  Key(Qt::Key_Return);  // at once: the amount just set counts
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  // At amount 0 the result keeps the base pixels, the source image object stays the same one, and
  // one history entry is added.
  EXPECT_TRUE(SamePixels(form->FResultImage, base));
  EXPECT_EQ(form->FSourceImage.uniqueId(), source.uniqueId());
  EXPECT_EQ(form->FHistory.Count(), count + 1);

  Key(Qt::Key_F11);
  panel = Panel();
  ASSERT_TRUE(panel);
  panel->amountSlider->setValue(100);
  // The amount follows the slider once the hand rests.
  ASSERT_TRUE(testutil::WaitFor([&] { return panel->BlendAmount() == 1.0f; }, 3000));
  panel->applyButton->click();
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  // At amount 100 the result takes the source's pixels.
  EXPECT_TRUE(SamePixels(form->FResultImage, source));
  EXPECT_EQ(form->FSourceImage.uniqueId(), source.uniqueId());
  EXPECT_EQ(form->FHistory.Count(), count + 2);

  // Two undos go back past both applications to the base.
  form->UndoClick();
  form->UndoClick();
  EXPECT_TRUE(SamePixels(form->FResultImage, base));
  EXPECT_TRUE(form->messages.isEmpty()) << qPrintable(form->messages.join('\n'));
}

TEST_F(CombinePanelTest, AResultChangedUnderTheOpenPanelIsBlendedNotLost) {
  Load(Opaque(40, 30));
  SetResult(ResultWithHole(40, 30));
  Key(Qt::Key_F11);
  TFrame4* panel = Panel();
  ASSERT_TRUE(panel);
  form->RotateClick(true);  // the left panel stays usable beside the workspace
  const gfx::Image turned = form->FResultImage;
  const int count = form->FHistory.Count();
  // At amount 0 the blend over the turned result must equal that result.
  panel->amountSlider->setValue(0);
  panel->applyButton->click();
  Settle();
  // The first Apply shows the blend over the turned result and changes nothing.
  EXPECT_EQ(form->FResultImage.uniqueId(), turned.uniqueId());
  EXPECT_EQ(form->FHistory.Count(), count);
  ASSERT_EQ(Panel(), panel);
  // The panel has taken the turned result as its base. The second Apply below commits.
  EXPECT_EQ(panel->BaseImage().uniqueId(), turned.uniqueId());
  panel->applyButton->click();
  Settle();
  EXPECT_TRUE(SamePixels(form->FResultImage, turned));
  EXPECT_EQ(form->FHistory.Count(), count + 1);
  EXPECT_FALSE(form->IsOverlayOpen());
}

TEST_F(CombinePanelTest, MenuEntryOpensItEscapeClosesItAndMissingImagesAreNamed) {
  Key(Qt::Key_F11);
  // F11 with nothing loaded opens no panel and names what is missing.
  EXPECT_EQ(form->messages, QStringList{QStringLiteral("No base image loaded.")});
  Load(Opaque(40, 30));
  // An empty blend image is refused as well, adding the second message.
  form->ShowCombineImagesFrame(gfx::Image());
  EXPECT_EQ(form->messages.value(1), QStringLiteral("No blend image selected."));
  EXPECT_FALSE(form->IsOverlayOpen());

  // F10 opens the main menu, where the entry is looked up by its text.
  Key(Qt::Key_F10);
  ui::MenuEntry* combine = nullptr;
  for (ui::MenuEntry* e : form->FMainMenu->findChildren<ui::MenuEntry*>())
    if (e->text() == QStringLiteral("Combine source/result")) combine = e;
  ASSERT_TRUE(combine);
  EXPECT_EQ(combine->Shortcut(), QStringLiteral("F11"));
  combine->click();
  ASSERT_TRUE(testutil::WaitFor([&] { return Panel() != nullptr; }, 2000));
  const uint64_t shown = form->FResultImage.uniqueId();
  const int count = form->FHistory.Count();
  // Escape closes the panel without touching the result or the history.
  Key(Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_EQ(form->FResultImage.uniqueId(), shown);
  EXPECT_EQ(form->FHistory.Count(), count);
}

TEST_F(CombinePanelTest, PreviewPansZoomsAboutThePointerAndShowsTheBaseWhileRightIsHeld) {
  Load(Opaque(40, 30));
  Key(Qt::Key_F11);
  TFrame4* panel = Panel();
  ASSERT_TRUE(panel);
  QWidget* box = panel->previewBox;
  // Centred at zoom 1.
  EXPECT_EQ(panel->PanOffset(), QPointF((box->width() - 40) / 2.0, (box->height() - 30) / 2.0));

  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(box, QPoint(130, 90));
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(130, 90));
  const QPointF panned = panel->PanOffset();
  // A left drag of (+30, -10) moves the pan offset by the same amount.
  EXPECT_EQ(panned, QPointF((box->width() - 40) / 2.0 + 30, (box->height() - 30) / 2.0 - 10));

  // The image point under the pointer stays there.
  const QPointF mouse(200, 150);
  // The image coordinate under (200, 150) before zooming, found as (screen - pan) / zoom.
  const QPointF imagePoint = (mouse - panned) / double(panel->ZoomFactor());
  // One wheel notch up (angle delta 120) steps the zoom from 1 to 1.1.
  QWheelEvent wheel(mouse, box->mapToGlobal(mouse), {}, QPoint(0, 120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(box, &wheel);
  EXPECT_FLOAT_EQ(panel->ZoomFactor(), 1.1f);
  // Mapped back with the new pan and zoom, the same image point must land on the pointer again.
  const QPointF after = panel->PanOffset() + imagePoint * double(panel->ZoomFactor());
  EXPECT_NEAR(after.x(), mouse.x(), 1e-3);
  EXPECT_NEAR(after.y(), mouse.y(), 1e-3);

  // ShowingSource is true only while the right button is down.
  QTest::mousePress(box, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_TRUE(panel->ShowingSource());
  QTest::mouseRelease(box, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_FALSE(panel->ShowingSource());
}

}  // namespace
}  // namespace paneltest
