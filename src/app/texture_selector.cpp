/*
 * Shows the "Add texture" panel: a grid of tiled texture thumbnails, strength and scale boxes, a
 * preview that pans and zooms, a custom texture loader, and apply and cancel buttons.
 * TexturePreviewBox holds no state of its own. It reads and writes its owner's zoom, pan offsets
 * and drag fields, and asks the owner for the textured pixels in view. Edits to the boxes restart
 * a single-shot timer, and only its timeout copies them into FPreviewStrength and FPreviewScale.
 * The preview therefore lags the boxes, while Accept reads the boxes directly. TexturedPart keeps
 * the last textured region, reusing it while region, texture, strength and scale are unchanged.
 */
#include "app/texture_selector.h"

#include "app/texts.h"
#include "app/thumbnail_grid.h"
#include "app/widgets.h"
#include "engine/numeric.h"
#include "gfx/codec.h"
#include "tools/texture_overlay.h"

#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace quillora::ui {

namespace {

// A change of strength or scale shows after the typing has paused this long: the
// overlay of the part in view takes a moment on a large picture.
constexpr int kPreviewDelayMs = 500;
// Each wheel event zooms by 10%, within 0.1..5. The scale limits are also the scale box's range.
constexpr float kZoomStep = 1.1f;
constexpr float kZoomMin = 0.1f;
constexpr float kZoomMax = 5.0f;
constexpr float kScaleMin = 0.1f;
constexpr float kScaleMax = 10.0f;

// Prefers the number typed in the box over the box's committed value. The result is not clamped;
// callers clamp it.
float BoxNumber(const QDoubleSpinBox* box) {
  return float(TypedNumber(box).value_or(box->value()));
}

}  // namespace

// ---- TexturePreviewBox ---------------------------------------------------------------

TexturePreviewBox::TexturePreviewBox(TFrameTextureSelector* owner) : QWidget(owner), owner_(owner) {
  setObjectName(QStringLiteral("TexturePreview"));
  setMinimumSize(220, 180);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setCursor(Qt::OpenHandCursor);
}

// Paints a grey rounded background and clips to it, so an empty picture or failed preview leaves
// just the grey.
void TexturePreviewBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(clip, QColor(0xFFD3D3D3));
  p.setClipPath(clip);
  TFrameTextureSelector& o = *owner_;
  const gfx::Image& base = o.FBaseImage;
  if (base.isEmpty()) return;
  const double zoom = o.FPreviewZoom;
  // The first paint after SetBaseImage centres the picture. For example, a 1000 x 800 picture at
  // zoom 0.5 in a 400 x 300 box gets offsets (400 - 500) / 2 = -50 and (300 - 400) / 2 = -50.
  if (o.FFirstDraw) {
    o.FFirstDraw = false;
    o.FPanOffsetX = (width() - base.width() * zoom) / 2.0;
    o.FPanOffsetY = (height() - base.height() * zoom) / 2.0;
  }
  // The image pixels in view, whole pixels only.
  const QRectF view(-o.FPanOffsetX / zoom, -o.FPanOffsetY / zoom, width() / zoom, height() / zoom);
  // Continuing that example, the view covers image pixels 100..900 by 100..700. It is rounded
  // outward to whole pixels and cut to the picture; once the picture is dragged fully away, the
  // region is empty.
  const QRect region = view.toAlignedRect() & QRect(0, 0, base.width(), base.height());
  if (region.isEmpty()) return;
  const gfx::Image part = o.TexturedPart(region);
  if (part.isEmpty()) return;
  // Smoothing is used only when shrinking, so enlarged pixels stay sharp.
  p.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1.0);
  p.translate(o.FPanOffsetX, o.FPanOffsetY);
  p.scale(zoom, zoom);
  p.drawImage(QPointF(region.topLeft()), part.qimage());
}

void TexturePreviewBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  owner_->FIsPanning = true;
  owner_->FLastMousePos = event->position();
  setCursor(Qt::ClosedHandCursor);
}

// Pan offsets are not bounded, so the picture can be dragged out of view.
void TexturePreviewBox::mouseMoveEvent(QMouseEvent* event) {
  if (!owner_->FIsPanning) return;
  const QPointF d = event->position() - owner_->FLastMousePos;
  owner_->FLastMousePos = event->position();
  owner_->FPanOffsetX += d.x();
  owner_->FPanOffsetY += d.y();
  update();
}

void TexturePreviewBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  owner_->FIsPanning = false;
  setCursor(Qt::OpenHandCursor);
}

void TexturePreviewBox::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  // Only the sign of the wheel delta counts: one step per event, whatever its size.
  const float factor = delta > 0 ? kZoomStep : 1.0f / kZoomStep;
  TFrameTextureSelector& o = *owner_;
  const float old = o.FPreviewZoom;
  const float zoom = std::clamp(old * factor, kZoomMin, kZoomMax);
  // About the box's centre.
  const double cx = width() / 2.0, cy = height() / 2.0;
  // Keeps the image point under the centre fixed. For example, with cx = 200, offset -50, and zoom
  // from 0.5 to 0.55: 200 - 250 * 1.1 = -75, and (200 + 50) / 0.5 = (200 + 75) / 0.55 = 500. At a
  // zoom limit the ratio is 1 and the offset stays.
  o.FPanOffsetX = cx - (cx - o.FPanOffsetX) * (double(zoom) / double(old));
  o.FPanOffsetY = cy - (cy - o.FPanOffsetY) * (double(zoom) / double(old));
  o.FPreviewZoom = zoom;
  // With Ctrl the texture grows with the picture.
  if (event->modifiers() & Qt::ControlModifier)
    o.scaleBox->setValue(std::clamp(o.Scale() * factor, kScaleMin, kScaleMax));
  event->accept();
  update();
}

// ---- TFrameTextureSelector -----------------------------------------------------------

TFrameTextureSelector::TFrameTextureSelector(QWidget* parent) : OverlayPanel(parent) {
  setObjectName(QStringLiteral("TextureSelector"));
  FPreviewTimer = new QTimer(this);
  // Single-shot timer: it fires once per pause, and each restart counts the delay from the latest
  // edit.
  FPreviewTimer->setSingleShot(true);
  FPreviewTimer->setInterval(kPreviewDelayMs);
  connect(FPreviewTimer, &QTimer::timeout, this, &TFrameTextureSelector::PreviewTimerTimer);

  auto* title = new QLabel(T("Add texture"), this);
  QFont f = title->font();
  f.setPixelSize(15);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);

  thumbnails = new ThumbnailGrid(ThumbnailTile::Fill::Tiled, this);
  strengthBox = new QDoubleSpinBox(this);
  // Strength runs 0..100 in whole units, starting at 50. Scale runs 0.1..10 in steps of 0.1,
  // starting at 1.
  strengthBox->setRange(0, 100);
  strengthBox->setDecimals(0);
  strengthBox->setValue(50);
  scaleBox = new QDoubleSpinBox(this);
  scaleBox->setRange(kScaleMin, kScaleMax);
  scaleBox->setDecimals(2);
  scaleBox->setSingleStep(0.1);
  scaleBox->setValue(1.0);
  previewBox = new TexturePreviewBox(this);
  applyButton = new QPushButton(T("Apply texture"), this);
  cancelButton = new QPushButton(T("Cancel"), this);
  loadButton = new QPushButton(T("Load custom texture"), this);
  for (QPushButton* b : {applyButton, cancelButton, loadButton}) b->setAutoDefault(false);

  auto* boxes = new QGridLayout;
  boxes->addWidget(new QLabel(T("Strength"), this), 0, 0);
  boxes->addWidget(strengthBox, 0, 1);
  boxes->addWidget(new QLabel(T("Scale"), this), 1, 0);
  boxes->addWidget(scaleBox, 1, 1);

  auto* left = new QVBoxLayout;
  left->addWidget(thumbnails);
  left->addLayout(boxes);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(loadButton);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton);
  buttons->addWidget(applyButton);

  auto* body = new QHBoxLayout;
  body->setSpacing(16);
  body->addLayout(left);
  body->addWidget(previewBox, 1);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 14, 18, 16);
  column->setSpacing(10);
  column->addWidget(title);
  column->addLayout(body);
  column->addLayout(buttons);

  connect(thumbnails, &ThumbnailGrid::selectionChanged, this,
          &TFrameTextureSelector::SelectionChanged);
  for (QDoubleSpinBox* box : {strengthBox, scaleBox}) {
    connect(box, &QDoubleSpinBox::valueChanged, this, [this] { FPreviewTimer->start(); });
    // Typed text restarts the timer as well, so a size still being typed shows in the preview
    // before it is committed.
    connect(box->findChild<QLineEdit*>(), &QLineEdit::textEdited, this,
            [this] { FPreviewTimer->start(); });
  }
  connect(applyButton, &QPushButton::clicked, this, &TFrameTextureSelector::Accept);
  connect(cancelButton, &QPushButton::clicked, this, &TFrameTextureSelector::Cancel);
  connect(loadButton, &QPushButton::clicked, this, &TFrameTextureSelector::LoadCustomTextureClick);
}

// Clearing FPartImage drops the cached part, and FFirstDraw makes the next paint recentre the new
// picture.
void TFrameTextureSelector::SetBaseImage(const gfx::Image& image) {
  FBaseImage = image;
  FFirstDraw = true;
  FPartImage = gfx::Image();
  previewBox->update();
}

void TFrameTextureSelector::LoadTextures(const std::vector<NamedImage>& textures,
                                         const TextureChoice* stored) {
  std::vector<ThumbnailItem> items;
  // Every item loaded here gets tag 0.
  for (const NamedImage& t : textures) items.push_back({t.name, t.image, 0});
  thumbnails->SetItems(items);
  FSelectedThumbnail = -1;
  FSelectedBitmap = gfx::Image();
  int index = -1;
  if (stored) {
    // A stored choice restores strength and scale before its texture is looked up by name.
    strengthBox->setValue(stored->strength);
    scaleBox->setValue(stored->scale);
    index = thumbnails->IndexOf(stored->name);
  }
  // With no stored match, the second thumbnail is chosen when there are at least two, otherwise
  // the first.
  if (index < 0) index = thumbnails->Count() >= 2 ? 1 : 0;
  thumbnails->Select(index);
  // Called directly, it stops any pending timer and takes the box values at once, so the preview
  // does not wait.
  PreviewTimerTimer();
}

void TFrameTextureSelector::SelectionChanged(int index) {
  FSelectedThumbnail = index;
  FSelectedBitmap = index >= 0 ? thumbnails->Item(index).image : gfx::Image();
  previewBox->update();
}

float TFrameTextureSelector::Strength() const { return BoxNumber(strengthBox); }

float TFrameTextureSelector::Scale() const { return BoxNumber(scaleBox); }

void TFrameTextureSelector::PreviewTimerTimer() {
  FPreviewTimer->stop();
  // Clamped, since typed text can lie outside the boxes' ranges.
  FPreviewStrength = std::clamp(Strength(), 0.0f, 100.0f);
  FPreviewScale = std::clamp(Scale(), kScaleMin, kScaleMax);
  previewBox->update();
}

gfx::Image TFrameTextureSelector::TexturedPart(const QRect& region) {
  // A null texture is keyed as 0, so a preview without a texture can still be cached.
  const uint64_t textureId = FSelectedBitmap.isNull() ? 0 : FSelectedBitmap.uniqueId();
  // Any change of region, texture, preview strength or preview scale makes a new part. Panning
  // changes the region, so each drag step that moves by a whole image pixel rebuilds it.
  if (!FPartImage.isNull() && region == FPartRegion && textureId == FPartTextureId &&
      FPreviewStrength == FPartStrength && FPreviewScale == FPartScale)
    return FPartImage;
  FPartRegion = region;
  FPartTextureId = textureId;
  FPartStrength = FPreviewStrength;
  FPartScale = FPreviewScale;
  try {
    const gfx::Image part = FBaseImage.subset(region);
    // Only the pixels in view are textured. The part's top-left in the picture is passed along
    // with them.
    FPartImage = ApplyTextureAt(part, FSelectedBitmap, RoundEven(FPreviewStrength), FPreviewScale,
                                region.topLeft());
  } catch (const std::exception&) {
    // No memory for the preview: the box stays grey; applying reports its own error.
    FPartImage = gfx::Image();
  }
  return FPartImage;
}

void TFrameTextureSelector::Accept() {
  // Applying with no thumbnail selected, or with an empty texture, is treated as cancelling.
  if (FSelectedThumbnail < 0 || FSelectedBitmap.isEmpty()) {
    Cancel();
    return;
  }
  TextureChoice choice;
  choice.name = thumbnails->Item(FSelectedThumbnail).name;
  // number counts thumbnails from 1, while the grid index counts from 0.
  choice.number = FSelectedThumbnail + 1;
  // isCustom is set only for an item whose tag is 999.
  choice.isCustom = thumbnails->Item(FSelectedThumbnail).tag == 999;
  choice.strength = std::clamp(Strength(), 0.0f, 100.0f);
  choice.scale = std::clamp(Scale(), kScaleMin, kScaleMax);
  choice.bitmap = FSelectedBitmap;
  if (FOnTextureSelected) FOnTextureSelected(choice);
}

void TFrameTextureSelector::Cancel() {
  // Stops a pending preview, so it does not repaint after cancelling.
  FPreviewTimer->stop();
  if (FOnCancel) FOnCancel();
}

void TFrameTextureSelector::LoadCustomTextureClick() {
  const QString path = FAskTextureFile ? FAskTextureFile() : QString();
  // An unset FAskTextureFile, or an empty path, leaves everything as it was.
  if (path.isEmpty()) return;
  try {
    FCustomTextureBitmap = gfx::DecodeImageFile(path);
  } catch (const std::exception& e) {
    if (FShowMessage) FShowMessage(T("Error: ") + What(e));
    return;
  }
  // The thumbnail's name is the file name up to its last suffix; for example, "wood.grain.png"
  // gives "wood.grain".
  const QString name = QFileInfo(path).completeBaseName();
  TForm3& holder = TForm3::Instance();
  holder.AppendToImageList(QStringLiteral("TextureList"), name, FCustomTextureBitmap);
  const float strength = Strength(), scale = Scale();
  // The grid is rebuilt from the shared texture list with no stored choice, so the boxes keep
  // their values.
  LoadTextures(holder.ImageList(QStringLiteral("TextureList")), nullptr);
  strengthBox->setValue(strength);
  scaleBox->setValue(scale);
  // Selects the grid's last thumbnail.
  thumbnails->Select(thumbnails->Count() - 1);
}

}  // namespace quillora::ui
