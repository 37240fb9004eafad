/*
 * Builds the two batch widgets and hands their button clicks to callbacks that the owner sets.
 * BatchPrepPanel is a floating panel with a message label that switches between the instructions
 * and the loaded script's name, and it refits itself after each switch. Its Start and Cancel
 * buttons go through Accept and Cancel, which call FOnStart and FOnCancel only when they are set.
 * BatchRunOverlay is a child widget that covers the whole window and follows its size through an
 * event filter. It dims everything beneath, keeps its box centred after each text change, and
 * takes mouse presses and wheel turns so they go no further.
 */
#include "app/batch_panels.h"

#include "app/texts.h"
#include "app/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace quillora::ui {

namespace {
constexpr int kPanelWidth = 420;
constexpr int kFailuresShown = 6;  // the newest; the final report lists them all
}  // namespace

// ---- preparation -------------------------------------------------------------------------

BatchPrepPanel::BatchPrepPanel(QWidget* parent) : FloatingPanel(parent) {
  setObjectName(QStringLiteral("BatchPrep"));
  auto* title = new QLabel(T("Batch mode"), this);
  QFont f = title->font();
  f.setPixelSize(15);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  FBatchMsgLabel = new QLabel(this);
  FBatchMsgLabel->setWordWrap(true);
  // 420 - 32 = 388 pixels: the panel width less the column's 16-pixel margins on each side, so the
  // wrapped text fills the column.
  FBatchMsgLabel->setFixedWidth(kPanelWidth - 32);
  FBatchStartBtn = new QPushButton(T("Start batch"), this);
  FBatchCancelPreBtn = new QPushButton(T("Cancel batch"), this);
  auto* advanced = new QLabel(T("Advanced: run a script instead of the current effect"), this);
  advanced->setWordWrap(true);
  loadScriptButton = new QPushButton(T("Load script..."), this);
  // No button becomes the default one that Enter would click.
  for (QPushButton* b : {FBatchStartBtn, FBatchCancelPreBtn, loadScriptButton})
    b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FBatchCancelPreBtn);
  buttons->addWidget(FBatchStartBtn);
  auto* script = new QHBoxLayout;
  script->addWidget(advanced, 1);
  script->addWidget(loadScriptButton);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 14);
  column->setSpacing(10);
  column->addWidget(title);
  column->addWidget(FBatchMsgLabel);
  column->addLayout(buttons);
  column->addLayout(script);

  connect(FBatchStartBtn, &QPushButton::clicked, this, &BatchPrepPanel::Accept);
  connect(FBatchCancelPreBtn, &QPushButton::clicked, this, &BatchPrepPanel::Cancel);
  // An unset FOnLoadScript makes this click do nothing, as with the other two buttons.
  connect(loadScriptButton, &QPushButton::clicked, this, [this] {
    if (FOnLoadScript) FOnLoadScript();
  });
  // The panel opens already holding the instructions and sized to them.
  ShowInstructions();
}

void BatchPrepPanel::ShowInstructions() {
  FBatchMsgLabel->setText(
      T("To start batch processing, choose the desired effect and parameters "
        "and when ready press the 'Start batch' button"));
  // Wrapped text can take a different number of lines, so the panel is refitted.
  FitToContents();
}

void BatchPrepPanel::ShowScriptName(const QString& fileName) {
  FBatchMsgLabel->setText(TF("Batch will run script: %s", {fileName}));
  FitToContents();
}

QString BatchPrepPanel::Text() const { return FBatchMsgLabel->text(); }

void BatchPrepPanel::Accept() {
  if (FOnStart) FOnStart();
}

void BatchPrepPanel::Cancel() {
  if (FOnCancel) FOnCancel();
}

// ---- run overlay -------------------------------------------------------------------------

BatchRunOverlay::BatchRunOverlay(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("BatchOverlay"));
  FBatchOverlayPanel = new QWidget(this);
  FBatchOverlayPanel->setObjectName(QStringLiteral("BatchOverlayPanel"));
  // A plain QWidget paints a style sheet's background and border only with this attribute set.
  FBatchOverlayPanel->setAttribute(Qt::WA_StyledBackground);
  FBatchOverlayPanel->setStyleSheet(
      QStringLiteral("QWidget#BatchOverlayPanel { background: %1; border: 1px solid %2; "
                     "border-radius: 12px; }")
          .arg(QColor(theme::kMenuFill).name(QColor::HexArgb),
               QColor(theme::kMenuStroke).name(QColor::HexArgb)));
  FBatchLabel = new QLabel(FBatchOverlayPanel);
  FBatchLabel->setAlignment(Qt::AlignCenter);
  QFont f = FBatchLabel->font();
  f.setPixelSize(16);
  FBatchLabel->setFont(f);
  failures_ = new QLabel(FBatchOverlayPanel);
  failures_->setWordWrap(true);
  failures_->setStyleSheet(QStringLiteral("color: #FF6666;"));
  // Stays hidden until SetFailures gets a non-empty list.
  failures_->hide();
  FBatchCancelBtn = new QPushButton(T("Cancel batch"), FBatchOverlayPanel);
  FBatchCancelBtn->setAutoDefault(false);
  auto* column = new QVBoxLayout(FBatchOverlayPanel);
  column->setContentsMargins(24, 18, 24, 18);
  column->setSpacing(12);
  column->addWidget(FBatchLabel);
  column->addWidget(failures_);
  column->addWidget(FBatchCancelBtn, 0, Qt::AlignHCenter);
  FBatchOverlayPanel->setFixedWidth(kPanelWidth);
  connect(FBatchCancelBtn, &QPushButton::clicked, this, [this] {
    if (FOnCancel) FOnCancel();
  });
  // The overlay is a child outside any layout, so it watches the window's resizes to keep covering
  // it.
  window->installEventFilter(this);
  setGeometry(window->rect());
  hide();
}

void BatchRunOverlay::SetProgressText(const QString& text) {
  FBatchLabel->setText(text);
  FBatchOverlayPanel->adjustSize();
  // With the overlay at 1000x700 and the box at 420x150, the box moves to (290, 275).
  FBatchOverlayPanel->move((width() - FBatchOverlayPanel->width()) / 2,
                           (height() - FBatchOverlayPanel->height()) / 2);
}

void BatchRunOverlay::SetFailures(const QStringList& failures) {
  failures_->setVisible(!failures.isEmpty());
  failures_->setText(
      failures.mid(std::max(0, int(failures.size()) - kFailuresShown)).join(QLatin1Char('\n')));
  // The box has changed height, so it is sized and centred again.
  SetProgressText(FBatchLabel->text());
}

QString BatchRunOverlay::ProgressText() const { return FBatchLabel->text(); }

bool BatchRunOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    SetProgressText(FBatchLabel->text());
  }
  // Returns false, so the window still handles its own resize.
  return false;
}

void BatchRunOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Half-transparent black over the whole window; the box draws its own background on top.
  p.fillRect(rect(), QColor::fromRgba(0x80000000));
}

// The window beneath waits: nothing may change the document while files are processed.
void BatchRunOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void BatchRunOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }

}  // namespace quillora::ui
