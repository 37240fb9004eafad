// The text tool driven through the window: the text window, typing, the live text's
// place, moving and scaling it with the mouse, and writing it with one history entry.
#include "app/effect_panel.h"
#include "app/text_window.h"
#include "app/widgets.h"
#include "app/workspace_view.h"
#include "panel_fixture.h"

#include <QLineEdit>
#include <QPushButton>

namespace paneltest {
namespace {

using ui::TextToolWindow;

constexpr uint32_t kDark = 0xFF202830;

class TextToolTest : public PanelTest {
 protected:
  TextToolWindow* Window() const { return form->OpenPanel<TextToolWindow>(); }
  QWidget* Canvas() const { return form->FView->Canvas(); }
  // Opens the window on a dark picture and types `text`.
  TextToolWindow* Start(const QString& text) {
    Load(testutil::SolidImage(300, 160, kDark));
    form->FEffectPanel->textButton->click();
    TextToolWindow* w = Window();
    if (!w) return nullptr;
    w->ShadowCheckBox->setChecked(false);
    QTest::keyClicks(w->TextToolEdit, text);
    return w;
  }
  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(Canvas(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(Canvas(), from + (to - from) * i / 4);
    QTest::mouseRelease(Canvas(), Qt::LeftButton, {}, to);
  }
};

TEST_F(TextToolTest, TypedTextStartsInTheMiddleAndEnterWritesItOnce) {
  Load(testutil::SolidImage(300, 160, kDark));
  form->FEffectPanel->textButton->click();
  TextToolWindow* w = Window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->TextToolEdit->hasFocus());
  w->ShadowCheckBox->setChecked(false);
  const int count = form->FHistory.Count();
  // Enter without text does nothing: the window stays for typing.
  Key(Qt::Key_Return);
  EXPECT_EQ(Window(), w);
  EXPECT_FALSE(form->TextToolActive());

  // Pasted at once: the tool starts with the whole text (typed, it starts at the first
  // letter and the line grows to the right).
  w->TextToolEdit->setText(QStringLiteral("Hello"));
  ASSERT_TRUE(form->TextToolActive());
  // The box is centred on the middle of the picture (all of it is in sight).
  const QRectF box = form->TextBoxOnScreen();
  const float z = form->FView->ZoomFactor();
  const QPointF pan = form->FView->PanOffset();
  const QPointF middle(pan.x() + 150 * z, pan.y() + 80 * z);
  EXPECT_NEAR(box.center().x(), middle.x(), 2.0);
  EXPECT_NEAR(box.center().y(), middle.y(), 0.25 * box.height());

  Key(Qt::Key_Return);
  EXPECT_FALSE(form->TextToolActive());
  EXPECT_EQ(Window(), nullptr);
  EXPECT_EQ(form->FHistory.Count(), count + 1);
  // White ink inside the box, nothing outside it.
  const gfx::Image& r = form->FResultImage;
  const QRect inPicture = QRectF((box.left() - pan.x()) / z, (box.top() - pan.y()) / z,
                                 box.width() / z, box.height() / z)
                              .toAlignedRect()
                              .adjusted(-1, -1, 1, 1);
  int white = 0, outside = 0;
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x) {
      const uint32_t p = r.row(y)[x];
      if (p == kDark) continue;
      if (!inPicture.contains(x, y)) ++outside;
      if ((p & 0xFF) > 0xF0) ++white;
    }
  EXPECT_GT(white, 20);
  EXPECT_EQ(outside, 0);
}

TEST_F(TextToolTest, DraggingMovesTheTextAndACornerScalesItAboutTheOppositeCorner) {
  TextToolWindow* w = Start(QStringLiteral("Quill"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(form->TextToolActive());
  const float z = form->FView->ZoomFactor();
  const QPointF pos = form->TextPosition();
  const QRectF box = form->TextBoxOnScreen();
  Drag(box.center().toPoint(), box.center().toPoint() + QPoint(30, 12));
  EXPECT_NEAR(form->TextPosition().x(), pos.x() + 30 / z, 0.01);
  EXPECT_NEAR(form->TextPosition().y(), pos.y() + 12 / z, 0.01);

  // The top-left handle pulled up and left: larger, the bottom-right corner stays.
  const QRectF moved = form->TextBoxOnScreen();
  Drag(moved.topLeft().toPoint(), moved.topLeft().toPoint() - QPoint(40, 40));
  EXPECT_NEAR(form->TextFontSize(), 24 + 40 * 0.3 / z, 0.01);
  EXPECT_NEAR(form->TextBoxOnScreen().right(), moved.right(), 0.6);
  EXPECT_NEAR(form->TextBoxOnScreen().bottom(), moved.bottom(), 0.6);

  // Dragging never goes past 500 or below 8.
  const QRectF grown = form->TextBoxOnScreen();
  Drag(grown.bottomRight().toPoint(), grown.bottomRight().toPoint() + QPoint(9000, 9000));
  EXPECT_EQ(form->TextFontSize(), 500.0f);
  const QRectF huge = form->TextBoxOnScreen();
  Drag(huge.bottomRight().toPoint(), huge.bottomRight().toPoint() - QPoint(20000, 20000));
  EXPECT_EQ(form->TextFontSize(), 8.0f);
}

TEST_F(TextToolTest, EscapeAndAddTextAgainLeaveWithoutWritingAndTheWindowKeepsItsText) {
  TextToolWindow* w = Start(QStringLiteral("Draft"));
  ASSERT_TRUE(w);
  const gfx::Image before = form->FResultImage;
  const int count = form->FHistory.Count();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(form->TextToolActive());
  EXPECT_EQ(Window(), nullptr);
  // Opened again: the same text is live at once; "Add text" now cancels.
  form->FEffectPanel->textButton->click();
  ASSERT_EQ(Window(), w);
  EXPECT_EQ(w->TextToolEdit->text(), QStringLiteral("Draft"));
  EXPECT_TRUE(form->TextToolActive());
  form->FEffectPanel->textButton->click();
  EXPECT_EQ(Window(), nullptr);
  EXPECT_EQ(form->FHistory.Count(), count);
  EXPECT_EQ(form->FResultImage.uniqueId(), before.uniqueId());
}

}  // namespace
}  // namespace paneltest
