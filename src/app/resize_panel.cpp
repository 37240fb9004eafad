/*
 * Keeps the resize panel's four number boxes consistent through a ResizeBoxLinkage. Changes from
 * the arrow keys or the wheel reach BoxChanged at once through valueChanged. Typed text restarts a
 * single-shot timer, after which TakeTypedValue converts the last edited box's text and rewrites
 * only the other three. FUpdating is set while the panel writes values itself, so those writes do
 * not feed back into the linkage. Accept first takes any value still waiting on the timer, then
 * reports the confirmed width and height through FOnConfirm.
 */
#include "app/resize_panel.h"

#include "app/texts.h"
#include "app/widgets.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora::ui {

namespace {

// How long a typed value waits for the next keystroke before the other boxes follow.
constexpr int kTypingDelayMs = 120;

// A number box that shows whole numbers without a fraction ("50", not "50.00").
class NumberSpinBox : public QDoubleSpinBox {
 public:
  using QDoubleSpinBox::QDoubleSpinBox;
  // Formats with the box's locale minus group separators, then trims trailing zeros and a trailing
  // decimal point: 50.00 becomes "50" and 12.50 becomes "12.5". Trimming only happens when the
  // text holds the locale's decimal point, so "100" keeps its zeros.
  QString textFromValue(double value) const override {
    // No group separators: "1,224" would read as a decimal in many languages.
    QLocale plain = locale();
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = plain.toString(value, 'f', decimals());
    const QChar point = locale().decimalPoint().at(0);
    if (text.contains(point)) {
      while (text.endsWith(QLatin1Char('0'))) text.chop(1);
      if (text.endsWith(point)) text.chop(1);
    }
    return text;
  }
};

QDoubleSpinBox* NumberBox(double maximum, QWidget* parent) {
  auto* box = new NumberSpinBox(parent);
  // The range starts at zero; the upper bound is the pixel or percent maximum the caller passes.
  box->setRange(0, maximum);
  // A linked side is rarely whole: the box shows it to a hundredth, the panel keeps it
  // exact.
  box->setDecimals(2);
  box->setGroupSeparatorShown(false);
  // Typing is followed through the timer; valueChanged then means the arrows or the
  // wheel, which change the value at once.
  box->setKeyboardTracking(false);
  box->setButtonSymbols(QAbstractSpinBox::NoButtons);
  box->setMinimumWidth(110);
  return box;
}

}  // namespace

TFrame2::TFrame2(QWidget* parent) : OverlayPanel(parent) {
  setObjectName(QStringLiteral("ResizePanel"));
  // Single-shot and restarted on each keystroke, so it fires kTypingDelayMs after the last key.
  FTimer = new QTimer(this);
  FTimer->setSingleShot(true);
  FTimer->setInterval(kTypingDelayMs);
  connect(FTimer, &QTimer::timeout, this, &TFrame2::TakeTypedValue);

  widthBox = NumberBox(ResizeBoxLinkage::kMaxPixels, this);
  widthPercentBox = NumberBox(ResizeBoxLinkage::kMaxPercent, this);
  heightBox = NumberBox(ResizeBoxLinkage::kMaxPixels, this);
  heightPercentBox = NumberBox(ResizeBoxLinkage::kMaxPercent, this);
  lockBox = new QCheckBox(T("Lock Aspect Ratio"), this);
  lockBox->setChecked(true);
  okButton = new QPushButton(T("OK"), this);
  cancelButton = new QPushButton(T("Cancel"), this);
  // No default or auto-default button, so Enter is decided by EnterPressed and not by whichever
  // button has the focus.
  okButton->setDefault(false);
  okButton->setAutoDefault(false);
  cancelButton->setAutoDefault(false);

  auto* title = new QLabel(T("Resize"), this);
  QFont f = title->font();
  f.setPixelSize(15);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->addWidget(new QLabel(T("Width"), this), 0, 0);
  grid->addWidget(widthBox, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("px"), this), 0, 2);
  grid->addWidget(widthPercentBox, 0, 3);
  grid->addWidget(new QLabel(QStringLiteral("%"), this), 0, 4);
  grid->addWidget(new QLabel(T("Height"), this), 1, 0);
  grid->addWidget(heightBox, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("px"), this), 1, 2);
  grid->addWidget(heightPercentBox, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("%"), this), 1, 4);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancelButton);
  buttons->addWidget(okButton);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 18, 22, 18);
  column->setSpacing(12);
  column->addWidget(title);
  column->addLayout(grid);
  column->addWidget(lockBox);
  column->addLayout(buttons);

  // The order PanelKey cycles through; StrongFocus lets each control take the focus both by click
  // and by Tab.
  FTabControls = {widthBox, widthPercentBox, heightBox, heightPercentBox,
                  lockBox,  cancelButton,    okButton};
  for (QWidget* w : FTabControls) w->setFocusPolicy(Qt::StrongFocus);

  const std::pair<QDoubleSpinBox*, ResizeBox> boxes[] = {
      {widthBox, ResizeBox::Width},
      {widthPercentBox, ResizeBox::WidthPercent},
      {heightBox, ResizeBox::Height},
      {heightPercentBox, ResizeBox::HeightPercent}};
  for (const auto& [spin, which] : boxes) {
    // The structured binding is copied into a plain variable because the lambda captures it.
    const ResizeBox b = which;
    connect(spin, &QDoubleSpinBox::valueChanged, this, [this, b](double v) {
      if (!FUpdating) BoxChanged(b, v);
    });
    // The box's own line edit: textEdited fires only for typing by the user, not for setValue, so
    // the panel's own updates never start the timer.
    connect(spin->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this, b] {
      FLastEditedBox = b;
      FTimer->start();
    });
  }
  // Turning the lock on re-derives the other boxes from the current width; turning it off changes
  // nothing.
  connect(lockBox, &QCheckBox::toggled, this, [this](bool on) {
    if (on) BoxChanged(ResizeBox::Width, FValues.width);
  });
  connect(okButton, &QPushButton::clicked, this, &TFrame2::Accept);
  connect(cancelButton, &QPushButton::clicked, this, &TFrame2::Cancel);
}

// A new linkage for the new base size; all four boxes are rewritten from its initial values.
void TFrame2::SetInitialSize(int AWidth, int AHeight) {
  FLinkage = ResizeBoxLinkage(AWidth, AHeight);
  FValues = FLinkage.Initial();
  ShowValues();
}

void TFrame2::FocusPercentBox() {
  widthPercentBox->setFocus();
  // The QPointer keeps the zero-delay selection from running on a box that was deleted in the
  // meantime.
  QPointer<QDoubleSpinBox> box = widthPercentBox;
  QTimer::singleShot(0, this, [box] {
    if (box) box->selectAll();
  });
}

QDoubleSpinBox* TFrame2::BoxOf(ResizeBox box) const {
  switch (box) {
    case ResizeBox::Width:
      return widthBox;
    case ResizeBox::WidthPercent:
      return widthPercentBox;
    case ResizeBox::Height:
      return heightBox;
    case ResizeBox::HeightPercent:
      return heightPercentBox;
  }
  // Reached only for a value outside the four enumerators.
  return widthBox;
}

// All four boxes are rewritten, the changed one included, so it also shows the linkage's result at
// two decimals.
void TFrame2::BoxChanged(ResizeBox box, double value) {
  FValues = FLinkage.Changed(FValues, box, value, lockBox->isChecked());
  ShowValues();
}

void TFrame2::ShowValues() {
  // setValue emits valueChanged; with FUpdating set, the connected lambdas ignore it.
  FUpdating = true;
  widthBox->setValue(FValues.width);
  heightBox->setValue(FValues.height);
  widthPercentBox->setValue(FValues.widthPercent);
  heightPercentBox->setValue(FValues.heightPercent);
  FUpdating = false;
}

void TFrame2::TakeTypedValue() {
  // Stopping here keeps the timer from firing again when Accept calls this early.
  FTimer->stop();
  QDoubleSpinBox* box = BoxOf(FLastEditedBox);
  const std::optional<double> v = TypedNumber(box);
  if (!v) return;  // half typed ("1,", "-"): the boxes wait for more
  // The box keeps what was typed (to its tenth); the others follow from the exact value.
  FValues = FLinkage.Changed(FValues, FLastEditedBox, *v, lockBox->isChecked());
  FUpdating = true;
  // The edited box is skipped, so its text stays as typed; for example, 33.333 typed in width %
  // stays while the three other boxes change.
  for (ResizeBox other :
       {ResizeBox::Width, ResizeBox::WidthPercent, ResizeBox::Height, ResizeBox::HeightPercent})
    if (other != FLastEditedBox) {
      const double shown = other == ResizeBox::Width          ? FValues.width
                           : other == ResizeBox::Height       ? FValues.height
                           : other == ResizeBox::WidthPercent ? FValues.widthPercent
                                                              : FValues.heightPercent;
      BoxOf(other)->setValue(shown);
    }
  FUpdating = false;
}

void TFrame2::EnterPressed() {
  // Enter cancels only while the Cancel button has the focus; from any box, the lock or OK, it
  // accepts.
  if (cancelButton->hasFocus())
    Cancel();
  else
    Accept();
}

// Shift+Tab may arrive as Backtab or as Tab with Shift; both go backwards. The index wraps: with 7
// controls, Tab on OK (6) gives (6 + 1) % 7 = 0, the width box, and Backtab on the width box gives
// (0 + 6) % 7 = 6. A focus outside the list starts at the first control.
bool TFrame2::PanelKey(QKeyEvent* event) {
  if (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) return false;
  const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
  const qsizetype n = FTabControls.size();
  qsizetype i = FTabControls.indexOf(focusWidget());
  i = i < 0 ? 0 : (i + (back ? n - 1 : 1)) % n;
  FTabControls[i]->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  // A spin box reached by Tab gets its text selected, so typing replaces it.
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(FTabControls[i])) spin->selectAll();
  return true;
}

void TFrame2::Accept() {
  // A value typed a moment ago counts, though its timer has not run yet.
  if (FTimer->isActive()) TakeTypedValue();
  // The panel does not close itself; it passes itself as the sender and leaves the rest to the
  // callback.
  if (FOnConfirm)
    FOnConfirm(this, ResizeBoxLinkage::ConfirmedSide(FValues.width),
               ResizeBoxLinkage::ConfirmedSide(FValues.height));
}

void TFrame2::Cancel() {
  // Stopped so that a pending typed value is not applied after the cancel.
  FTimer->stop();
  if (FOnCancel) FOnCancel(this);
}

}  // namespace quillora::ui
