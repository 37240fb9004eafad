// The manual brush driven through the window: strokes painted with the mouse on the
// view, the effect laid through the mask with the opacity, one history entry per
// stroke, the panel's life and the busy rule.
#include "app/effect_panel.h"
#include "app/manual_brush_panel.h"
#include "app/parameter_panel.h"
#include "app/workspace_view.h"
#include "panel_fixture.h"

#include <QPushButton>
#include <QSlider>

namespace paneltest {
namespace {

using ui::TFrameManualBrush;

constexpr uint32_t kGrey = 0xFF808080;

class ManualBrushTest : public BlueEffectTest {
 protected:
  TFrameManualBrush* Panel() const { return form->OpenPanel<TFrameManualBrush>(); }
  QWidget* Canvas() const { return form->FView->Canvas(); }
  // A picture position on the view's canvas.
  QPoint OnCanvas(double x, double y) const {
    const float z = form->FView->ZoomFactor();
    const QPointF pan = form->FView->PanOffset();
    return QPointF(pan.x() + x * z, pan.y() + y * z).toPoint();
  }
  // Presses at `from`, moves in small steps to `to` and releases (canvas positions).
  void Stroke(QPoint from, QPoint to) {
    QTest::mousePress(Canvas(), Qt::LeftButton, {}, from);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(Canvas(), from + (to - from) * i / steps);
    QTest::mouseRelease(Canvas(), Qt::LeftButton, {}, to);
  }
  void WaitApplied() {
    ASSERT_TRUE(testutil::WaitFor([&] { return !form->IsApplyingManualBrush(); }, 10000));
    Settle();
  }
  static uint32_t Pixel(const gfx::Image& image, int x, int y) { return image.row(y)[x]; }
};

TEST_F(ManualBrushTest, StrokesApplyTheEffectUnderTheMaskWithTheOpacityOneHistoryEntryEach) {
  Load(testutil::SolidImage(160, 120, kGrey));
  const gfx::Image source = form->FSourceImage;
  form->FEffectPanel->manualBrushButton->click();
  TFrameManualBrush* panel = Panel();
  ASSERT_TRUE(panel);
  const float zoom = form->FView->ZoomFactor();
  // A hard tip 20 picture pixels wide.
  panel->SetValues(20 * zoom, 0, 100);
  const int count = form->FHistory.Count();

  Stroke(OnCanvas(40, 60), OnCanvas(120, 60));
  WaitApplied();
  EXPECT_EQ(form->FHistory.Count(), count + 1);
  const gfx::Image first = form->FResultImage;
  EXPECT_EQ(Pixel(first, 80, 60), 0xFF0000FFu);  // inside the stroke
  EXPECT_EQ(Pixel(first, 80, 20), kGrey);        // outside, untouched
  EXPECT_EQ(Pixel(first, 10, 60), kGrey);
  EXPECT_EQ(form->FSourceImage.uniqueId(), source.uniqueId());
  // The panel waits for the next stroke.
  EXPECT_EQ(Panel(), panel);
  EXPECT_FALSE(panel->Applying());

  // Half opacity mixes half and half; a click without moving paints one tip.
  panel->opacitySlider->setValue(50);
  QTest::mouseClick(Canvas(), Qt::LeftButton, {}, OnCanvas(80, 100));
  WaitApplied();
  EXPECT_EQ(form->FHistory.Count(), count + 2);
  const uint32_t mixed = Pixel(form->FResultImage, 80, 100);
  EXPECT_NEAR(int(mixed & 0xFF), (0x80 + 0xFF) / 2, 2);
  EXPECT_NEAR(int((mixed >> 16) & 0xFF), 0x80 / 2, 2);
  EXPECT_EQ(Pixel(form->FResultImage, 80, 60), 0xFF0000FFu);  // the first stroke stays
  EXPECT_EQ(Pixel(form->FResultImage, 80, 80), kGrey);        // between the two

  // Undo brings the first stroke's picture back (the history stores opaque pictures
  // lossily) and the panel goes on with it.
  Key(Qt::Key_Z, Qt::ControlModifier);
  const uint32_t stroke = Pixel(form->FResultImage, 80, 60),
                 clear = Pixel(form->FResultImage, 80, 100);
  EXPECT_GE(int(stroke & 0xFF), 0xF0);
  EXPECT_LE(int((stroke >> 16) & 0xFF), 0x10);
  EXPECT_NEAR(int(clear & 0xFF), 0x80, 4);
  EXPECT_EQ(Panel(), panel);
  EXPECT_FALSE(panel->Applying());
}

TEST_F(ManualBrushTest, AStrokeOffThePictureClosesThePanelAndSettingsSurviveClosing) {
  // Tall and narrow: the view shows empty canvas beside it.
  Load(testutil::SolidImage(40, 200, kGrey));
  form->FEffectPanel->manualBrushButton->click();
  TFrameManualBrush* panel = Panel();
  ASSERT_TRUE(panel);
  panel->SetValues(33, 20, 70);
  for (int i = 0; i < 8; ++i) form->FView->ZoomOut();
  const QPointF pan = form->FView->PanOffset();
  ASSERT_GT(pan.x(), 80);
  const int count = form->FHistory.Count();
  const int y = Canvas()->height() / 2;
  Stroke(QPoint(int(pan.x()) - 75, y), QPoint(int(pan.x()) - 40, y));
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_EQ(form->FHistory.Count(), count);

  form->FEffectPanel->manualBrushButton->click();
  panel = Panel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->SizeValue(), 33.0f);
  EXPECT_EQ(panel->SoftnessValue(), 20.0f);
  EXPECT_EQ(panel->OpacityValue(), 70.0f);
  panel->MoveTo(QPoint(50, 40));
  const QPoint place = panel->Position();
  // Other panels wait while the brush is open; zoom keys still reach the view.
  form->FEffectPanel->resizeButton->click();
  EXPECT_EQ(Panel(), panel);
  const float zoom = form->FView->ZoomFactor();
  Key(Qt::Key_Plus);
  EXPECT_GT(form->FView->ZoomFactor(), zoom);
  Key(Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  form->FEffectPanel->manualBrushButton->click();
  ASSERT_TRUE(Panel());
  EXPECT_EQ(Panel()->Position(), place);
}

TEST_F(ManualBrushTest, AStrokeHoldsTheDocumentAndClosingThePanelCancelsIt) {
  Load(testutil::SolidImage(120, 90, kGrey));
  const gfx::Image before = form->FResultImage;
  RegisterEffect(kEffect, &HoldingEffect);
  g_holdRelease = false;
  form->FEffectPanel->manualBrushButton->click();
  TFrameManualBrush* panel = Panel();
  ASSERT_TRUE(panel);
  const int count = form->FHistory.Count();
  Stroke(OnCanvas(30, 45), OnCanvas(90, 45));
  ASSERT_TRUE(testutil::WaitFor([] { return g_holding.load(); }, 10000));
  EXPECT_TRUE(panel->Applying());
  // A render waits for the stroke, as for any render.
  form->ApplyEffectClick();
  EXPECT_EQ(form->messages,
            QStringList{QStringLiteral("Please wait for \"Manual brush\" to finish processing.")});
  // Painting is ignored meanwhile.
  QTest::mouseClick(Canvas(), Qt::LeftButton, {}, OnCanvas(60, 20));

  panel->closeButton->click();
  WaitApplied();
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_FALSE(form->IsDocumentBusy());
  EXPECT_EQ(form->FHistory.Count(), count);
  EXPECT_EQ(form->FResultImage.uniqueId(), before.uniqueId());
  EXPECT_FALSE(form->Runner().ManualBrushOpen());
}

}  // namespace
}  // namespace paneltest
