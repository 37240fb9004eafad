// The text tool of the main window: the text window, the live text on the view with
// its dashed box and corner handles, moving and scaling it with the mouse, and writing
// it onto the result.
#include "app/main_window.h"

#include "app/main_menu.h"
#include "app/overlay_host.h"
#include "app/text_window.h"
#include "app/texts.h"
#include "app/workspace_area.h"
#include "app/workspace_view.h"
#include "tools/text_draw.h"

#include <QLineEdit>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quillora::ui {

namespace {
// ARGB white at alpha 0x40, so the picture shows through the box.
constexpr QRgb kBoxFill = 0x40FFFFFF;
constexpr QRgb kBoxStroke = 0xFF4A90E2;
constexpr double kBoxPad = 5.0;  // screen pixels around the text
constexpr double kHandleRadius = 4.0;
// A press within 12 screen pixels of a corner takes its handle, a wider reach than the drawn
// radius of 4.
constexpr double kHandleGrab = 12.0;  // how near a corner a press takes the handle
constexpr float kMinDragSize = 8.0f;
constexpr float kMaxDragSize = 500.0f;
// Dragging a corner 100 screen pixels outward at zoom 1 grows the size by 30 points; at zoom 0.5,
// by 60.
constexpr float kDragSizeRate = 0.3f;
// The window opens this far from the workspace's right edge and top.
constexpr int kWindowMargin = 16;
}  // namespace

// Made once: the window's callbacks keep the tool's fields and live line in step with it, and the
// view offers its mouse events to TextToolMouse first.
void TForm1::ConnectTextWindow() {
  FTextWindow = new TextToolWindow;
  FTextWindow->hide();
  FTextWindow->setParent(FOverlay);
  // The first edit only activates the tool, which reads the text itself; blank text keeps it
  // inactive until a later edit.
  FTextWindow->FOnTextChanged = [this] {
    if (!FTextToolActive) {
      ActivateTextTool();  // typing starts the tool
      return;
    }
    FTextString = FTextWindow->Text();
    RebuildTextLine();
  };
  FTextWindow->FOnStyleChanged = [this] {
    FTextFontName = FTextWindow->Family();
    FTextFontSize = FTextWindow->FontSize();
    FTextFontWeight = FTextWindow->Bold() ? 700 : 400;
    FTextFontItalic = FTextWindow->Italic();
    FTextColor = FTextWindow->TextColor().rgba();
    RebuildTextLine();
  };
  // CommitText clears FTextToolActive only on a successful write, so the window closes then and
  // stays when busy or failing.
  FTextWindow->FOnApply = [this] {
    CommitText();
    if (!FTextToolActive) CancelText();  // committed: the window goes too
  };
  FTextWindow->FOnCancel = [this] { CancelText(); };
  FTextWindow->FOnEnter = [this] {
    // Without text there is nothing to write, and the window stays for typing.
    if (!FTextToolActive) return;
    CommitText();
    if (!FTextToolActive) CancelText();
  };
  FView->SetMouseInterceptor([this](QMouseEvent* e) { return TextToolMouse(e); });
}

// Pressed again while the text window is open, the button cancels the text and closes the window.
void TForm1::AddTextClick() {
  if (IsEffectRunning() || FResultImage.isEmpty()) return;
  if (!FTextWindow) ConnectTextWindow();
  if (FOverlay->Panel() == FTextWindow) {
    CancelText();
    return;
  }
  if (IsOverlayOpen()) return;  // another panel holds the workspace
  if (FView->IsCropping()) FView->CancelCrop();
  FMainMenu->hide();
  FTextWindow->PopulateFontListBox();
  if (FTextWindow->Family().trimmed().isEmpty() || FTextFontName.isEmpty())
    FTextWindow->SelectFamily(FTextWindow->Family());
  // A negative x means no position yet: with a 1200-pixel-wide workspace and a 300-pixel-wide hint
  // the window opens at (884, 16).
  if (FTextWindow->FloatingPosition().x() < 0) {
    const QSize hint = FTextWindow->sizeHint();
    FTextWindow->SetFloatingPosition(
        QPoint(FWorkspace->width() - hint.width() - kWindowMargin, kWindowMargin));
  }
  if (!FOverlay->Open(FTextWindow)) return;
  FTextWindow->StartPulse();
  FTextWindow->TextToolEdit->setFocus();
  // Text left from before shows on the view at once.
  if (!FTextWindow->Text().trimmed().isEmpty()) ActivateTextTool();
}

// Copies the window's style and text; whitespace-only text leaves the tool inactive and unplaced.
void TForm1::ActivateTextTool() {
  if (!FTextWindow) return;
  FTextFontName = FTextWindow->Family();
  FTextFontSize = FTextWindow->FontSize();
  FTextFontWeight = FTextWindow->Bold() ? 700 : 400;
  FTextFontItalic = FTextWindow->Italic();
  FTextColor = FTextWindow->TextColor().rgba();
  FTextString = FTextWindow->Text();
  if (FTextString.trimmed().isEmpty()) return;
  FTextToolActive = true;
  RebuildTextLine();
  const float zoom = FView->ZoomFactor();
  // A zoom of 0 or below would divide by zero, so the text falls back to (100, 100).
  if (FResultImage.isEmpty() || zoom <= 0) {
    FTextPos = QPointF(100, 100);
  } else {
    // In the middle of the part of the picture in sight.
    const QRect visible = FView->VisibleRect();
    const QPointF pan = FView->PanOffset();
    const QPointF centre = visible.isEmpty() ? QPointF(FView->ViewportSize().width() * 0.5,
                                                       FView->ViewportSize().height() * 0.5)
                                             : QRectF(visible).center();
    // Centres the box, which spans ascent to descent about FTextPos.y: zoom 2, pan (0, 0), centre
    // (400, 300) and advance 80 give x = 200 - 40 = 160.
    FTextPos =
        QPointF((centre.x() - pan.x()) / zoom - FTextLine->advance() * 0.5,
                (centre.y() - pan.y()) / zoom - (FTextLine->ascent() + FTextLine->descent()) * 0.5);
  }
  FView->SetOverlayPainter([this](QPainter& p) { PaintTextTool(p); });
}

void TForm1::RebuildTextLine() {
  if (!FTextToolActive) return;
  TextStyle style;
  style.family = FTextFontName;
  style.size = FTextFontSize;
  style.style.weight = FTextFontWeight;
  style.style.slanted = FTextFontItalic;
  style.argb = FTextColor;
  if (FTextWindow && FTextWindow->Shadow()) style.shadow = ToolTextShadow();
  // CommitText writes with this line's style, so the written text matches what was shown.
  FTextLine = std::make_shared<const TextLine>(FTextString, style);
  FView->Redraw();
}

// Image to screen is image * zoom + pan, with a 5-pixel pad at any zoom: FTextPos (100, 50), zoom
// 2, pan (10, 20) and advance 60 give left 205 and right 335.
QRectF TForm1::TextBoxOnScreen() const {
  if (!FTextLine) return {};
  const float zoom = FView->ZoomFactor();
  const QPointF pan = FView->PanOffset();
  const double x = FTextPos.x() * zoom + pan.x();
  const double y = FTextPos.y() * zoom + pan.y();
  return QRectF(QPointF(x - kBoxPad, y + FTextLine->ascent() * zoom - kBoxPad),
                QPointF(x + FTextLine->advance() * zoom + kBoxPad,
                        y + FTextLine->descent() * zoom + kBoxPad));
}

// The box comes first so its fill lies under the text, and the handles last so the text never
// covers them.
void TForm1::PaintTextTool(QPainter& p) {
  if (!FTextToolActive || !FTextLine || FTextString.isEmpty()) return;
  const float zoom = FView->ZoomFactor();
  const QPointF pan = FView->PanOffset();
  const QRectF box = TextBoxOnScreen();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor::fromRgba(kBoxStroke), 2);
  pen.setDashPattern({4.0, 2.0});  // in pen widths: 8 on, 4 off
  p.setPen(pen);
  p.setBrush(QColor::fromRgba(kBoxFill));
  p.drawRect(box);
  p.restore();

  p.save();
  p.translate(pan);
  p.scale(zoom, zoom);
  FTextLine->Draw(p, FTextPos);
  p.restore();

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(kBoxStroke));
  for (const QPointF& c : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
    p.drawEllipse(c, kHandleRadius, kHandleRadius);
  p.restore();
}

// Returning true keeps the event from the view; nothing is taken unless the text window is the
// overlay panel.
bool TForm1::TextToolMouse(QMouseEvent* e) {
  const bool windowOpen = FTextWindow && FOverlay->Panel() == FTextWindow;
  if (!windowOpen) return false;
  const float zoom = FView->ZoomFactor();
  const QPointF pan = FView->PanOffset();
  const QPointF mouse = e->position();
  const QPointF image((mouse.x() - pan.x()) / zoom, (mouse.y() - pan.y()) / zoom);
  switch (e->type()) {
    case QEvent::MouseButtonDblClick:
      // The viewer does not open over the text being placed.
      return e->button() == Qt::LeftButton;
    case QEvent::MouseButtonPress: {
      if (e->button() != Qt::LeftButton || !FTextToolActive || !FTextLine) return false;
      const QRectF box = TextBoxOnScreen();
      const QPointF corners[4] = {box.topLeft(), box.topRight(), box.bottomLeft(),
                                  box.bottomRight()};
      // Corners run top-left, top-right, bottom-left, bottom-right, so corners[3 - i] is the
      // opposite one, kept in image pixels as the anchor.
      for (int i = 0; i < 4; ++i) {
        if (QLineF(mouse, corners[i]).length() > kHandleGrab) continue;
        FTextResizing = true;
        FTextResizeHandle = i + 1;
        FTextStartSize = FTextFontSize;
        FTextStartMousePos = mouse;
        const QPointF opposite = corners[3 - i];
        FTextResizeAnchor =
            QPointF((opposite.x() - pan.x()) / zoom, (opposite.y() - pan.y()) / zoom);
        return true;
      }
      if (!box.contains(mouse)) return false;  // the view pans as usual
      FTextDragging = true;
      // The offset keeps the pressed point of the text under the cursor as it moves.
      FTextDragOffset = image - FTextPos;
      FView->Canvas()->setCursor(Qt::SizeAllCursor);
      return true;
    }
    case QEvent::MouseMove: {
      if (FTextDragging) {
        FTextPos = image - FTextDragOffset;
        FView->Redraw();
        return true;
      }
      if (!FTextResizing) return false;
      const double dx = mouse.x() - FTextStartMousePos.x();
      const double dy = mouse.y() - FTextStartMousePos.y();
      double e1 = 0;
      // The drag along the handle's outward diagonal: bottom-right moved (10, 10) or top-left
      // moved (-10, -10) both give 10, so pulling outward grows the text.
      switch (FTextResizeHandle) {
        case 1:
          e1 = -(dx + dy) / 2;
          break;
        case 2:
          e1 = (dx - dy) / 2;
          break;
        case 3:
          e1 = (dy - dx) / 2;
          break;
        default:
          e1 = (dx + dy) / 2;
          break;
      }
      FTextFontSize =
          std::clamp(float(FTextStartSize + e1 * kDragSizeRate / zoom), kMinDragSize, kMaxDragSize);
      RebuildTextLine();
      // The opposite corner stays where it was.
      const double pad = kBoxPad / zoom;
      // Left corners (1, 3) keep the right edge and top corners (1, 2) keep the bottom edge,
      // undoing TextBoxOnScreen's offsets in image pixels.
      const bool anchorRight = FTextResizeHandle == 1 || FTextResizeHandle == 3;
      const bool anchorBottom = FTextResizeHandle == 1 || FTextResizeHandle == 2;
      const double x = anchorRight ? FTextResizeAnchor.x() - FTextLine->advance() - pad
                                   : FTextResizeAnchor.x() + pad;
      const double y = anchorBottom ? FTextResizeAnchor.y() - FTextLine->descent() - pad
                                    : FTextResizeAnchor.y() - FTextLine->ascent() + pad;
      FTextPos = QPointF(x, y);
      FTextWindow->ShowFontSize(FTextFontSize);
      FView->Redraw();
      return true;
    }
    // A release with no drag or resize going on is left to the view.
    case QEvent::MouseButtonRelease:
      if (!FTextDragging && !FTextResizing) return false;
      FTextDragging = false;
      FTextResizing = false;
      FView->Canvas()->unsetCursor();
      return true;
    default:
      return false;
  }
}

// On success the tool ends but the window stays for its callers to close; while busy or if drawing
// throws, nothing changes.
void TForm1::CommitText() {
  if (!FTextToolActive || FResultImage.isEmpty()) return;
  if (RefuseWhileBusy()) return;  // the text stays in place for when it is done
  if (!FTextLine) RebuildTextLine();
  try {
    // In the style of the live line: what is written is what was shown.
    FResultImage = DrawTextLine(FResultImage, FTextString, FTextPos, FTextLine->style());
  } catch (const std::exception& e) {
    ReportActionError(e);
    return;
  }
  SaveHistory();
  FTextToolActive = false;
  FTextLine.reset();
  FView->SetOverlayPainter({});
  RedrawMainView();
}

// FTextString and the window's text are kept, so reopening can show them again.
void TForm1::CancelText() {
  FTextToolActive = false;
  FTextDragging = false;
  FTextResizing = false;
  FTextLine.reset();
  FView->SetOverlayPainter({});
  if (FTextWindow && FOverlay->Panel() == FTextWindow) FOverlay->Close();
  FView->Redraw();
}

}  // namespace quillora::ui
