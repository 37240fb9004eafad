/*
 * Implements the combine panel and its preview box. The box keeps no view state of its own: pan,
 * zoom, the panning flag and the right-button toggle all live in its TFrame4 owner, which the box
 * reads when painting and writes from mouse and wheel events. TFrame4 caches one blended preview.
 * A change of mode or base drops that cache at once, and a change of amount drops it after a
 * one-second pause. The next paint or Apply then rebuilds it through BlendImages. The box shows
 * nothing until SetImages or SetBaseImage supplies a base.
 */
#include "app/combine_panel.h"

#include "app/texts.h"
#include "tools/blend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace quillora::ui {

namespace {

// The slider's value becomes the amount only after the hand has rested this long: a
// blend of a large photo takes a moment, and a drag would queue one per step.
constexpr int kAmountDelayMs = 1000;
// Each wheel notch multiplies or divides the zoom by 1.1, kept between 0.1 and 10.
constexpr float kZoomStep = 1.1f;
constexpr float kZoomMin = 0.1f;
constexpr float kZoomMax = 10.0f;
// Only the preferred size; the box can shrink to 240x180 and grows with the panel.
constexpr int kBoxWidth = 640;
constexpr int kBoxHeight = 420;

}  // namespace

// ---- CombinePreviewBox ---------------------------------------------------------------

CombinePreviewBox::CombinePreviewBox(TFrame4* owner) : QWidget(owner), owner_(owner) {
  setObjectName(QStringLiteral("CombinePreview"));
  setMinimumSize(240, 180);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setCursor(Qt::OpenHandCursor);
}

QSize CombinePreviewBox::sizeHint() const { return {kBoxWidth, kBoxHeight}; }

void CombinePreviewBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Until the user pans or zooms, the base is centred again at every resize.
  if (!owner_->FViewTouched) owner_->CentreBase();
}

void CombinePreviewBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(clip, QColor(0xFF2A2A2A));
  p.setClipPath(clip);
  // While the right button is held the plain base is shown. Otherwise the blend is shown, built
  // here when the cache is empty.
  const gfx::Image shown = owner_->FShowingSource ? owner_->FBaseImage : owner_->PreviewImage();
  if (shown.isEmpty()) return;
  // Smooth filtering applies only when shrinking; at zoom 1 or more, enlarged pixels stay sharp.
  p.setRenderHint(QPainter::SmoothPixmapTransform, owner_->FZoomFactor < 1.0f);
  p.translate(owner_->FPanOffset);
  // Translate first, then scale: image pixel (x, y) lands at pan + zoom * (x, y).
  p.scale(owner_->FZoomFactor, owner_->FZoomFactor);
  p.drawImage(QPointF(0, 0), shown.qimage());
}

void CombinePreviewBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    owner_->FIsPanning = true;
    // A pan marks the view as touched, so later resizes no longer centre the base.
    owner_->FViewTouched = true;
    owner_->FLastMousePos = event->position();
    setCursor(Qt::ClosedHandCursor);
  } else if (event->button() == Qt::RightButton) {
    owner_->FShowingSource = true;
    update();
  }
}

void CombinePreviewBox::mouseMoveEvent(QMouseEvent* event) {
  if (!owner_->FIsPanning) return;
  // The offset moves by the pointer's movement in widget pixels, whatever the zoom.
  owner_->FPanOffset += event->position() - owner_->FLastMousePos;
  owner_->FLastMousePos = event->position();
  update();
}

void CombinePreviewBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    owner_->FIsPanning = false;
    setCursor(Qt::OpenHandCursor);
  } else if (event->button() == Qt::RightButton) {
    owner_->FShowingSource = false;
    update();
  }
}

void CombinePreviewBox::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  const float old = owner_->FZoomFactor;
  // For example, 9.5 * 1.1 = 10.45 is clamped to 10.
  const float zoom = std::clamp(delta > 0 ? old * kZoomStep : old / kZoomStep, kZoomMin, kZoomMax);
  // The image point under the pointer stays under it.
  const QPointF mouse = event->position();
  // With pan (100, 50), pointer (300, 250) and zoom going from 1 to 1.1: (300, 250) - (200, 200) *
  // 1.1 = (80, 30). The image point under the pointer is (300 - 100) / 1 = 200 before and (300 -
  // 80) / 1.1 = 200 after.
  owner_->FPanOffset = mouse - (mouse - owner_->FPanOffset) * (double(zoom) / double(old));
  owner_->FZoomFactor = zoom;
  owner_->FViewTouched = true;
  event->accept();
  update();
}

// ---- TFrame4 -------------------------------------------------------------------------

TFrame4::TFrame4(QWidget* parent) : OverlayPanel(parent) {
  setObjectName(QStringLiteral("CombinePanel"));
  FAmountTimer = new QTimer(this);
  FAmountTimer->setSingleShot(true);
  // A single shot that each slider step restarts, so it fires only a second after the last step.
  FAmountTimer->setInterval(kAmountDelayMs);
  connect(FAmountTimer, &QTimer::timeout, this, &TFrame4::TakeAmount);

  auto* title = new QLabel(T("Combine images"), this);
  QFont f = title->font();
  f.setPixelSize(15);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);

  previewBox = new CombinePreviewBox(this);
  amountSlider = new QSlider(Qt::Horizontal, this);
  amountSlider->setRange(0, 100);
  amountSlider->setValue(50);
  amountLabel = new QLabel(QStringLiteral("50%"), this);
  amountLabel->setMinimumWidth(44);
  modeList = new QListWidget(this);
  // Room for four rows of 26 pixels plus 6.
  modeList->setFixedHeight(4 * 26 + 6);
  modeList->setFixedWidth(150);
  // The rows follow the order of CombineBlendModes; the row handler below relies on that to index
  // it.
  for (const NamedBlendMode& m : CombineBlendModes())
    modeList->addItem(T(m.name.toUtf8().constData()));
  modeList->setCurrentRow(0);
  applyButton = new QPushButton(T("Apply"), this);
  cancelButton = new QPushButton(T("Cancel"), this);
  applyButton->setAutoDefault(false);
  cancelButton->setAutoDefault(false);

  auto* amountRow = new QHBoxLayout;
  amountRow->addWidget(new QLabel(T("Amount"), this));
  amountRow->addWidget(amountSlider, 1);
  amountRow->addWidget(amountLabel);

  auto* side = new QVBoxLayout;
  side->addWidget(new QLabel(T("Blend mode"), this));
  side->addWidget(modeList);
  side->addStretch(1);
  side->addWidget(applyButton);
  side->addWidget(cancelButton);

  auto* body = new QHBoxLayout;
  body->setSpacing(14);
  auto* left = new QVBoxLayout;
  left->addWidget(previewBox);
  left->addLayout(amountRow);
  body->addLayout(left);
  body->addLayout(side);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 14, 18, 16);
  column->setSpacing(10);
  column->addWidget(title);
  column->addLayout(body);

  connect(amountSlider, &QSlider::valueChanged, this, [this](int v) {
    amountLabel->setText(QString::asprintf("%d%%", v));
    // The label changes at once, but the amount waits for the timer.
    FAmountTimer->start();
  });
  connect(modeList, &QListWidget::currentRowChanged, this, [this](int row) {
    const auto& modes = CombineBlendModes();
    // currentRowChanged reports -1 when no row is current.
    if (row < 0 || row >= int(modes.size())) return;
    FBlendMode = modes[size_t(row)].mode;
    // A change of mode drops the preview at once, with no delay.
    DropPreview();
  });
  connect(applyButton, &QPushButton::clicked, this, &TFrame4::Accept);
  connect(cancelButton, &QPushButton::clicked, this, &TFrame4::Cancel);
}

void TFrame4::SetImages(const gfx::Image& ABaseImage, const gfx::Image& ABlendImage) {
  FBaseImage = ABaseImage;
  FBlendImage = ABlendImage;
  FBlendAmount = 0.5f;
  FBlendMode = gfx::BlendMode::SrcOver;
  FZoomFactor = 1.0f;
  FViewTouched = false;
  CentreBase();
  {
    // Blocked, so the reset neither starts the amount timer nor drops the preview more than once;
    // the DropPreview at the end covers both.
    const QSignalBlocker block(amountSlider);
    amountSlider->setValue(50);
  }
  amountLabel->setText(QStringLiteral("50%"));
  // A pending timer from before would only drop the fresh preview again.
  FAmountTimer->stop();
  {
    const QSignalBlocker block(modeList);
    modeList->setCurrentRow(0);
  }
  DropPreview();
}

void TFrame4::CentreBase() {
  // With a 640x420 box and a 1280x840 base, zoom 1 gives (-320, -210) and zoom 0.5 gives (0, 0).
  FPanOffset = QPointF((previewBox->width() - FBaseImage.width() * double(FZoomFactor)) / 2.0,
                       (previewBox->height() - FBaseImage.height() * double(FZoomFactor)) / 2.0);
  previewBox->update();
}

void TFrame4::SetBaseImage(const gfx::Image& image) {
  FBaseImage = image;
  DropPreview();
}

gfx::Image TFrame4::PreviewImage() {
  // The blend is rebuilt only after the cache was dropped, and only when there is a base.
  if (FPreviewImage.isNull() && !FBaseImage.isEmpty()) {
    try {
      FPreviewImage = BlendImages(FBaseImage, FBlendImage, FBlendAmount, FBlendMode);
    } catch (const std::exception&) {
      // Without memory for the blend the box stays empty and "Apply" does nothing;
      // the next change of amount or mode tries again.
      FPreviewImage = gfx::Image();
    }
  }
  return FPreviewImage;
}

void TFrame4::TakeAmount() {
  FAmountTimer->stop();
  // The slider's 0 to 100 maps to 0.0 to 1.0; for example, 35 becomes 0.35.
  FBlendAmount = float(amountSlider->value()) / 100.0f;
  DropPreview();
}

void TFrame4::DropPreview() {
  FPreviewImage = gfx::Image();
  previewBox->update();
}

void TFrame4::Accept() {
  // An amount set a moment ago counts, though its timer has not run yet.
  if (FAmountTimer->isActive()) TakeAmount();
  const gfx::Image preview = PreviewImage();
  // When the blend cannot be made, FOnApply is not called and the panel stays open.
  if (preview.isEmpty()) return;
  if (FOnApply) FOnApply(preview);
}

void TFrame4::Cancel() {
  // Stopped, so a pending amount does not rebuild a blend after the panel is cancelled.
  FAmountTimer->stop();
  if (FOnCancel) FOnCancel();
}

}  // namespace quillora::ui
