/*
 * Builds the right-hand parameter column inside a scroll area: a preview pane, a title row with
 * load and save icons, five labelled 0–100 sliders, an apply button, two switch rows and a row of
 * brush buttons. The widgets are created once here and kept as public members, to be connected by
 * other code. The two icons show and fade on request: each has its own opacity effect and
 * animation, and a fade that ends at zero hides its icon. Hovering the title or either icon emits
 * paramsHovered; nothing in the panel itself acts on that signal.
 */
#include "app/parameter_panel.h"

#include "app/texts.h"
#include "engine/catalogue.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillora::ui {

namespace {

// Length of the icons' fade-out in milliseconds.
constexpr int kFadeMs = 400;

// Rules select child widgets by the object names set in the constructor, so changing one of those
// names drops that widget's styling. The last rule keeps the scroll area and its viewport from
// painting over the panel's rounded background.
const QString kPanelSheet = QStringLiteral(
    "#PanelHeading { color: #93A3B8; font-size: 11px; font-weight: 700; letter-spacing: 1px; }"
    "#ParamName { color: #CBD5E1; font-size: 12px; }"
    "#ParamValue { color: #93C5FD; font-size: 12px; font-weight: 600; }"
    "#SwitchLabel { color: #E5E7EB; font-size: 13px; }"
    "#SwitchLabel:disabled { color: #6B7280; }"
    "QPushButton#ApplyButton { background-color: #3B82F6; border: none; border-radius: 9px;"
    "  color: white; font-size: 14px; font-weight: 600; padding: 0; }"
    "QPushButton#ApplyButton:hover { background-color: #60A5FA; }"
    "QPushButton#ApplyButton:pressed { background-color: #2563EB; padding-top: 2px; }"
    "#BrushesBox QPushButton { font-size: 11px; padding: 0 5px; min-width: 0; }"
    "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");

// Headings share the PanelHeading style through their object name.
QLabel* Heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("PanelHeading"));
  return label;
}

}  // namespace

// Mouse tracking makes mouseMoveEvent arrive without a pressed button, which hovered needs.
ParamsTitle::ParamsTitle(QWidget* parent) : QLabel(parent) {
  setMouseTracking(true);
  setObjectName(QStringLiteral("PanelHeading"));
}

// Emitting on every move, and not only on entry, lets a listener react again while the pointer
// stays on the title, for example after a fade has started.
void ParamsTitle::mouseMoveEvent(QMouseEvent* event) {
  emit hovered();
  QLabel::mouseMoveEvent(event);
}

void ParamsTitle::enterEvent(QEnterEvent* event) {
  emit hovered();
  QLabel::enterEvent(event);
}

void ParamsTitle::mouseDoubleClickEvent(QMouseEvent* event) {
  // Only a left double-click signals; the base class still receives every double-click.
  if (event->button() == Qt::LeftButton) emit doubleClicked();
  QLabel::mouseDoubleClickEvent(event);
}

ParameterPanel::ParameterPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("RightPanel"));
  setStyleSheet(kPanelSheet);

  // The content scrolls only on a screen too low for all of it; normally it fits.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // widgetResizable lets the content take the viewport's width; with the horizontal bar off, only
  // vertical scrolling remains.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 12, 20, 12);
  column->setSpacing(0);

  column->addWidget(Heading(T("PREVIEW"), content));
  column->addSpacing(8);
  previewPane = new PreviewPane(content);
  previewPane->setObjectName(QStringLiteral("PreviewPane"));
  previewPane->setFixedSize(kPaneSize, kPaneSize);
  column->addWidget(previewPane, 0, Qt::AlignHCenter);
  column->addSpacing(16);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(2);
  paramsTitle = new ParamsTitle(content);
  paramsTitle->setText(T("PARAMETERS"));
  paramsTitle->setToolTip(T("Double-click to reset all parameters"));
  loadParamsButton = new IconButton(QStringLiteral("file-up"), T("Load parameter file"), content);
  saveParamsButton = new IconButton(QStringLiteral("file-down"), T("Save parameter file"), content);
  loadParamsButton->setObjectName(QStringLiteral("LoadParamsButton"));
  saveParamsButton->setObjectName(QStringLiteral("SaveParamsButton"));
  titleRow->addWidget(paramsTitle);
  titleRow->addStretch(1);
  // The array lets one loop set up both icons, with load at index 0 and save at index 1 in
  // iconOpacity_ and iconFade_.
  IconButton* icons[2] = {loadParamsButton, saveParamsButton};
  for (int i = 0; i < 2; ++i) {
    icons[i]->setFixedSize(26, 26);
    icons[i]->setIconSize(QSize(16, 16));
    // The panel filters the icons' events so that hovering an icon counts like hovering the title
    // (see eventFilter).
    icons[i]->installEventFilter(this);
    iconOpacity_[size_t(i)] = new QGraphicsOpacityEffect(icons[i]);
    icons[i]->setGraphicsEffect(iconOpacity_[size_t(i)]);
    // The animation drives the effect's opacity property; the effect belongs to the icon and the
    // animation to the panel.
    iconFade_[size_t(i)] = new QPropertyAnimation(iconOpacity_[size_t(i)], "opacity", this);
    iconFade_[size_t(i)]->setDuration(kFadeMs);
    // The array is captured by value, since the local one is gone after the constructor. The
    // opacity check hides the icon only when the fade really reached zero.
    connect(iconFade_[size_t(i)], &QPropertyAnimation::finished, icons[i], [this, i, icons] {
      if (iconOpacity_[size_t(i)]->opacity() <= 0.0) icons[i]->hide();
    });
    titleRow->addWidget(icons[i]);
  }
  // The row keeps the icons' height while they are hidden, so nothing jumps.
  auto* titleHolder = new QWidget(content);
  // Fixed at the icons' 26 pixels, so the row keeps its height whether or not they are shown.
  titleHolder->setFixedHeight(26);
  titleHolder->setLayout(titleRow);
  titleRow->setContentsMargins(0, 0, 0, 0);
  column->addWidget(titleHolder);
  column->addSpacing(6);
  // The icons start hidden at opacity 0.
  HideParamIcons();
  connect(paramsTitle, &ParamsTitle::hovered, this, &ParameterPanel::paramsHovered);

  // Five rows, each a name label, a value label and a slider named Slider1 to Slider5; the gap is
  // 6 between rows and 16 after the last one.
  for (size_t i = 0; i < 5; ++i) {
    auto* labels = new QHBoxLayout;
    labels->setContentsMargins(0, 0, 0, 0);
    nameLabels[i] = new QLabel(content);
    nameLabels[i]->setObjectName(QStringLiteral("ParamName"));
    valueLabels[i] = new QLabel(QStringLiteral("0"), content);
    valueLabels[i]->setObjectName(QStringLiteral("ParamValue"));
    valueLabels[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    valueLabels[i]->setMinimumWidth(30);
    labels->addWidget(nameLabels[i], 1);
    labels->addWidget(valueLabels[i]);
    column->addLayout(labels);
    sliders[i] = new QSlider(Qt::Horizontal, content);
    sliders[i]->setObjectName(QStringLiteral("Slider%1").arg(i + 1));
    sliders[i]->setRange(0, 100);
    // Sliders, the apply button, switches and brush buttons all use NoFocus, so clicking them
    // never takes the keyboard focus.
    sliders[i]->setFocusPolicy(Qt::NoFocus);
    sliders[i]->setCursor(Qt::PointingHandCursor);
    column->addWidget(sliders[i]);
    column->addSpacing(i < 4 ? 6 : 16);
  }

  applyButton = new QPushButton(T("Apply effect"), content);
  applyButton->setObjectName(QStringLiteral("ApplyButton"));
  applyButton->setFixedHeight(38);
  applyButton->setCursor(Qt::PointingHandCursor);
  applyButton->setFocusPolicy(Qt::NoFocus);
  column->addWidget(applyButton);
  column->addSpacing(14);

  // Takes reference parameters so that each call fills the member pointers it is passed.
  auto addSwitchRow = [&](QLabel*& label, ToggleSwitch*& sw, const QString& text,
                          const QString& name) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(text, content);
    label->setObjectName(QStringLiteral("SwitchLabel"));
    sw = new ToggleSwitch(content);
    sw->setObjectName(name);
    // Fixing the switch to its size hint leaves the row's stretch to the label.
    sw->setFixedSize(sw->sizeHint());
    sw->setCursor(Qt::PointingHandCursor);
    sw->setFocusPolicy(Qt::NoFocus);
    row->addWidget(label, 1);
    row->addWidget(sw);
    column->addLayout(row);
  };
  addSwitchRow(eraseLabel, eraseSwitch, T("Erase background"), QStringLiteral("EraseSwitch"));
  column->addSpacing(8);
  addSwitchRow(textureLabel, textureSwitch, T("Add texture"), QStringLiteral("TextureSwitch"));
  column->addSpacing(14);

  // One row, so that the panel still fits a 768-unit screen with the box shown.
  brushesBox = new QFrame(content);
  brushesBox->setObjectName(QStringLiteral("BrushesBox"));
  auto* brushes = new QHBoxLayout(brushesBox);
  brushes->setContentsMargins(0, 0, 0, 0);
  brushes->setSpacing(6);
  loadBrushesButton = new QPushButton(T("Load custom brushes"), brushesBox);
  resetBrushesButton = new QPushButton(T("Reset brushes"), brushesBox);
  loadBrushesButton->setObjectName(QStringLiteral("LoadBrushesButton"));
  resetBrushesButton->setObjectName(QStringLiteral("ResetBrushesButton"));
  for (QPushButton* b : {loadBrushesButton, resetBrushesButton}) {
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedHeight(30);
    // Stretch factors 3 and 2 give the longer load caption more width.
    brushes->addWidget(b, b == loadBrushesButton ? 3 : 2);
  }
  column->addWidget(brushesBox);
  column->addStretch(1);
}

// Any running fade is stopped first; otherwise the animation would keep lowering the opacity set
// here.
void ParameterPanel::ShowParamIcons() {
  for (size_t i = 0; i < 2; ++i) {
    iconFade_[i]->stop();
    iconOpacity_[i]->setOpacity(1.0);
  }
  loadParamsButton->show();
  saveParamsButton->show();
}

// Each fade starts from the current opacity, so a fade interrupted by a new one goes on from where
// it is instead of jumping back to 1. Icons already at zero are skipped and stay as they are.
void ParameterPanel::FadeParamIcons() {
  for (size_t i = 0; i < 2; ++i) {
    if (iconOpacity_[i]->opacity() <= 0.0) continue;
    iconFade_[i]->stop();
    iconFade_[i]->setStartValue(iconOpacity_[i]->opacity());
    iconFade_[i]->setEndValue(0.0);
    iconFade_[i]->start();
  }
}

// Immediate, with no animation: stops any fade and hides both icons.
void ParameterPanel::HideParamIcons() {
  for (size_t i = 0; i < 2; ++i) {
    iconFade_[i]->stop();
    iconOpacity_[i]->setOpacity(0.0);
  }
  loadParamsButton->hide();
  saveParamsButton->hide();
}

// Only the load icon is checked; the show, fade and hide methods always change both icons
// together.
bool ParameterPanel::ParamIconsShown() const {
  return loadParamsButton->isVisible() && iconOpacity_[0]->opacity() > 0.0;
}

bool ParameterPanel::eventFilter(QObject* watched, QEvent* event) {
  // Enter and HoverMove on either icon count as hovering the parameters; the event still goes on
  // to the base class.
  if ((watched == loadParamsButton || watched == saveParamsButton) &&
      (event->type() == QEvent::Enter || event->type() == QEvent::HoverMove))
    emit paramsHovered();
  return QWidget::eventFilter(watched, event);
}

// The panel's rounded background; the half-pixel inset keeps the one-pixel border on whole pixels.
void ParameterPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(255, 255, 255, 14));
  p.setBrush(QColor(0x59111827));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace quillora::ui
