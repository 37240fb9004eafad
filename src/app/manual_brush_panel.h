// The manual brush TFrameManualBrush: while it is open the user paints on the main
// view with a soft round tip, and each finished stroke is handed to the main window,
// which runs the selected effect under it. The panel itself is the small draggable box
// of controls (size, softness, opacity, "Close"); the stroke is painted on the view's
// canvas, tinted, with the tip's outline under the pointer.
//
// Ctrl + drag pans the view and the wheel zooms it (the events pass through to the
// view); the right button compares with the source as it always does.
#pragma once

#include "app/overlay_host.h"
#include "app/workspace_view.h"
#include "gfx/image.h"
#include "tools/manual_brush.h"

#include <QPointF>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace quillora::ui {

class WorkspaceView;

class TFrameManualBrush : public FloatingPanel {
  Q_OBJECT
 public:
  // Paints on `view`, which must outlive the panel.
  explicit TFrameManualBrush(WorkspaceView* view, QWidget* parent = nullptr);
  ~TFrameManualBrush() override;

  // Takes the picture's size and the view's geometry, makes the layers of the picture's
  // size (throws gfx::Error when they do not fit in memory), clears the masks and the
  // last stamp, and builds the tip from the sliders. `AControlsPos` is where the
  // controls stand in the workspace.
  void Initialize(const gfx::Image& ADisplayImage, float AZoom, QPointF APan,
                  const QRect& APaintBoxRect, QPoint AControlsPos);
  // Ready for the next stroke: not applying, nothing painted.
  void ResetMask();
  // The finished stroke handed to the effect step, and its bounds (empty: none).
  gfx::Image GetMaskImage() const { return FFrozenMask; }
  QRect GetMaskBounds() const;
  // Where the frozen mask's painted pixels lie (a box holding them, possibly larger).
  QRect GetMaskBox() const { return FStroke ? FStroke->MaskBox() : QRect(); }
  // Follows the view's zoom and pan.
  void UpdatePan(float AZoom, QPointF APan, const QRect& APaintBoxRect);

  // A stroke is being applied: painting is ignored and Escape only cancels.
  bool Applying() const { return FApplying; }
  // The three sliders, in slider units (0..500, 0..100, 0..100).
  void SetValues(float size, float softness, float opacity);
  float SizeValue() const;
  float SoftnessValue() const;
  float OpacityValue() const;

  // The finished stroke (FApplying is set): the main window applies it.
  std::function<void(TFrameManualBrush*)> FOnStrokeFinished;
  // "Close", Escape while not applying.
  std::function<void()> FOnClose;

  void Accept() override {}  // Enter has nothing to confirm: every stroke applies itself
  void Cancel() override;
  void EscapePressed() override;
  QPoint FloatingPosition() const override { return FControlsPos; }

  QSlider* sizeSlider;
  QSlider* softnessSlider;
  QSlider* opacitySlider;
  QPushButton* closeButton;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent*) override;
  qreal DragOpacity() const override { return 0.8; }

 private:
  BrushView View() const;
  void BuildStamp();
  void CommitLiveStroke();
  void PaintOverlay(QPainter& p);
  void CursorTimerTimer();
  // Repaints the canvas where the outline at `mouse` and the stroke's box are.
  void RepaintAround(QPointF mouse);

  // The view goes first when the whole window is torn down.
  QPointer<WorkspaceView> FView;
  std::unique_ptr<BrushStroke> FStroke;
  gfx::Image FFrozenMask;
  QRect FFrozenBounds;  // picture pixels the frozen mask can cover
  QRect FPaintBoxRect;
  QPoint FControlsPos{20, 20};
  int FImgW = 0;
  int FImgH = 0;
  float FZoomFactor = 1.0f;
  QPointF FPanOffset;
  bool FIsDrawing = false;
  bool FApplying = false;
  bool FCtrlHeld = false;
  bool FMouseInCanvas = false;
  QPointF FMouse;
  QRect FLastCursorRect;
  QTimer* CursorTimer;
  QLabel* sizeValue_;
  QLabel* softnessValue_;
  QLabel* opacityValue_;
};

}  // namespace quillora::ui
