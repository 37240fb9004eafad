#include "app/overlay_host.h"

#include "app/theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

namespace quillora::ui {

namespace {
constexpr int kInset = 12;  // the backdrop shows around a panel that fills the room
}  // namespace

void OverlayPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(theme::kMenuStroke));
  p.setBrush(QColor(theme::kMenuFill));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

OverlayHost::OverlayHost(QWidget* area) : QWidget(area) {
  setObjectName(QStringLiteral("OverlayHost"));
  hide();
  area->installEventFilter(this);
}

bool OverlayHost::Open(OverlayPanel* panel) {
  if (IsOpen()) {
    delete panel;
    return false;
  }
  panel_ = panel;
  panel->setParent(this);
  Place();
  show();
  raise();
  panel->show();
  panel->setFocus();
  return true;
}

void OverlayHost::Close() {
  if (!panel_) return;
  OverlayPanel* panel = panel_;
  panel_ = nullptr;
  panel->hide();
  panel->deleteLater();
  hide();
}

void OverlayHost::CloseLater() {
  QPointer<OverlayPanel> panel = panel_;
  QTimer::singleShot(0, this, [this, panel] {
    // Only the panel that asked: a new one opened meanwhile stays.
    if (panel && panel == panel_) Close();
  });
}

void OverlayHost::Place() {
  if (QWidget* area = parentWidget()) setGeometry(area->rect());
  if (panel_) {
    // As large as the panel wants within the workspace, but never below what its
    // controls need: a small window clips the panel rather than crushing it.
    const QSize room = this->size() - QSize(2 * kInset, 2 * kInset);
    const QSize size = panel_->sizeHint().boundedTo(room).expandedTo(panel_->minimumSizeHint());
    panel_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
  }
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && IsOpen()) Place();
  return false;
}

void OverlayHost::paintEvent(QPaintEvent*) {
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

}  // namespace quillora::ui
