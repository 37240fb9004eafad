/*
 * Turns left-button drags on the view's canvas into a BrushStroke and paints it as a tinted
 * overlay, with the tip's outline under the pointer. An event filter on the canvas takes presses,
 * moves and releases before the view sees them, and passes on Ctrl drags and other buttons. A
 * release freezes the live stroke, sets FApplying and calls FOnStrokeFinished. Until ResetMask or
 * Initialize runs again, new presses are swallowed. Initialize must run before anything is
 * painted, since it creates FStroke, and a 40 ms timer polls the Ctrl key to swap the cursor.
 */
#include "app/manual_brush_panel.h"

#include "app/texts.h"
#include "app/workspace_view.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace quillora::ui {

namespace {
constexpr int kCursorTickMs = 40;  // how often the Ctrl key is looked at
// The colour that SourceIn compositing fills the stroke's covered pixels with in DrawTinted.
constexpr QRgb kStrokeTint = 0xC0FF00FF;
constexpr QRgb kOutlineDark = 0xCC000000;

// `layer`'s part `bounds` (picture pixels) drawn tinted at the view's zoom and pan,
// only where it is visible: the tint is made at screen size, so a long stroke on a
// large photo costs no more than the view it shows in.
void DrawTinted(QPainter& p, const QImage& layer, const QRect& bounds, float zoom, QPointF pan,
                const QRect& visible) {
  // A zoom of zero or less would divide by zero when the source rectangle is mapped back.
  if (layer.isNull() || bounds.isEmpty() || zoom <= 0) return;
  // Picture to screen: with pan (10,5), zoom 2 and bounds (3,4,10,10), screen is (16,13,20,20).
  const QRectF screen(pan.x() + bounds.x() * double(zoom), pan.y() + bounds.y() * double(zoom),
                      bounds.width() * double(zoom), bounds.height() * double(zoom));
  // toAlignedRect rounds outward so partly covered pixels are drawn; the intersection clips to
  // what the view shows.
  const QRect target = screen.toAlignedRect() & visible;
  if (target.isEmpty()) return;
  // Screen back to picture, the inverse of the step above: target x 16 with pan 10 and zoom 2
  // gives source x 3.
  const QRectF source((target.x() - pan.x()) / zoom, (target.y() - pan.y()) / zoom,
                      target.width() / double(zoom), target.height() / double(zoom));
  // Premultiplied ARGB is what SourceIn works on; a failed allocation gives a null image and
  // nothing is drawn.
  QImage tinted(target.size(), QImage::Format_ARGB32_Premultiplied);
  if (tinted.isNull()) return;
  tinted.fill(Qt::transparent);
  QPainter t(&tinted);
  t.setRenderHint(QPainter::SmoothPixmapTransform);
  t.drawImage(QRectF(QPointF(0, 0), QSizeF(target.size())), layer, source);
  // Keeps the layer's alpha and replaces its colour with the tint, so only painted pixels show.
  t.setCompositionMode(QPainter::CompositionMode_SourceIn);
  t.fillRect(tinted.rect(), QColor::fromRgba(kStrokeTint));
  t.end();
  p.drawImage(target.topLeft(), tinted);
}

// Every slider starts at 0; the minimum width keeps the three rows the same length.
QSlider* MakeSlider(int maximum, QWidget* parent) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, maximum);
  s->setMinimumWidth(170);
  return s;
}
}  // namespace

TFrameManualBrush::TFrameManualBrush(WorkspaceView* view, QWidget* parent)
    : FloatingPanel(parent), FView(view) {
  setObjectName(QStringLiteral("ManualBrush"));
  auto* title = new QLabel(T("Manual brush"), this);
  QFont f = title->font();
  f.setPixelSize(15);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);

  // The size range tops out at 500, the widest number the value labels are sized for below.
  sizeSlider = MakeSlider(500, this);
  softnessSlider = MakeSlider(100, this);
  opacitySlider = MakeSlider(100, this);
  sizeValue_ = new QLabel(this);
  softnessValue_ = new QLabel(this);
  opacityValue_ = new QLabel(this);
  closeButton = new QPushButton(T("Close"), this);
  closeButton->setAutoDefault(false);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  const struct {
    const char* name;
    QSlider* slider;
    QLabel* value;
  } rows[] = {{"Size", sizeSlider, sizeValue_},
              {"Softness", softnessSlider, softnessValue_},
              {"Opacity", opacitySlider, opacityValue_}};
  int row = 0;
  for (const auto& r : rows) {
    grid->addWidget(new QLabel(T(r.name), this), row, 0);
    grid->addWidget(r.slider, row, 1);
    r.value->setMinimumWidth(
        QFontMetrics(r.value->font()).horizontalAdvance(QStringLiteral("500")));
    r.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(r.value, row, 2);
    // The pointer is copied out of the row because the lambda outlives the local rows array.
    QLabel* value = r.value;
    connect(r.slider, &QSlider::valueChanged, this,
            [value](int v) { value->setText(QString::number(v)); });
    ++row;
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 14);
  column->setSpacing(8);
  column->addWidget(title);
  column->addLayout(grid);
  column->addWidget(closeButton, 0, Qt::AlignRight);

  // Runs before the handlers below are connected, so building the panel neither builds a tip nor
  // repaints; SetValues fills the labels itself.
  SetValues(100, 50, 100);
  connect(sizeSlider, &QSlider::valueChanged, this, [this] {
    BuildStamp();
    RepaintAround(FMouse);
  });
  // Softness changes only the tip, not the outline's radius, so no repaint is needed.
  connect(softnessSlider, &QSlider::valueChanged, this, &TFrameManualBrush::BuildStamp);
  connect(closeButton, &QPushButton::clicked, this, &TFrameManualBrush::Cancel);

  // Polling lets the cursor swap when Ctrl goes down without any mouse event on the canvas.
  CursorTimer = new QTimer(this);
  CursorTimer->setInterval(kCursorTickMs);
  connect(CursorTimer, &QTimer::timeout, this, &TFrameManualBrush::CursorTimerTimer);
  CursorTimer->start();

  // Installed on the canvas so mouse events reach this panel before the view handles them.
  FView->Canvas()->installEventFilter(this);
  FView->Canvas()->setCursor(Qt::CrossCursor);
  FView->SetOverlayPainter([this](QPainter& p) { PaintOverlay(p); });
  connect(FView, &WorkspaceView::viewChanged, this,
          [this] { UpdatePan(FView->ZoomFactor(), FView->PanOffset(), FPaintBoxRect); });
}

// FView is a QPointer and reads null once the view is destroyed, so unhooking is skipped in that
// case.
TFrameManualBrush::~TFrameManualBrush() {
  CursorTimer->stop();
  if (!FView) return;
  FView->Canvas()->removeEventFilter(this);
  FView->Canvas()->unsetCursor();
  FView->SetOverlayPainter({});
}

void TFrameManualBrush::Initialize(const gfx::Image& ADisplayImage, float AZoom, QPointF APan,
                                   const QRect& APaintBoxRect, QPoint AControlsPos) {
  FImgW = ADisplayImage.width();
  FImgH = ADisplayImage.height();
  FZoomFactor = AZoom;
  FPanOffset = APan;
  FPaintBoxRect = APaintBoxRect;
  FControlsPos = AControlsPos;
  const QSize size(FImgW, FImgH);
  // The layers are the picture's size; the same picture size keeps them (a stroke after
  // a stroke), anything else makes them anew.
  if (!FStroke || FStroke->imageSize() != size) {
    // Releasing the old layers first keeps the peak memory to one set. If make_unique throws,
    // FStroke stays null and presses are ignored.
    FStroke.reset();
    FStroke = std::make_unique<BrushStroke>(size);
  }
  // ResetMask comes first, so the tip is built on layers that are already cleared.
  ResetMask();
  BuildStamp();
}

// Clearing FApplying lets eventFilter accept presses again.
void TFrameManualBrush::ResetMask() {
  FApplying = false;
  FIsDrawing = false;
  // The frozen mask goes first: while it shares the mask's pixels, a reset would have
  // to make the mask anew.
  FFrozenMask = gfx::Image();
  FFrozenBounds = QRect();
  if (FStroke) FStroke->Reset();
  FView->Redraw();
}

QRect TFrameManualBrush::GetMaskBounds() const {
  // Only the committed tips' box is read, not the whole picture.
  return FFrozenMask.isEmpty() || !FStroke ? QRect() : MaskBounds(FFrozenMask, FStroke->MaskBox());
}

void TFrameManualBrush::UpdatePan(float AZoom, QPointF APan, const QRect& APaintBoxRect) {
  FZoomFactor = AZoom;
  FPanOffset = APan;
  FPaintBoxRect = APaintBoxRect;
}

// Values are rounded and clamped by the sliders. The labels are set directly because valueChanged
// does not fire when a value is unchanged.
void TFrameManualBrush::SetValues(float size, float softness, float opacity) {
  sizeSlider->setValue(int(std::lround(size)));
  softnessSlider->setValue(int(std::lround(softness)));
  opacitySlider->setValue(int(std::lround(opacity)));
  sizeValue_->setText(QString::number(sizeSlider->value()));
  softnessValue_->setText(QString::number(softnessSlider->value()));
  opacityValue_->setText(QString::number(opacitySlider->value()));
}

float TFrameManualBrush::SizeValue() const { return float(sizeSlider->value()); }
float TFrameManualBrush::SoftnessValue() const { return float(softnessSlider->value()); }
float TFrameManualBrush::OpacityValue() const { return float(opacitySlider->value()); }

void TFrameManualBrush::Cancel() {
  if (FOnClose) FOnClose();
}

void TFrameManualBrush::EscapePressed() {
  // While a stroke applies, Escape has already raised the cancel flag: the stroke stops
  // and the panel stays for the next one.
  if (!FApplying) Cancel();
}

// Reads the view's current zoom and pan rather than the copies UpdatePan stores.
BrushView TFrameManualBrush::View() const {
  BrushView v;
  v.zoom = FView->ZoomFactor();
  v.pan = FView->PanOffset();
  return v;
}

void TFrameManualBrush::BuildStamp() {
  if (FStroke) FStroke->SetTip(SizeValue(), SoftnessValue() / 100.0f);
}

// The bounds are read before Commit, so FFrozenBounds describes the stroke as it was drawn.
void TFrameManualBrush::CommitLiveStroke() {
  FFrozenBounds = FStroke->LiveBounds();
  FFrozenMask = FStroke->Commit();
  // FApplying is set before the callback because the main window may call ResetMask from inside
  // it, for an empty or refused stroke. Setting the flag after the call would undo that reset.
  FApplying = true;
  FView->Redraw();
  if (FOnStrokeFinished) FOnStrokeFinished(this);
}

bool TFrameManualBrush::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FView->Canvas()) return false;
  switch (event->type()) {
    case QEvent::Enter:
      FMouseInCanvas = true;
      // The panel fades while the pointer is over the canvas; enterEvent brings it back to full
      // opacity.
      SetPanelOpacity(0.8);
      return false;
    case QEvent::Leave:
      FMouseInCanvas = false;
      RepaintAround(FMouse);
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Ctrl + drag pans and the right button compares: both are the view's.
      if (e->button() != Qt::LeftButton || (e->modifiers() & Qt::ControlModifier)) return false;
      // While a stroke applies, or with no layers, the press is still consumed so the view does
      // not act on it either.
      if (FApplying || !FStroke) return true;
      FIsDrawing = true;
      FMouse = e->position();
      FStroke->Begin(FMouse, View());
      RepaintAround(FMouse);
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      FMouseInCanvas = true;
      FMouse = e->position();
      if (FIsDrawing && FStroke) {
        FStroke->LineTo(FMouse, View());
        RepaintAround(FMouse);
        return true;
      }
      RepaintAround(FMouse);
      // A pan in progress is the view's.
      return !(e->buttons() & (Qt::LeftButton | Qt::RightButton));
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      // A release that does not end a stroke belongs to the view, for example the end of a Ctrl
      // pan or a right-button compare.
      if (e->button() != Qt::LeftButton || !FIsDrawing) {
        // The view's pan ends by taking its cursor away: ours comes back after it.
        QTimer::singleShot(0, this, [this] {
          FView->Canvas()->setCursor(FCtrlHeld ? Qt::OpenHandCursor : Qt::CrossCursor);
        });
        return false;
      }
      FIsDrawing = false;
      FMouse = e->position();
      // The segment up to the release point is added before the stroke freezes.
      FStroke->LineTo(FMouse, View());
      CommitLiveStroke();
      return true;
    }
    default:
      return false;
  }
}

void TFrameManualBrush::enterEvent(QEnterEvent* event) {
  SetPanelOpacity(1.0);
  FloatingPanel::enterEvent(event);
}

// Acts only when the Ctrl state changes, not on every tick.
void TFrameManualBrush::CursorTimerTimer() {
  const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
  if (ctrl == FCtrlHeld) return;
  FCtrlHeld = ctrl;
  // With Ctrl the pointer pans: the hand instead of the tip's outline.
  if (ctrl)
    FView->Canvas()->setCursor(Qt::OpenHandCursor);
  else
    FView->Canvas()->setCursor(Qt::CrossCursor);
  RepaintAround(FMouse);
}

void TFrameManualBrush::RepaintAround(QPointF mouse) {
  QWidget* canvas = FView->Canvas();
  // Half the tip plus a margin: size 100 gives r 54, so a box of 108 pixels, widened by one pixel
  // on each side.
  const double r = SizeValue() / 2.0 + 4.0;
  const QRect cursor =
      QRectF(mouse.x() - r, mouse.y() - r, 2 * r, 2 * r).toAlignedRect().adjusted(-1, -1, 1, 1);
  // The union with the previous outline's box erases the old ring where the pointer has left.
  QRect dirty = cursor | FLastCursorRect;
  FLastCursorRect = cursor;
  // The live stroke's box, converted to screen coordinates and widened by two pixels, is repainted
  // too, so newly painted pixels appear.
  if (FStroke && !FStroke->LiveBounds().isEmpty()) {
    const float z = FView->ZoomFactor();
    const QPointF pan = FView->PanOffset();
    const QRect b = FStroke->LiveBounds();
    dirty |= QRectF(pan.x() + b.x() * double(z), pan.y() + b.y() * double(z), b.width() * double(z),
                    b.height() * double(z))
                 .toAlignedRect()
                 .adjusted(-2, -2, 2, 2);
  }
  canvas->update(dirty);
}

void TFrameManualBrush::PaintOverlay(QPainter& p) {
  const QRect visible = FView->VisibleRect();
  const float zoom = FView->ZoomFactor();
  const QPointF pan = FView->PanOffset();
  // Only the part of the live layer within its bounds is tinted, so the cost follows the view, not
  // the picture.
  if (FStroke && !FStroke->LiveBounds().isEmpty())
    DrawTinted(p, FStroke->Live(), FStroke->LiveBounds(), zoom, pan, visible);
  // The stroke being applied stays in sight until its picture replaces it.
  if (FApplying && !FFrozenMask.isEmpty())
    DrawTinted(p, FFrozenMask.qimage(), FFrozenBounds, zoom, pan, visible);
  // Hidden while Ctrl is held, because the hand cursor shows that the pointer pans.
  if (FMouseInCanvas && !FCtrlHeld) {
    const double r = SizeValue() / 2.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    // A white ring and a dark ring just outside it keep the outline visible on both light and dark
    // pixels.
    p.setPen(QPen(QColor(Qt::white), 1.0));
    p.drawEllipse(FMouse, r, r);
    p.setPen(QPen(QColor::fromRgba(kOutlineDark), 1.0));
    p.drawEllipse(FMouse, r + 1.5, r + 1.5);
    p.restore();
  }
}

}  // namespace quillora::ui
