// The thumbnails of the texture and frame selectors: 120 x 120 tiles with 5-pixel
// margins in rows of 130, a caption under each picture, and a 3-pixel blue border
// around the selected one. Textures show tiled, frames fitted.
#pragma once

#include "gfx/image.h"

#include <QAbstractButton>
#include <QImage>
#include <QScrollArea>
#include <vector>

namespace quillora::ui {

struct ThumbnailItem {
  QString name;
  gfx::Image image;
  int tag = 0;  // 999 marks a custom entry
};

class ThumbnailTile : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Fill { Tiled, Fitted };
  ThumbnailTile(const ThumbnailItem& item, Fill fill, QWidget* parent);
  void SetSelected(bool selected);
  bool Selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;  // scaled once: a 1024-pixel texture is not resampled per paint
  Fill fill_;
  bool selected_ = false;
};

class ThumbnailGrid : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int kTile = 120;
  static constexpr int kCell = 130;

  explicit ThumbnailGrid(ThumbnailTile::Fill fill, QWidget* parent = nullptr);
  // Three columns and two rows when there is room, two columns and one row at least.
  QSize sizeHint() const override { return {3 * kCell + 14, 2 * kCell + 20}; }
  QSize minimumSizeHint() const override { return {2 * kCell + 14, kCell + 20}; }

  // Replaces every thumbnail; items without a picture are left out. Forgets the
  // selection.
  void SetItems(const std::vector<ThumbnailItem>& items);
  int Count() const { return int(items_.size()); }
  const ThumbnailItem& Item(int index) const { return items_[size_t(index)]; }
  ThumbnailTile* Tile(int index) const { return tiles_[size_t(index)]; }
  int Selected() const { return selected_; }
  // Selects and scrolls into view; reports selectionChanged.
  void Select(int index);
  // The first item named `name` in any letter case, or -1.
  int IndexOf(const QString& name) const;

 signals:
  void selectionChanged(int index);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void Flow();
  ThumbnailTile::Fill fill_;
  QWidget* content_;
  std::vector<ThumbnailItem> items_;
  std::vector<ThumbnailTile*> tiles_;
  int selected_ = -1;
};

}  // namespace quillora::ui
