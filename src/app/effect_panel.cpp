/*
 * Builds the left panel and draws its parts. Each CategoryGroup pairs a CategoryHeader with a list
 * of its category's effects. EffectPanel makes one group per catalogue category and turns a header
 * click into ToggleGroup. It turns an item click into effectClicked with category * 100 + row. The
 * tool rows are public ToolRowButton pointers for the main window to connect. SetMarkers rewrites
 * every item's text, font and colour to mark one effect, and GroupOf maps an effect id back to its
 * group with id / 100. One style sheet set on the panel styles all of it, and SetMarkers supplies
 * the item colours the sheet leaves out.
 */
#include "app/effect_panel.h"

#include "app/texts.h"
#include "app/theme.h"
#include "engine/catalogue.h"
#include "engine/effect_registry.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillora::ui {

namespace {

// The catalogue's group titles begin with six blanks (room for an icon) and double the
// ampersand; the header draws its own chevron, so neither is wanted here.
QString ShownTitle(const char* title) {
  // The title goes to Translate as the catalogue holds it, blanks and doubled ampersand included;
  // only the translated text is trimmed and cleaned.
  return Translate(QString::fromUtf8(title))
      .trimmed()
      .replace(QStringLiteral("&&"), QStringLiteral("&"));
}

QLabel* Heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // The object name is what the #PanelHeading rule of kPanelSheet selects.
  label->setObjectName(QStringLiteral("PanelHeading"));
  return label;
}

// Set once on EffectPanel, so these rules reach every descendant by object name: the headings,
// each group's list and the checkbox.
const QString kPanelSheet = QStringLiteral(
    "#PanelHeading { color: #93A3B8; font-size: 11px; font-weight: 700;"
    "  letter-spacing: 1px; padding-left: 4px; }"
    "QListWidget#EffectList { background: transparent; border: none; padding: 0; }"
    // No item colour here: a style-sheet colour would hide the selected item's own.
    "QListWidget#EffectList::item { padding-left: 14px; border-radius: 6px; }"
    "QListWidget#EffectList::item:hover { background-color: rgba(255, 255, 255, 20); }"
    "QCheckBox#ShowOriginal { color: #CBD5E1; padding-left: 6px; }");

}  // namespace

// ---- CategoryHeader --------------------------------------------------------------

CategoryHeader::CategoryHeader(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  // Without hover tracking, entering or leaving would not repaint, and underMouse() in paintEvent
  // would show a stale wash.
  setAttribute(Qt::WA_Hover);
  // The same constant feeds CategoryGroup's height sums, so header and group stay in step.
  setFixedHeight(CategoryGroup::kHeaderHeight);
}

QSize CategoryHeader::sizeHint() const { return {200, CategoryGroup::kHeaderHeight}; }

void CategoryHeader::SetExpanded(bool expanded) {
  expanded_ = expanded;
  // Repaints at once so the chevron and wash follow the new state.
  update();
}

void CategoryHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A one-pixel inset at top and bottom keeps the washes of neighbouring headers apart.
  const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
  if (underMouse() || expanded_) {
    p.setPen(Qt::NoPen);
    // Expanded takes precedence: an open header under the pointer gets alpha 16, and only a closed
    // one under the pointer gets 24.
    p.setBrush(QColor(255, 255, 255, expanded_ ? 16 : 24));
    p.drawRoundedRect(box, 6, 6);
  }
  // The chevron points right when collapsed and down when expanded.
  const QPointF c(box.left() + 14, box.center().y());
  QPainterPath chevron;
  if (expanded_) {
    chevron.moveTo(c + QPointF(-4, -2));
    chevron.lineTo(c + QPointF(0, 2));
    chevron.lineTo(c + QPointF(4, -2));
  } else {
    chevron.moveTo(c + QPointF(-2, -4));
    chevron.lineTo(c + QPointF(2, 0));
    chevron.lineTo(c + QPointF(-2, 4));
  }
  p.setPen(QPen(QColor(expanded_ ? 0xFF60A5FA : 0xFF9CA3AF), 1.6, Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(chevron);
  QFont f = font();
  f.setPixelSize(13);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(QColor(expanded_ || underMouse() ? 0xFFFFFFFF : 0xFFE5E7EB));
  // Text starts 28 in; the chevron spans 14 ± 4, so it never overlaps the title.
  p.drawText(box.adjusted(28, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- CategoryGroup ---------------------------------------------------------------

CategoryGroup::CategoryGroup(int category, const QString& title, const std::vector<int>& effects,
                             QWidget* parent)
    : QWidget(parent), category_(category), effects_(effects) {
  header_ = new CategoryHeader(title, this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("EffectList"));
  // The list never selects; the chosen effect is shown only through SetMarkers' texts and fonts.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  // No scroll bars: the list is given exactly the height of its shown rows.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setUniformItemSizes(true);
  list_->setMouseTracking(true);
  list_->setCursor(Qt::PointingHandCursor);
  for (int id : effects_) {
    // Rows are created in effects_ order, so row i is always effects_[i], hidden or not.
    auto* item = new QListWidgetItem(QStringLiteral("\u2023 ") + GetEffectName(id), list_);
    item->setSizeHint(QSize(0, kItemHeight));
    // An effect this build cannot run stays out of sight rather than doing nothing when
    // chosen; hiding keeps the rows in catalogue order, which the markers rely on.
    if (!EffectProcFor(id))
      item->setHidden(true);
    else
      ++shownCount_;
  }
  // Only shown rows count: 5 effects with one that cannot run gives 4 × 30 = 120.
  list_->setFixedHeight(shownCount_ * kItemHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header_);
  column->addWidget(list_);
  // Every group starts collapsed, with a height of kHeaderHeight.
  SetExpanded(false);

  connect(header_, &QAbstractButton::clicked, this, &CategoryGroup::headerClicked);
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { emit itemClicked(list_->row(item)); });
}

void CategoryGroup::SetExpanded(bool expanded) {
  expanded_ = expanded;
  header_->SetExpanded(expanded);
  list_->setVisible(expanded);
  // Expanded with 4 shown rows: 4 × 30 + 25 = 145; collapsed: 25.
  setFixedHeight(expanded ? shownCount_ * kItemHeight + kHeaderHeight : kHeaderHeight);
}

// ---- ToolRowButton ---------------------------------------------------------------

ToolRowButton::ToolRowButton(const QString& iconName, const QString& text, QWidget* parent)
    : QAbstractButton(parent), iconName_(iconName) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setFixedHeight(32);
}

QSize ToolRowButton::sizeHint() const { return {200, 32}; }

void ToolRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A disabled row is never washed; only cropButton is checkable, so only it stays washed while
  // checked.
  const bool hot = isEnabled() && (underMouse() || isDown() || isChecked());
  if (hot) {
    p.setPen(Qt::NoPen);
    // Pressed or checked gives alpha 34, and hover alone gives 22.
    p.setBrush(QColor(255, 255, 255, isDown() || isChecked() ? 34 : 22));
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, -1), 6, 6);
  }
  const QColor ink(hot ? 0xFFFFFFFF : 0xFFCBD5E1);
  // The icon is 18 square at x 8, vertically centred: with the fixed height 32, its top is (32 −
  // 18) / 2 = 7.
  Icon(iconName_, ink)
      .paint(&p, QRect(8, (height() - 18) / 2, 18, 18), Qt::AlignCenter,
             isEnabled() ? QIcon::Normal : QIcon::Disabled);
  QFont f = font();
  f.setPixelSize(13);
  p.setFont(f);
  p.setPen(ink);
  // Text begins at 36, clear of the icon, which ends at 26.
  p.drawText(rect().adjusted(36, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- EffectPanel -----------------------------------------------------------------

EffectPanel::EffectPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LeftPanel"));
  setStyleSheet(kPanelSheet);

  auto* column = new QVBoxLayout(this);
  // The bottom margin keeps "Show original image" 10 units above the panel's bottom.
  column->setContentsMargins(12, 14, 12, 10);
  column->setSpacing(2);

  column->addWidget(Heading(T("TOOLS"), this));
  column->addSpacing(4);
  cropButton = new ToolRowButton(QStringLiteral("crop"), T("Crop"), this);
  rotateLeftButton = new ToolRowButton(QStringLiteral("rotate-ccw"), T("Rotate left"), this);
  rotateRightButton = new ToolRowButton(QStringLiteral("rotate-cw"), T("Rotate right"), this);
  resizeButton = new ToolRowButton(QStringLiteral("maximize-2"), T("Resize"), this);
  textureButton = new ToolRowButton(QStringLiteral("scan"), T("Add texture"), this);
  frameButton = new ToolRowButton(QStringLiteral("square"), T("Add a frame"), this);
  textButton = new ToolRowButton(QStringLiteral("text-tool"), T("Add text"), this);
  manualBrushButton = new ToolRowButton(QStringLiteral("paint-brush"), T("Manual brush"), this);
  defaultImageButton = new ToolRowButton(QStringLiteral("image"), T("Default Image"), this);
  // Only crop is checkable, so its row can stay lit while a crop is in progress.
  cropButton->setCheckable(true);
  // This list, not the order of creation, sets the rows: text comes before texture and frame.
  for (QWidget* w : {static_cast<QWidget*>(cropButton), static_cast<QWidget*>(rotateLeftButton),
                     static_cast<QWidget*>(rotateRightButton), static_cast<QWidget*>(resizeButton),
                     static_cast<QWidget*>(textButton), static_cast<QWidget*>(textureButton),
                     static_cast<QWidget*>(frameButton), static_cast<QWidget*>(manualBrushButton),
                     static_cast<QWidget*>(defaultImageButton)})
    column->addWidget(w);

  column->addSpacing(18);
  column->addWidget(Heading(T("ARTISTIC FILTERS"), this));
  column->addSpacing(4);
  // One group per catalogue category, in catalogue order; groups_ keeps that order for the lookups
  // below.
  for (const EffectCategory& category : EffectCategories()) {
    auto* group =
        new CategoryGroup(category.number, ShownTitle(category.title), category.effects, this);
    groups_.push_back(group);
    column->addWidget(group);
    column->addSpacing(3);
    // Copied so each lambda captures its own category number.
    const int number = category.number;
    connect(group, &CategoryGroup::headerClicked, this, [this, number] { ToggleGroup(number); });
    connect(group, &CategoryGroup::itemClicked, this,
            [this, number](int index) { emit effectClicked(number * 100 + index); });
  }
  // The stretch pushes the checkbox to the bottom margin.
  column->addStretch(1);

  showOriginal = new QCheckBox(T("Show original image"), this);
  showOriginal->setObjectName(QStringLiteral("ShowOriginal"));
  showOriginal->setFocusPolicy(Qt::NoFocus);
  showOriginal->setCursor(Qt::PointingHandCursor);
  column->addWidget(showOriginal);
}

CategoryGroup* EffectPanel::GroupOf(int effectId) const {
  // 302 / 100 = 3 finds category 3; the first match wins, and no match returns nullptr.
  for (CategoryGroup* g : groups_)
    if (g->Category() == effectId / 100) return g;
  return nullptr;
}

void EffectPanel::ToggleGroup(int category) {
  for (CategoryGroup* g : groups_)
    g->SetExpanded(g->Category() == category ? !g->IsExpanded() : false);
}

void EffectPanel::ExpandGroup(int category) {
  // An unknown category collapses every group.
  for (CategoryGroup* g : groups_) g->SetExpanded(g->Category() == category);
}

void EffectPanel::SetMarkers(int category, int index) {
  for (CategoryGroup* g : groups_) {
    QListWidget* list = g->List();
    // Hidden rows are rewritten too, so row i and effects_[i] stay paired; a category matching no
    // group clears every marker.
    for (int i = 0; i < list->count(); ++i) {
      const bool selected = g->Category() == category && i == index;
      QListWidgetItem* item = list->item(i);
      const int id = g->Effects()[size_t(i)];
      item->setText((selected ? QStringLiteral("\u25B6 ") : QStringLiteral("\u2023 ")) +
                    GetEffectName(id));
      // Font and colour are set per item because the sheet leaves out the item colour.
      QFont f = list->font();
      f.setPixelSize(13);
      f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
      item->setFont(f);
      item->setForeground(selected ? QColor(0xFF93C5FD) : QColor(0xFFCBD5E1));
    }
  }
}

void EffectPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(255, 255, 255, 14));
  p.setBrush(QColor(0x59111827));
  // The half-pixel inset puts the one-pixel outline on pixel centres, so antialiasing keeps it
  // sharp.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace quillora::ui
