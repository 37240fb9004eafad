/*
 * Builds the scrolling thumbnail grid. SetItems turns each item that has a picture into a
 * ThumbnailTile, a clickable button parented to an inner content widget, and Flow places the tiles
 * in rows that fit the viewport's width. A tile click goes through Select, which marks only that
 * tile, scrolls it into view and emits selectionChanged. items_ and tiles_ grow together and skip
 * the same items, so Item(i) and Tile(i) always describe the same thumbnail. Each tile scales its
 * picture once when it is built, then paints it tiled or centred above an elided caption.
 */
#include "app/thumbnail_grid.h"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace quillora::ui {

namespace {
constexpr int kCaption = 20;
constexpr int kMargin = 5;
constexpr QRgb kSelectedBorder = 0xFF1E90FF;
}  // namespace

ThumbnailTile::ThumbnailTile(const ThumbnailItem& item, Fill fill, QWidget* parent)
    : QAbstractButton(parent), fill_(fill) {
  setText(item.name);
  setFixedSize(ThumbnailGrid::kTile, ThumbnailGrid::kTile);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  // For a 120-pixel tile, side is 110 and the fitted picture box is 110 x 90, which leaves the
  // 20-pixel caption strip below it.
  const int side = ThumbnailGrid::kTile - 2 * kMargin;
  const QSize box(side, side - kCaption);
  // A texture shows about a quarter of itself at a time so its grain stays visible; a
  // frame shows whole.
  const QImage& full = item.image.qimage();
  // boundedTo keeps a tiled picture from being enlarged: a 1024 x 1024 texture becomes 220 x 220,
  // while a 100 x 100 one keeps its size and repeats inside the tile.
  picture_ = fill == Fill::Fitted ? full.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                  : full.scaled(QSize(side * 2, side * 2).boundedTo(full.size()),
                                                Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void ThumbnailTile::SetSelected(bool selected) {
  selected_ = selected;
  update();
}

void ThumbnailTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect inner = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const QRect pictureRect(inner.left(), inner.top(), inner.width(), inner.height() - kCaption);
  p.save();
  // The clip keeps a tiled picture, or an oversized one, out of the caption strip and the margins.
  p.setClipRect(pictureRect);
  if (fill_ == Fill::Tiled) {
    p.drawTiledPixmap(pictureRect, QPixmap::fromImage(picture_));
  } else {
    const QSize s = picture_.size();
    p.drawImage(QPoint(pictureRect.center().x() - s.width() / 2 + 1,
                       pictureRect.center().y() - s.height() / 2 + 1),
                picture_);
  }
  p.restore();
  QFont f = font();
  f.setPixelSize(12);
  p.setFont(f);
  // The caption turns white under the pointer or when the tile is selected, and stays grey
  // otherwise.
  p.setPen(QColor(underMouse() || selected_ ? 0xFFFFFFFF : 0xFFCBD5E1));
  p.drawText(QRect(inner.left(), pictureRect.bottom() + 1, inner.width(), kCaption),
             Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, inner.width()));
  if (selected_) {
    p.setPen(QPen(QColor(kSelectedBorder), 3));
    p.setBrush(Qt::NoBrush);
    // Half the 3-pixel pen width is inset, so the whole border stroke lies inside the tile.
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
  }
}

ThumbnailGrid::ThumbnailGrid(ThumbnailTile::Fill fill, QWidget* parent)
    : QScrollArea(parent), fill_(fill) {
  setObjectName(QStringLiteral("ThumbnailGrid"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Because the scroll area does not resize the content widget, Flow sets its size.
  setWidgetResizable(false);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  setWidget(content_);
  viewport()->setAutoFillBackground(false);
}

void ThumbnailGrid::SetItems(const std::vector<ThumbnailItem>& items) {
  // The tiles are deleted here, not just dropped. The selection is reset without emitting
  // selectionChanged.
  for (ThumbnailTile* t : tiles_) delete t;
  tiles_.clear();
  items_.clear();
  selected_ = -1;
  for (const ThumbnailItem& item : items) {
    // A skipped item goes into neither vector, so the two vectors stay index-aligned.
    if (item.image.isEmpty()) continue;
    items_.push_back(item);
    auto* tile = new ThumbnailTile(item, fill_, content_);
    const int index = int(tiles_.size());
    // The index is captured by value when the tile is made, and it matches the tile's position in
    // tiles_.
    connect(tile, &QAbstractButton::clicked, this, [this, index] { Select(index); });
    tiles_.push_back(tile);
    tile->show();
  }
  Flow();
}

void ThumbnailGrid::Select(int index) {
  // An out-of-range index changes nothing and emits nothing. Selecting the current index again
  // still emits selectionChanged.
  if (index < 0 || index >= Count()) return;
  selected_ = index;
  for (int i = 0; i < Count(); ++i) tiles_[size_t(i)]->SetSelected(i == index);
  ensureWidgetVisible(tiles_[size_t(index)], 0, 0);
  emit selectionChanged(index);
}

int ThumbnailGrid::IndexOf(const QString& name) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

void ThumbnailGrid::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  Flow();
}

void ThumbnailGrid::Flow() {
  const int width = viewport()->width();
  // A 400-pixel viewport gives 3 tiles per row. A viewport narrower than one cell still gets 1.
  const int perRow = std::max(1, width / kCell);
  // This rounds up: 7 tiles at 3 per row give 3 rows, so the content is 390 pixels high.
  const int rows = (Count() + perRow - 1) / perRow;
  // The width is at least one cell, so a single column always fits and the vertical scroll bar
  // takes over when there are many rows.
  content_->resize(std::max(width, kCell), rows * kCell);
  for (int i = 0; i < Count(); ++i)
    tiles_[size_t(i)]->move((i % perRow) * kCell + kMargin, (i / perRow) * kCell + kMargin);
}

}  // namespace quillora::ui
