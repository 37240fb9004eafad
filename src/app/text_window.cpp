/*
 * Builds the floating "Add text" panel and keeps the text choices: the edit box, font list, size
 * box with its minus and plus buttons, bold and italic toggles, colour button with a folding
 * ColorPanel, shadow switch, and apply and cancel buttons. The widgets, plus color_ and family_,
 * hold every choice; the getters read them back. Each change is reported only through the
 * null-checked callbacks FOnTextChanged and FOnStyleChanged. One timer watches the pointer and
 * folds the colour panel once it leaves. A second timer pulses a highlight border. A family passed
 * to SelectFamily before PopulateFontListBox is remembered and selected when the list fills.
 */
#include "app/text_window.h"

#include "app/texts.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "tools/text_draw.h"

#include <QCursor>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace quillora::ui {

namespace {
constexpr int kFontItemHeight = 26;
constexpr int kFontItemPixels = 14;
constexpr int kEditFontPixels = 24;
// The first tick after the colour panel opens waits this long, giving the pointer time to reach
// the panel. Later ticks use kColorTimerWatchMs.
constexpr int kColorTimerIdleMs = 3000;
constexpr int kColorTimerWatchMs = 300;
constexpr int kPulseMs = 300;
// Height of the grey strip at the bottom of ColorPanel. ColorAt and paintEvent both use it, so
// they must agree on where the greys begin.
constexpr int kGreyRowHeight = 16;
// Colour of the pulsing border; paintEvent replaces its alpha with the pulse opacity.
constexpr QRgb kHighlight = 0xFF4A90E2;

QLabel* SectionLabel(const char* text, QWidget* parent) {
  auto* label = new QLabel(T(text), parent);
  QFont f = label->font();
  f.setWeight(QFont::DemiBold);
  label->setFont(f);
  return label;
}
}  // namespace

// ---- ColorPanel -------------------------------------------------------------------------

ColorPanel::ColorPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FontColorRect"));
  setCursor(Qt::CrossCursor);
}

// Maps a point to a colour. x is a fraction of width - 1; in the colour area y is a fraction of
// height - kGreyRowHeight - 1. For example, on a 241 x 132 panel, the point (120, 23) gives x =
// 0.5 and y = 23 / 115 = 0.2. That is hue 0.5 at full saturation with lightness 0.92 - 0.168 =
// 0.752. Any y from 116 down gives a grey whose lightness is x.
QColor ColorPanel::ColorAt(QPoint p) const {
  const int w = std::max(1, width() - 1);
  const int top = std::max(1, height() - kGreyRowHeight - 1);
  const double x = std::clamp(double(p.x()) / w, 0.0, 1.0);
  if (p.y() >= height() - kGreyRowHeight) return QColor::fromHslF(0, 0, float(x));
  // Light at the top through the full hue in the middle to dark at the bottom.
  const double y = std::clamp(double(p.y()) / top, 0.0, 1.0);
  // The hue is held just under 1, so the right edge does not come back round to the red of the
  // left edge.
  return QColor::fromHslF(float(std::min(x, 0.9999)), 1.0f, float(0.92 - 0.84 * y));
}

void ColorPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int colorRows = height() - kGreyRowHeight;
  // Drawn in columns of a few pixels: cheap, and finer than a pointer can pick.
  for (int x = 0; x < width(); x += 3)
    for (int y = 0; y < colorRows; y += 3) p.fillRect(x, y, 3, 3, ColorAt(QPoint(x, y)));
  // The grey strip is sampled at its first row, which ColorAt's test puts inside the strip.
  for (int x = 0; x < width(); x += 3)
    p.fillRect(x, colorRows, 3, kGreyRowHeight, ColorAt(QPoint(x, colorRows)));
  p.setPen(QColor(theme::kMenuStroke));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Any mouse button picks a colour here. Dragging, by contrast, picks only while the left button is
// held.
void ColorPanel::mousePressEvent(QMouseEvent* e) {
  color_ = ColorAt(e->position().toPoint());
  emit colorPicked(color_);
}

void ColorPanel::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  color_ = ColorAt(e->position().toPoint());
  emit colorPicked(color_);
}

// ---- TextToolWindow ---------------------------------------------------------------------

TextToolWindow::TextToolWindow(QWidget* parent) : FloatingPanel(parent) {
  setObjectName(QStringLiteral("TextWindow"));
  auto* title = new QLabel(T("Add text"), this);
  QFont tf = title->font();
  tf.setPixelSize(15);
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);

  TextToolEdit = new QLineEdit(this);
  TextToolEdit->setObjectName(QStringLiteral("TextToolEdit"));
  TextToolEdit->setPlaceholderText(T("Enter your text here"));
  TextToolEdit->setMinimumWidth(300);

  FontListBox = new QListWidget(this);
  FontListBox->setObjectName(QStringLiteral("FontListBox"));
  // Hundreds of families: only the rows in sight are measured and drawn.
  FontListBox->setUniformItemSizes(true);
  FontListBox->setMinimumHeight(5 * kFontItemHeight);

  NumberBox1 = new QDoubleSpinBox(this);
  NumberBox1->setObjectName(QStringLiteral("NumberBox1"));
  // Sizes run from 4 to 400 in whole units and start at 24. FontSize and the typed-size check both
  // rely on this range.
  NumberBox1->setRange(4, 400);
  NumberBox1->setDecimals(0);
  NumberBox1->setValue(24);
  minusButton = new QPushButton(QStringLiteral("-"), this);
  plusButton = new QPushButton(QStringLiteral("+"), this);
  // Auto-default is turned off so these buttons do not take Enter as default buttons.
  for (QPushButton* b : {minusButton, plusButton}) {
    b->setFixedWidth(28);
    b->setAutoDefault(false);
  }

  BoldButton = new QToolButton(this);
  BoldButton->setText(QStringLiteral("B"));
  ItalicButton = new QToolButton(this);
  ItalicButton->setText(QStringLiteral("I"));
  for (QToolButton* b : {BoldButton, ItalicButton}) {
    b->setCheckable(true);
    b->setFixedSize(32, 28);
    // On is plain to see: the accent fill of the interface.
    b->setStyleSheet(
        QStringLiteral("QToolButton:checked { background: #3B82F6; color: white; "
                       "border: 1px solid #3B82F6; border-radius: 4px; }"));
  }
  QFont bf = BoldButton->font();
  bf.setBold(true);
  BoldButton->setFont(bf);
  QFont itf = ItalicButton->font();
  itf.setItalic(true);
  ItalicButton->setFont(itf);

  FontColor = new QPushButton(this);
  FontColor->setObjectName(QStringLiteral("FontColor"));
  FontColor->setFixedSize(44, 28);
  FontColor->setAutoDefault(false);
  FontColorRect = new ColorPanel(this);
  // The colour panel stays hidden until the colour button toggles it. It is hidden again whenever
  // the window hides.
  FontColorRect->hide();

  ShadowCheckBox = new ToggleSwitch(this);
  ShadowCheckBox->setChecked(true);

  ApplyTextButton = new QPushButton(T("Apply text"), this);
  CancelTextButton = new QPushButton(T("Cancel"), this);
  for (QPushButton* b : {ApplyTextButton, CancelTextButton}) b->setAutoDefault(false);

  auto* sizeRow = new QHBoxLayout;
  sizeRow->setSpacing(4);
  sizeRow->addWidget(minusButton);
  sizeRow->addWidget(NumberBox1, 1);
  sizeRow->addWidget(plusButton);

  auto* styleRow = new QHBoxLayout;
  styleRow->setSpacing(6);
  styleRow->addWidget(BoldButton);
  styleRow->addWidget(ItalicButton);
  styleRow->addSpacing(10);
  styleRow->addWidget(FontColor);
  styleRow->addStretch(1);

  auto* shadowRow = new QHBoxLayout;
  shadowRow->addWidget(new QLabel(T("Drop shadow"), this));
  shadowRow->addStretch(1);
  shadowRow->addWidget(ShadowCheckBox);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(CancelTextButton);
  buttons->addWidget(ApplyTextButton);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 14);
  column->setSpacing(6);
  column->addWidget(title);
  column->addWidget(TextToolEdit);
  column->addWidget(SectionLabel("Font family", this));
  column->addWidget(FontListBox, 1);
  column->addWidget(SectionLabel("Font size", this));
  column->addLayout(sizeRow);
  column->addWidget(SectionLabel("Font style", this));
  column->addLayout(styleRow);
  column->addWidget(FontColorRect);
  column->addLayout(shadowRow);
  column->addLayout(buttons);

  FontColorTimer = new QTimer(this);
  FontColorTimer->setInterval(kColorTimerIdleMs);
  connect(FontColorTimer, &QTimer::timeout, this, &TextToolWindow::FontColorTimerTimer);
  FTextBoxPulseTimer = new QTimer(this);
  FTextBoxPulseTimer->setInterval(kPulseMs);
  connect(FTextBoxPulseTimer, &QTimer::timeout, this, &TextToolWindow::PulseTimerTimer);

  // Shared by every style control. It does nothing while FOnStyleChanged is unset.
  const auto styleChanged = [this] {
    if (FOnStyleChanged) FOnStyleChanged();
  };
  connect(TextToolEdit, &QLineEdit::textChanged, this, [this] {
    if (FOnTextChanged) FOnTextChanged();
  });
  connect(FontListBox, &QListWidget::currentTextChanged, this,
          [this, styleChanged](const QString& f) {
            // The list reports an empty text when it loses its current row. Skipping that case
            // keeps family_ from being blanked.
            if (f.isEmpty()) return;
            family_ = f;
            UpdateEditFont();
            styleChanged();
          });
  connect(NumberBox1, &QDoubleSpinBox::valueChanged, this, styleChanged);
  // A typed size counts as the keys go, before the box takes it on leaving.
  connect(NumberBox1->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this, styleChanged] {
    // Only a typed size inside 4..400 that differs from the box's value counts. For example,
    // typing "2" toward "200" is below the minimum and stays silent. Typing "50" over a box
    // holding 24 reports at once.
    const std::optional<double> typed = TypedNumber(NumberBox1);
    if (typed && *typed >= NumberBox1->minimum() && *typed <= NumberBox1->maximum() &&
        *typed != NumberBox1->value())
      styleChanged();
  });
  // The buttons step the box, so valueChanged reports the new size.
  connect(minusButton, &QPushButton::clicked, NumberBox1, &QDoubleSpinBox::stepDown);
  connect(plusButton, &QPushButton::clicked, NumberBox1, &QDoubleSpinBox::stepUp);
  for (QToolButton* b : {BoldButton, ItalicButton})
    connect(b, &QToolButton::toggled, this, [this, styleChanged] {
      UpdateEditFont();
      styleChanged();
    });
  connect(ShadowCheckBox, &QAbstractButton::toggled, this, styleChanged);
  connect(FontColor, &QPushButton::clicked, this, &TextToolWindow::FontColorClick);
  connect(FontColorRect, &ColorPanel::colorPicked, this, [this, styleChanged](const QColor& c) {
    SetColor(c);
    styleChanged();
  });
  connect(ApplyTextButton, &QPushButton::clicked, this, &TextToolWindow::Accept);
  connect(CancelTextButton, &QPushButton::clicked, this, &TextToolWindow::Cancel);

  // Starts the colour button and edit box on the default colour. The font falls back to Arial
  // while no family is chosen.
  SetColor(color_);
  UpdateEditFont();
}

QString TextToolWindow::Text() const { return TextToolEdit->text(); }

QString TextToolWindow::Family() const {
  const QString f = family_.trimmed();
  return f.isEmpty() ? QStringLiteral("Arial") : f;
}

// Prefers the text typed in the box, so a size not yet committed is already used. For example,
// with the box at 24, typing "300" gives 300, while "1000" is out of range and gives 24.
float TextToolWindow::FontSize() const {
  const std::optional<double> typed = TypedNumber(NumberBox1);
  if (typed && *typed >= NumberBox1->minimum() && *typed <= NumberBox1->maximum())
    return float(*typed);
  return float(NumberBox1->value());
}

bool TextToolWindow::Bold() const { return BoldButton->isChecked(); }
bool TextToolWindow::Italic() const { return ItalicButton->isChecked(); }
bool TextToolWindow::Shadow() const { return ShadowCheckBox->isChecked(); }

void TextToolWindow::PopulateFontListBox() {
  // A single fill per window. The flag is set before filling, so a repeat call returns at once.
  if (fontListFilled_) return;
  fontListFilled_ = true;
  // Blocked, so adding rows and reselecting the family never sends currentTextChanged or a style
  // callback.
  const QSignalBlocker block(FontListBox);
  for (const QString& family : InstalledFontFamilies()) {
    auto* item = new QListWidgetItem(family, FontListBox);
    // A family of symbols would write its own name as pictures: it is named in the
    // list's font instead.
    const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
    QFont f = systems.contains(QFontDatabase::Symbol) ? font() : QFont(family);
    f.setPixelSize(kFontItemPixels);
    item->setFont(f);
    item->setForeground(Qt::white);
    // Each row gets the same height, which setUniformItemSizes needs.
    item->setSizeHint(QSize(0, kFontItemHeight));
  }
  // Reselects a family that was chosen before the list existed.
  if (!family_.isEmpty()) SelectFamily(family_);
}

void TextToolWindow::SelectFamily(const QString& family) {
  // family_ is set even when no row matches, so Family and the edit font still follow the request.
  family_ = family.trimmed();
  const QString wanted = NormalizeFontFamilyName(family_);
  const QSignalBlocker block(FontListBox);
  for (int i = 0; i < FontListBox->count(); ++i) {
    // The first row equal to the normalised name, ignoring case, is selected. With the list still
    // empty, the loop does nothing.
    if (FontListBox->item(i)->text().compare(wanted, Qt::CaseInsensitive) == 0) {
      FontListBox->setCurrentRow(i);
      FontListBox->scrollToItem(FontListBox->item(i), QAbstractItemView::PositionAtCenter);
      break;
    }
  }
  UpdateEditFont();
}

void TextToolWindow::ShowFontSize(float size) {
  // Blocked, so echoing a size set elsewhere does not call FOnStyleChanged back. The spin box
  // clamps the value to 4..400 and rounds it to whole units.
  const QSignalBlocker block(NumberBox1);
  NumberBox1->setValue(double(size));
}

void TextToolWindow::StartPulse() {
  // The step is reset to rising, but the opacity is not. Rising from 0 by 0.02 every 300 ms takes
  // about 50 ticks, some 15 seconds, to reach full strength.
  pulseStep_ = 0.02;
  FTextBoxPulseTimer->start();
}

void TextToolWindow::Accept() {
  // Unset callbacks make these three methods do nothing.
  if (FOnApply) FOnApply();
}

void TextToolWindow::Cancel() {
  if (FOnCancel) FOnCancel();
}

void TextToolWindow::EnterPressed() {
  if (FOnEnter) FOnEnter();
}

void TextToolWindow::UpdateEditFont() {
  QFont f(Family());
  // The edit box always uses 24 pixels whatever the chosen size. Only family, bold and italic
  // follow the choices.
  f.setPixelSize(kEditFontPixels);
  f.setBold(Bold());
  f.setItalic(Italic());
  TextToolEdit->setFont(f);
  // The colour shows in the edit box too (the style sheet decides its colours, so it
  // is told there).
  TextToolEdit->setStyleSheet(QStringLiteral("QLineEdit { color: %1; }").arg(color_.name()));
}

// Stores the colour and repaints the button and edit box. It does not call FOnStyleChanged itself;
// each caller that reports a change does so.
void TextToolWindow::SetColor(const QColor& color) {
  color_ = color;
  FontColor->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid #888; "
                                          "border-radius: 4px; }")
                               .arg(color.name(QColor::HexArgb)));
  UpdateEditFont();
}

void TextToolWindow::FontColorClick() {
  FontColorRect->setVisible(!FontColorRect->isVisible());
  // FitToContents runs after each change of visibility, so the panel's space is taken or given
  // back.
  FitToContents();
  if (FontColorRect->isVisible()) FontColorTimer->start();
}

// First tick after opening: it switches to the fast interval. From then on, while the pointer
// stays over the panel, any colour the panel holds that differs from color_ is taken over and
// reported. A click has usually already reported it through colorPicked, so the colours are then
// equal and nothing is sent twice.
void TextToolWindow::FontColorTimerTimer() {
  if (!FontColorRect->isVisible()) {
    FontColorTimer->stop();
    FontColorTimer->setInterval(kColorTimerIdleMs);
    return;
  }
  FontColorTimer->setInterval(kColorTimerWatchMs);
  const QPoint mouse = FontColorRect->mapFromGlobal(QCursor::pos());
  if (FontColorRect->rect().contains(mouse)) {
    if (FontColorRect->Color() != color_) {
      SetColor(FontColorRect->Color());
      if (FOnStyleChanged) FOnStyleChanged();
    }
    return;
  }
  // The pointer has left the panel: it folds away.
  FontColorRect->hide();
  FitToContents();
  FontColorTimer->stop();
  // Back to the idle interval, so the next opening again gives the pointer time to arrive.
  FontColorTimer->setInterval(kColorTimerIdleMs);
}

// Bounces the opacity between 0 and 1. For example, 0.98 + 0.02 reaches 1.0; it is clamped there
// and the step turns to -0.02, so the next tick gives 0.98. At 0 it turns back upward, and
// paintEvent draws nothing at 0.
void TextToolWindow::PulseTimerTimer() {
  if (!isVisible()) {
    FTextBoxPulseTimer->stop();
    pulseOpacity_ = 0.0;
    return;
  }
  pulseOpacity_ += pulseStep_;
  if (pulseOpacity_ >= 1.0 || pulseOpacity_ <= 0.0) {
    pulseOpacity_ = std::clamp(pulseOpacity_, 0.0, 1.0);
    pulseStep_ = -pulseStep_;
  }
  update();
}

void TextToolWindow::hideEvent(QHideEvent* event) {
  // Hiding resets the pulse, the colour panel and its timer, so the window always reopens folded
  // and without a border.
  FTextBoxPulseTimer->stop();
  pulseOpacity_ = 0.0;
  FontColorRect->hide();
  FontColorTimer->stop();
  FontColorTimer->setInterval(kColorTimerIdleMs);
  FloatingPanel::hideEvent(event);
}

void TextToolWindow::paintEvent(QPaintEvent* event) {
  // The panel's own painting comes first, so the border lies on top.
  FloatingPanel::paintEvent(event);
  if (pulseOpacity_ <= 0.0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = QColor::fromRgba(kHighlight);
  c.setAlphaF(float(pulseOpacity_));
  p.setPen(QPen(c, 2));
  p.setBrush(Qt::NoBrush);
  // The 2-pixel pen is centred on a rectangle inset by 1.5. This keeps the whole stroke inside the
  // widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 11, 11);
}

}  // namespace quillora::ui
