/*
 * Hosts at most one panel over a workspace widget. Open hands the panel to the host, sizes it and
 * shows both. Place then does one of two things: for a floating panel it clamps the host's spot
 * inside the workspace; otherwise it stretches the host over the whole workspace, centres the
 * panel and paints a dimmed backdrop that swallows presses and wheel turns. An event filter on the
 * parent re-runs Place on each resize while a panel is open. A floating panel's host takes the
 * panel's own size, so only the panel covers the view, and dragging it moves the host through
 * MoveFloating.
 */
#include "app/overlay_host.h"

#include "app/theme.h"

#include <algorithm>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

namespace quillora::ui {

namespace {
// Margin in pixels kept on each side of a modal panel whose size hint exceeds the workspace: in a
// 600-wide workspace such a panel gets at most 576.
constexpr int kInset = 12;  // the backdrop shows around a panel that fills the room
}  // namespace

// The half-pixel inset puts the one-pixel stroke on whole pixels, so it is not clipped at the
// widget's edges.
void OverlayPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(theme::kMenuStroke));
  p.setBrush(QColor(theme::kMenuFill));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// The filter on `area` is what lets Place follow the workspace's resizes; the host stays hidden
// until a panel opens.
OverlayHost::OverlayHost(QWidget* area) : QWidget(area) {
  setObjectName(QStringLiteral("OverlayHost"));
  hide();
  area->installEventFilter(this);
}

// A refused panel is deleted here, so the caller must not touch the pointer after a false return.
// A floating panel sits at the host's origin while the host takes the panel's size at
// FloatingPosition; Place then clamps that spot into the workspace.
bool OverlayHost::Open(OverlayPanel* panel) {
  if (IsOpen()) {
    delete panel;
    return false;
  }
  panel_ = panel;
  panel->setParent(this);
  if (panel->IsFloating()) {
    const QSize size = panel->sizeHint().expandedTo(panel->minimumSizeHint());
    panel->setGeometry(QRect(QPoint(0, 0), size));
    setGeometry(QRect(panel->FloatingPosition(), size));
  }
  Place();
  show();
  // Raised above the workspace's other children so that the host and its backdrop cover them.
  raise();
  panel->show();
  panel->setFocus();
  return true;
}

// panel_ is cleared before hiding, so anything reacting to the hide already sees IsOpen() false. A
// kept panel is only hidden; any other is deleted later, which lets a panel call Close from one of
// its own handlers.
void OverlayHost::Close() {
  if (!panel_) return;
  OverlayPanel* panel = panel_;
  panel_ = nullptr;
  panel->hide();
  if (!panel->KeepOnClose()) panel->deleteLater();
  hide();
}

void OverlayHost::CloseLater() {
  QPointer<OverlayPanel> panel = panel_;
  // The QPointer capture means nothing is closed if the panel was deleted before the zero-delay
  // timer fires.
  QTimer::singleShot(0, this, [this, panel] {
    // Only the panel that asked: a new one opened meanwhile stays.
    if (panel && panel == panel_) Close();
  });
}

// Moves the host, which has the panel's size. The max(0, …) keeps the clamp's bounds in order when
// the panel is larger than the workspace: with a 300-wide area and a 400-wide panel, the upper
// bound is 0 and x becomes 0.
void OverlayHost::MoveFloating(QPoint topLeft) {
  QWidget* area = parentWidget();
  if (!area || !panel_ || !panel_->IsFloating()) return;
  const QSize size = panel_->size();
  const int x = std::clamp(topLeft.x(), 0, std::max(0, area->width() - size.width()));
  const int y = std::clamp(topLeft.y(), 0, std::max(0, area->height() - size.height()));
  setGeometry(QRect(QPoint(x, y), size));
}

void OverlayHost::Place() {
  if (panel_ && panel_->IsFloating()) {
    MoveFloating(pos());
    return;
  }
  if (QWidget* area = parentWidget()) setGeometry(area->rect());
  if (panel_) {
    // As large as the panel wants within the workspace, but never below what its
    // controls need: a small window clips the panel rather than crushing it.
    const QSize room = this->size() - QSize(2 * kInset, 2 * kInset);
    // Example: a 500×400 hint and a 300×200 minimum in a 600×300 workspace. Room is 576×276,
    // bounding gives 500×276, expanding keeps it, and the panel is placed at (50, 12).
    const QSize size = panel_->sizeHint().boundedTo(room).expandedTo(panel_->minimumSizeHint());
    panel_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
  }
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && IsOpen()) Place();
  // Returning false lets the workspace still handle its own resize.
  return false;
}

void OverlayHost::paintEvent(QPaintEvent*) {
  // Without a backdrop the host shows nothing of its own around the panel, since it has the
  // panel's size.
  if (panel_ && panel_->IsFloating()) return;  // the view stays in sight
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 120));
  p.drawRoundedRect(QRectF(rect()), theme::kMainRadius, theme::kMainRadius);
}

// The backdrop swallows the pointer: the view under it must not pan, zoom or crop
// while a panel decides about the document.
void OverlayHost::mousePressEvent(QMouseEvent* event) { event->accept(); }
void OverlayHost::wheelEvent(QWheelEvent* event) { event->accept(); }

// ---- floating panels -------------------------------------------------------------------

QPoint FloatingPanel::Position() const { return parentWidget() ? parentWidget()->pos() : pos(); }

// Outside an OverlayHost this does nothing, so the panel is only ever moved by moving its host.
void FloatingPanel::MoveTo(QPoint topLeft) {
  if (auto* host = qobject_cast<OverlayHost*>(parentWidget())) host->MoveFloating(topLeft);
}

// Activating the layout first makes sizeHint reflect children just shown or hidden, instead of
// waiting for the next layout pass. MoveTo then re-clamps at the current place, since the new size
// may reach past the workspace's edge.
void FloatingPanel::FitToContents() {
  if (layout()) layout()->activate();
  resize(sizeHint().expandedTo(minimumSizeHint()));
  MoveTo(Position());
}

// Full opacity removes the effect entirely; a lower value reuses the panel's existing opacity
// effect or creates one.
void FloatingPanel::SetPanelOpacity(qreal opacity) {
  if (opacity >= 1.0) {
    setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

// The drag keeps the host's start position and the pointer's global start. Each move is computed
// from these two, so after being held at an edge the panel follows the pointer again at once when
// it comes back.
void FloatingPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  dragStartPos_ = Position();
  dragStartMouse_ = event->globalPosition().toPoint();
  SetPanelOpacity(DragOpacity());
  event->accept();
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // Example: start (40, 30), pointer moved by (+15, −50): the target is (55, −20), which
  // MoveFloating clamps to y = 0.
  MoveTo(dragStartPos_ + (event->globalPosition().toPoint() - dragStartMouse_));
  event->accept();
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent* event) {
  // Releases of other buttons, or one without a drag in progress, leave the state and opacity as
  // they are.
  if (event->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  SetPanelOpacity(1.0);
  event->accept();
}

}  // namespace quillora::ui
