// The combine panel TFrame4: a second picture laid over the current result with an
// amount and a blend mode, shown live in a preview that pans and zooms. Only "Apply"
// changes the document, through FOnApply.
#pragma once

#include "app/overlay_host.h"
#include "gfx/image.h"
#include "gfx/surface.h"

#include <QPointF>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTimer;

namespace quillora::ui {

class TFrame4;

// The preview box: the blend at the panel's pan and zoom on a dark rounded ground; the
// plain base while the right button is held. Left drag pans, the wheel zooms about the
// pointer.
class CombinePreviewBox : public QWidget {
  Q_OBJECT
 public:
  explicit CombinePreviewBox(TFrame4* owner);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  TFrame4* owner_;
};

class TFrame4 : public OverlayPanel {
  Q_OBJECT
 public:
  explicit TFrame4(QWidget* parent = nullptr);

  // Stores both pictures, puts the amount back to 50 % and the mode to Normal, and
  // centres the base in the preview box at zoom 1.
  void SetImages(const gfx::Image& ABaseImage, const gfx::Image& ABlendImage);

  const gfx::Image& BaseImage() const { return FBaseImage; }
  // A new base under the same blend image, amount, mode, pan and zoom.
  void SetBaseImage(const gfx::Image& image);

  // The blend as it stands (computed when the cached one was dropped); empty when it
  // cannot be made.
  gfx::Image PreviewImage();

  // "Apply": the preview, handed to the main window. "Cancel": the panel closes.
  std::function<void(const gfx::Image& preview)> FOnApply;
  std::function<void()> FOnCancel;

  void Accept() override;
  void Cancel() override;

  float BlendAmount() const { return FBlendAmount; }
  gfx::BlendMode BlendMode() const { return FBlendMode; }
  float ZoomFactor() const { return FZoomFactor; }
  QPointF PanOffset() const { return FPanOffset; }
  bool ShowingSource() const { return FShowingSource; }

  CombinePreviewBox* previewBox;
  QSlider* amountSlider;
  QLabel* amountLabel;
  QListWidget* modeList;
  QPushButton* applyButton;
  QPushButton* cancelButton;

 private:
  friend class CombinePreviewBox;
  void TakeAmount();
  void DropPreview();
  // The base centred in the box at the current zoom.
  void CentreBase();

  gfx::Image FBaseImage;
  gfx::Image FBlendImage;
  gfx::Image FPreviewImage;
  float FBlendAmount = 0.5f;
  gfx::BlendMode FBlendMode = gfx::BlendMode::SrcOver;
  float FZoomFactor = 1.0f;
  QPointF FPanOffset;
  bool FIsPanning = false;
  QPointF FLastMousePos;
  bool FShowingSource = false;
  // Until the user pans or zooms, the base stays centred as the box changes size.
  bool FViewTouched = false;
  QTimer* FAmountTimer;
};

}  // namespace quillora::ui
