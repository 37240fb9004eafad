// The frame selector TFrame3: the built-in and custom frames as thumbnails, the margin
// (the mat between picture and frame) and its colour, a sketch of the result, and the
// two ways to frame: the chosen picture frame, or a border of brush strokes.
#pragma once

#include "app/overlay_host.h"
#include "brushes/image_repository.h"
#include "gfx/image.h"

#include <QColor>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <vector>

class QDoubleSpinBox;
class QPushButton;
class QTimer;

namespace quillora::ui {

class ThumbnailGrid;
class TFrame3;

// The frame settings as the main window stores them.
struct FrameChoice {
  QString name;
  int number = 0;  // 1-based position of the thumbnail
  bool isCustom = false;
  float margin = 150.0f;
  QColor color = Qt::white;
};

// The sketch: the frame's window filled with the mat colour, a grey stand-in for the
// photo inset by the margin, and the frame picture stretched over the whole box.
class FramePreviewBox : public QWidget {
  Q_OBJECT
 public:
  explicit FramePreviewBox(TFrame3* owner);
  QSize sizeHint() const override { return {360, 360}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TFrame3* owner_;
};

class TFrame3 : public OverlayPanel {
  Q_OBJECT
 public:
  explicit TFrame3(QWidget* parent = nullptr);

  // Thumbnails of `frames`; with `stored` its margin, colour and frame, else the first.
  void LoadFrames(const std::vector<NamedImage>& frames, const FrameChoice* stored);

  // Every apply stores the settings here first.
  std::function<void(const FrameChoice&)> FOnStoreSettings;
  // "Apply frame" with a frame selected: the picture, the rounded margin, the colour.
  std::function<void(const gfx::Image& frame, int margin, uint32_t argb)> FOnFrameSelected;
  // "Apply brushstrokes frame": the colour and the rounded margin as the border width.
  std::function<void(uint32_t argb, int width)> FOnBrushstrokesFrame;
  std::function<void()> FOnCancel;
  std::function<QString()> FAskFrameFile;
  std::function<void(const QString&)> FShowMessage;

  void Accept() override;  // "Apply frame"
  void Cancel() override;
  void ApplyBrushstrokesFrameClick();
  void LoadCustomFrameClick();
  void SetMarginColor(const QColor& color);

  float Margin() const;
  QColor MarginColor() const { return FMarginColor; }
  // The selected frame's window as fractions of its size (0, 0, 1, 1 without one).
  QRectF ApertureRect() const { return FApertureRect; }

  ThumbnailGrid* thumbnails;
  QDoubleSpinBox* marginBox;
  QPushButton* colorButton;
  FramePreviewBox* previewBox;
  QPushButton* applyButton;
  QPushButton* brushstrokesButton;
  QPushButton* cancelButton;
  QPushButton* loadButton;

 private:
  friend class FramePreviewBox;
  void SelectionChanged(int index);
  FrameChoice CurrentChoice() const;
  void ShowColor();

  int FSelectedThumbnail = -1;
  gfx::Image FSelectedBitmap;
  gfx::Image FCustomFrameBitmap;
  QRectF FApertureRect{0, 0, 1, 1};
  QTimer* FPreviewTimer;
  QColor FMarginColor = Qt::white;
  // The margin the sketch shows: the box's value as of the timer's last expiry.
  float FPreviewMargin = 150.0f;
};

}  // namespace quillora::ui
