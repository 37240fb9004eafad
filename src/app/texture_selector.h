// The texture selector TFrameTextureSelector: the built-in and custom textures as
// thumbnails, strength and scale, and a preview of the current result with the chosen
// texture laid over the part in view. "Apply texture" hands the choice to the main
// window, which stores it for "Add texture" and applies it once to the result.
#pragma once

#include "app/overlay_host.h"
#include "brushes/image_repository.h"
#include "gfx/image.h"

#include <QPointF>
#include <QRect>
#include <functional>
#include <vector>

class QDoubleSpinBox;
class QPushButton;
class QTimer;

namespace quillora::ui {

class ThumbnailGrid;
class TFrameTextureSelector;

// The texture choice as the main window stores it.
struct TextureChoice {
  QString name;
  int number = 0;  // 1-based position of the thumbnail
  bool isCustom = false;
  float strength = 50.0f;
  float scale = 1.0f;
  gfx::Image bitmap;
};

class TexturePreviewBox : public QWidget {
  Q_OBJECT
 public:
  explicit TexturePreviewBox(TFrameTextureSelector* owner);
  QSize sizeHint() const override { return {440, 380}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  TFrameTextureSelector* owner_;
};

class TFrameTextureSelector : public OverlayPanel {
  Q_OBJECT
 public:
  explicit TFrameTextureSelector(QWidget* parent = nullptr);

  // The picture the preview shows (the current result).
  void SetBaseImage(const gfx::Image& image);
  // Thumbnails of `textures`; with `stored` (settings applied before) its strength,
  // scale and texture, else the second texture (the first when there is one).
  void LoadTextures(const std::vector<NamedImage>& textures, const TextureChoice* stored);

  // "Apply texture": the choice, when a texture is selected.
  std::function<void(const TextureChoice&)> FOnTextureSelected;
  std::function<void()> FOnCancel;
  // "Load custom texture" asks for a file here (empty: cancelled) and reports a failure
  // here.
  std::function<QString()> FAskTextureFile;
  std::function<void(const QString&)> FShowMessage;

  void Accept() override;
  void Cancel() override;
  void LoadCustomTextureClick();

  // The box values: the text when it converts, else the box's value.
  float Strength() const;
  float Scale() const;
  float PreviewZoom() const { return FPreviewZoom; }

  ThumbnailGrid* thumbnails;
  QDoubleSpinBox* strengthBox;
  QDoubleSpinBox* scaleBox;
  TexturePreviewBox* previewBox;
  QPushButton* applyButton;
  QPushButton* cancelButton;
  QPushButton* loadButton;

 private:
  friend class TexturePreviewBox;
  void SelectionChanged(int index);
  void PreviewTimerTimer();
  // The textured visible part, made again when what it depends on changed.
  gfx::Image TexturedPart(const QRect& region);

  gfx::Image FBaseImage;
  int FSelectedThumbnail = -1;
  gfx::Image FSelectedBitmap;
  gfx::Image FCustomTextureBitmap;
  QTimer* FPreviewTimer;
  double FPanOffsetX = 0;
  double FPanOffsetY = 0;
  bool FIsPanning = false;
  QPointF FLastMousePos;
  float FPreviewZoom = 1.0f;
  bool FFirstDraw = true;
  // What the preview shows: the box values as of the timer's last expiry.
  float FPreviewStrength = 50.0f;
  float FPreviewScale = 1.0f;
  // The last textured part and what it was made from.
  gfx::Image FPartImage;
  QRect FPartRegion;
  uint64_t FPartTextureId = 0;
  float FPartStrength = -1;
  float FPartScale = -1;
};

}  // namespace quillora::ui
