/*
 * A frameless tool window for writing, opening, saving and running scripts. Insert buttons add
 * template lines after the caret's line, filled from a ScriptEditorState snapshot that the owner
 * supplies through SetCurrentState. RunClick parses the text and passes it to FOnRunScript only
 * when it parses and holds commands; the owner then reports through UpdateProgress and ends with
 * FinishRun, which clears the running state that locks the memo and most buttons. File dialogs and
 * messages go through callbacks (FAskOpenFile, FAskSaveFile, FShowMessage), and each step that
 * needs one is skipped while it is unset.
 */
#include "app/script_editor.h"

#include "app/main_window.h"
#include "app/texts.h"
#include "app/theme.h"
#include "engine/numeric.h"
#include "scripting/script_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

namespace quillora::ui {

namespace {
// Colours in ARGB form, turned into QColor with fromRgba.
constexpr uint32_t kScriptText = 0xFFAAFFAA;
constexpr uint32_t kStatusError = 0xFFFF6666;
constexpr uint32_t kStatusRunning = 0xFFAAAAAA;
constexpr uint32_t kStatusDone = 0xFF66FF66;
// At most this many parse errors are listed in the message; the rest are only counted.
constexpr int kErrorsShown = 5;
// Height in pixels of the strip at the top that drags the window; the title label is 8 pixels
// shorter.
constexpr int kTitleHeight = 40;
// Description and pattern pairs separated by bars, passed unchanged to the file dialog callbacks
// in FileDialogRequest.
const char* const kOpenFilter =
    "Quillora Script (*.qls)|*.qls|Text files (*.txt)|*.txt|All files|*.*";
const char* const kSaveFilter = "Quillora Script (*.qls)|*.qls|Text files (*.txt)|*.txt";

// The insertion buttons: caption and the command's syntax as its tooltip.
struct InsertButton {
  const char* caption;
  const char* syntax;
};
// The order sets the grid: two buttons per row, even indices on the left. Each caption is also the
// key LineFor matches and the suffix of the button's object name, so renaming one here needs the
// same change in LineFor.
constexpr InsertButton kInsertButtons[] = {
    {"Effect (current)", "EFFECT <id> <P1> <P2> <P3> <P4> <P5>"},
    {"Save", "SAVE <slot>"},
    {"Load", "LOAD <slot>"},
    {"Swap", "SWAP [<slot>]"},
    {"Reset", "RESET"},
    {"Blend", "BLEND <slot> <opacity> [<mode>]"},
    {"Texture", "TEXTURE [#N] [<strength> <scale>]"},
    {"Frame", "FRAME [#N] [<margin> [<color>]]"},
    {"Frame (brushstrokes)", "FRAME brushstrokes <width> [<color>] [brush=<N>]"},
    {"Text", "TEXT <x> <y> '<string>' [options]"},
    {"Font", "FONT <name> <size> [<style>] [<color>]"},
    {"Resize", "RESIZE <width> <height>"},
    {"Clear", "CLEAR"},
    {"Do not clear", "NOCLEAR"},
};

// "0.##": at most two decimals, no trailing zeros, a point whatever the locale (the
// parser reads both).
QString Decimal2(double v) {
  // Example: 1.5 formats as "1.50", then trims to "1.5"; 2 goes "2.00", "2.0", "2.", "2". The
  // contains('.') test runs before each chop, so "100" is never shortened.
  QString s = QString::number(v, 'f', 2);
  while (s.contains(QLatin1Char('.')) &&
         (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
    s.chop(1);
  return s;
}

// Eight uppercase hex digits, alpha first, zero-padded: 0x00FF0000 gives "#00FF0000".
QString HexColor(uint32_t argb) {
  return QLatin1Char('#') + QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}
}  // namespace

// Each entry is one script line; they are joined by newlines with none after the last one.
QString DefaultScriptText() {
  const QStringList lines = {
      QStringLiteral("# Quillora Example Script"),
      QStringLiteral("# Lines starting with # are comments"),
      QStringLiteral("####################################"),
      QString(),
      QStringLiteral("#Start from the source image"),
      QStringLiteral("RESET"),
      QStringLiteral("EFFECT Watercolor 30 40 40 100 20"),
      QStringLiteral("SAVE myslot"),
      QStringLiteral("RESET"),
      QStringLiteral("EFFECT Watercolor2 90 20 55 20 55"),
      QStringLiteral("BLEND myslot 50"),
      QStringLiteral("SAVE myslot"),
      QStringLiteral("NOCLEAR"),
      QStringLiteral("EFFECT WatercolorSplashes 10 70 10 50 80"),
      QStringLiteral("BLEND myslot 70"),
      QStringLiteral("EFFECT Adjustments 55 52 55 15 52"),
      QStringLiteral("FONT Georgia 24 italic #AAFFFFFF"),
      QStringLiteral("TEXT 99% 99% 'Quillora' shadow=on"),
      QStringLiteral("FRAME brushstrokes 20 #FFFFFFFF"),
      QStringLiteral("TEXTURE #2 30 1"),
  };
  return lines.join(QLatin1Char('\n'));
}

TFormScriptEditor::TFormScriptEditor(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("ScriptEditor"));
  setWindowTitle(T("Script Editor"));
  setAttribute(Qt::WA_TranslucentBackground);
  resize(980, 640);

  auto* title = new QLabel(T("Script Editor"), this);
  QFont tf = title->font();
  tf.setPixelSize(16);
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  title->setFixedHeight(kTitleHeight - 8);
  // The title lets presses through to the window, where mousePressEvent starts the drag.
  title->setAttribute(Qt::WA_TransparentForMouseEvents);

  MemoScript = new QPlainTextEdit(this);
  MemoScript->setObjectName(QStringLiteral("MemoScript"));
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(15);
  MemoScript->setFont(mono);
  MemoScript->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoScript->setStyleSheet(QStringLiteral("QPlainTextEdit#MemoScript { color: %1; }")
                                .arg(QColor::fromRgba(kScriptText).name()));
  // The filter sits on the viewports because that is where presses in the edits land.
  MemoScript->viewport()->installEventFilter(this);
  MemoHelp = new QPlainTextEdit(this);
  MemoHelp->setReadOnly(true);
  MemoHelp->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The help memo starts hidden and empty; HelpClick fills it the first time it is shown.
  MemoHelp->hide();
  MemoHelp->viewport()->installEventFilter(this);

  openButton = new QPushButton(T("Open..."), this);
  saveButton = new QPushButton(T("Save as..."), this);
  runButton = new QPushButton(T("Run"), this);
  closeButton = new QPushButton(T("Close"), this);
  cancelButton = new QPushButton(T("Cancel"), this);
  helpButton = new QPushButton(QStringLiteral("?"), this);
  helpButton->setFixedWidth(32);
  helpButton->setToolTip(T("Help"));
  for (QPushButton* b : {openButton, saveButton, runButton, closeButton, cancelButton, helpButton})
    b->setAutoDefault(false);
  // Cancel is enabled only while a script runs (see SetRunning).
  cancelButton->setEnabled(false);
  LblStatus = new QLabel(this);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedHeight(8);
  ProgressBar1->hide();

  auto* insertBox = new QGridLayout;
  insertBox->setSpacing(4);
  auto* insertTitle = new QLabel(T("Insert command"), this);
  int index = 0;
  for (const InsertButton& button : kInsertButtons) {
    const QString caption = QString::fromUtf8(button.caption);
    auto* b = new QPushButton(T(button.caption), this);
    b->setAutoDefault(false);
    b->setToolTip(QString::fromUtf8(button.syntax));
    // The object name uses the untranslated caption, so it stays the same in every language.
    b->setObjectName(QStringLiteral("insert:") + caption);
    insertBox->addWidget(b, index / 2, index % 2);
    ++index;
    // Blend opens a menu of modes instead of inserting at once; each action inserts a BLEND line
    // with its mode.
    if (caption == QLatin1String("Blend")) {
      auto* menu = new QMenu(b);
      for (const char* mode : {"normal", "multiply", "darken", "lighten"}) {
        const QString m = QString::fromLatin1(mode);
        menu->addAction(m, this, [this, m] { InsertLine(BlendLine(m)); });
      }
      connect(b, &QPushButton::clicked, this,
              [b, menu] { menu->popup(b->mapToGlobal(QPoint(0, b->height()))); });
    } else {
      // The untranslated caption is captured, because LineFor matches English captions.
      connect(b, &QPushButton::clicked, this, [this, caption] { InsertLine(LineFor(caption)); });
    }
  }

  auto* left = new QVBoxLayout;
  left->addWidget(insertTitle);
  left->addLayout(insertBox);
  left->addStretch(1);

  auto* memos = new QHBoxLayout;
  memos->addWidget(MemoScript, 3);
  memos->addWidget(MemoHelp, 2);

  auto* body = new QHBoxLayout;
  body->addLayout(left);
  body->addLayout(memos, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(openButton);
  buttons->addWidget(saveButton);
  buttons->addWidget(helpButton);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton);
  buttons->addWidget(runButton);
  buttons->addWidget(closeButton);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 8, 18, 14);
  column->setSpacing(8);
  column->addWidget(title);
  column->addLayout(body, 1);
  column->addWidget(LblStatus);
  column->addWidget(ProgressBar1);
  column->addLayout(buttons);

  connect(runButton, &QPushButton::clicked, this, &TFormScriptEditor::RunClick);
  connect(cancelButton, &QPushButton::clicked, this, &TFormScriptEditor::CancelClick);
  connect(openButton, &QPushButton::clicked, this, &TFormScriptEditor::OpenClick);
  connect(saveButton, &QPushButton::clicked, this, &TFormScriptEditor::SaveClick);
  connect(helpButton, &QPushButton::clicked, this, &TFormScriptEditor::HelpClick);
  connect(closeButton, &QPushButton::clicked, this, [this] {
    // Close is ignored while a script runs, as well as disabled by SetRunning.
    if (!FRunning) hide();
  });
  auto* run = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(run, &QShortcut::activated, this, &TFormScriptEditor::RunClick);
  auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  connect(save, &QShortcut::activated, this, [this] {
    // The shortcut stays active while the Save button is disabled, hence its own FRunning check;
    // F5 relies on the one in RunClick.
    if (!FRunning) SaveClick();
  });

  SetScriptText(DefaultScriptText());
}

void TFormScriptEditor::SetCurrentState(const ScriptEditorState& state) { state_ = state; }

QString TFormScriptEditor::ScriptText() const { return MemoScript->toPlainText(); }

// The caret goes to the start of the last line, so the first insert adds its line after the last
// line.
void TFormScriptEditor::SetScriptText(const QString& text) {
  MemoScript->setPlainText(text);
  QTextCursor c = MemoScript->textCursor();
  c.movePosition(QTextCursor::End);
  c.movePosition(QTextCursor::StartOfBlock);
  MemoScript->setTextCursor(c);
}

QString TFormScriptEditor::StatusText() const { return LblStatus->text(); }

void TFormScriptEditor::SetStatus(const QString& text, uint32_t argb) {
  LblStatus->setText(text);
  // A zero argb clears the style sheet and leaves the label's default colour.
  LblStatus->setStyleSheet(argb ? QStringLiteral("color: %1;").arg(QColor::fromRgba(argb).name())
                                : QString());
}

// Builds the template for an untranslated caption. State values below zero mean there is no
// current value, and give a bare or default command instead. Example: effect 12 with P = 30 40 50
// 60 70 gives "EFFECT 12 30 40 50 60 70". An unknown caption returns an empty string, which
// InsertLine ignores.
QString TFormScriptEditor::LineFor(const QString& button) const {
  const ScriptEditorState& s = state_;
  if (button == QLatin1String("Effect (current)")) {
    if (s.effectNumber <= 0) return QStringLiteral("EFFECT 100 50 50 50 50 50");
    return QStringLiteral("EFFECT %1 %2 %3 %4 %5 %6")
        .arg(s.effectNumber)
        .arg(s.P[0])
        .arg(s.P[1])
        .arg(s.P[2])
        .arg(s.P[3])
        .arg(s.P[4]);
  }
  if (button == QLatin1String("Save")) return QStringLiteral("SAVE myslot");
  if (button == QLatin1String("Load")) return QStringLiteral("LOAD myslot");
  if (button == QLatin1String("Swap")) return QStringLiteral("SWAP src");
  if (button == QLatin1String("Reset")) return QStringLiteral("RESET");
  if (button == QLatin1String("Blend")) return BlendLine(QStringLiteral("normal"));
  if (button == QLatin1String("Texture")) {
    if (s.textureStrength < 0 || s.textureScale < 0) return QStringLiteral("TEXTURE");
    // Strength goes through RoundEven; scale is written with up to two decimals by Decimal2.
    return QStringLiteral("TEXTURE #%1 %2 %3")
        .arg(s.textureIndex)
        .arg(RoundEven(s.textureStrength))
        .arg(Decimal2(s.textureScale));
  }
  if (button == QLatin1String("Frame")) {
    if (s.frameSize < 0) return QStringLiteral("FRAME");
    QString line = QStringLiteral("FRAME");
    // A negative frame index leaves out the "#N" part.
    if (s.frameIndex >= 0) line += QStringLiteral(" #%1").arg(s.frameIndex);
    line += QStringLiteral(" %1 %2").arg(RoundEven(s.frameSize)).arg(HexColor(s.frameColor));
    return line;
  }
  if (button == QLatin1String("Frame (brushstrokes)")) {
    if (s.frameSize < 0) return QStringLiteral("FRAME brushstrokes 60");
    return QStringLiteral("FRAME brushstrokes %1 %2")
        .arg(RoundEven(s.frameSize))
        .arg(HexColor(s.frameColor));
  }
  if (button == QLatin1String("Text")) return QStringLiteral("TEXT 50% 50% \"Quillora\"");
  if (button == QLatin1String("Font")) return QStringLiteral("FONT Arial 48 bold #FFFFFFFF");
  if (button == QLatin1String("Resize")) return QStringLiteral("RESIZE 1920 1080");
  if (button == QLatin1String("Clear")) return QStringLiteral("CLEAR");
  if (button == QLatin1String("Do not clear")) return QStringLiteral("NOCLEAR");
  return QString();
}

QString TFormScriptEditor::BlendLine(const QString& mode) const {
  QString line = QStringLiteral("BLEND myslot 50");
  // The normal mode is left out of the line.
  if (mode != QLatin1String("normal")) line += QLatin1Char(' ') + mode;
  return line;
}

// Ignored for an empty line or while running. The line goes after the end of the caret's line, and
// the caret is left at the end of the new line.
void TFormScriptEditor::InsertLine(const QString& line) {
  if (line.isEmpty() || FRunning) return;
  QTextCursor c = MemoScript->textCursor();
  c.movePosition(QTextCursor::EndOfBlock);
  // After the caret's line; an empty memo simply gets the line.
  if (MemoScript->document()->isEmpty())
    c.insertText(line);
  else
    c.insertText(QLatin1Char('\n') + line);
  MemoScript->setTextCursor(c);
  MemoScript->setFocus();
}

// An empty text, parse errors and a script of comments only each stop with a status and never
// reach FOnRunScript. The text is split on '\n' only.
void TFormScriptEditor::RunClick() {
  if (FRunning) return;
  const QString text = ScriptText();
  if (text.trimmed().isEmpty()) {
    SetStatus(T("Script is empty"), 0);
    return;
  }
  TScript commands;
  QStringList errors;
  if (!ParseScript(text.split(QLatin1Char('\n')), commands, errors)) {
    SetStatus(T("Parse errors found"), kStatusError);
    // Example: 8 errors list the first 5, then "... and 3 more errors"; the translated text's %d
    // is replaced directly.
    QString message = T("Script errors:") + QStringLiteral("\n\n") +
                      errors.mid(0, kErrorsShown).join(QLatin1Char('\n'));
    if (errors.size() > kErrorsShown)
      message += QLatin1Char('\n') +
                 T("... and %d more errors")
                     .replace(QStringLiteral("%d"), QString::number(errors.size() - kErrorsShown));
    if (FShowMessage) FShowMessage(message);
    return;
  }
  // Comments only: nothing to run.
  if (commands.empty()) {
    SetStatus(T("Script is empty"), 0);
    return;
  }
  // Set before the callback, so a FinishRun called from inside FOnRunScript is not undone
  // afterwards.
  SetRunning(true);
  ProgressBar1->setValue(0);
  ProgressBar1->show();
  SetStatus(T("Running..."), kStatusRunning);
  if (FOnRunScript) FOnRunScript(text);
}

void TFormScriptEditor::SetRunning(bool running) {
  FRunning = running;
  // Run, open, save and close are disabled and the memo made read-only while running; Cancel is
  // enabled only then, and help stays usable.
  for (QPushButton* b : {runButton, openButton, saveButton, closeButton}) b->setEnabled(!running);
  cancelButton->setEnabled(running);
  MemoScript->setReadOnly(running);
}

void TFormScriptEditor::CancelClick() {
  // Only asks the owner to stop; the running state lasts until the owner calls FinishRun.
  if (FRunning && FOnCancel) FOnCancel();
}

void TFormScriptEditor::UpdateProgress(int AStep, int ATotal, const QString& AStepName) {
  // Example: step 3 of 8 gives 37.5, rounded by lround to 38. A total of zero leaves the bar as it
  // is instead of dividing by zero.
  if (ATotal > 0) ProgressBar1->setValue(int(std::lround(double(AStep) / ATotal * 100.0)));
  SetStatus(TF("Step %d/%d: %s", {QString::number(AStep), QString::number(ATotal), AStepName}),
            kStatusRunning);
  emit stepShown(AStep, ATotal, AStepName);
}

// An empty error means success. The running state is cleared before FOnFinished, so the callback
// finds the editor usable again.
void TFormScriptEditor::FinishRun(const QString& AError) {
  SetRunning(false);
  ProgressBar1->hide();
  if (!AError.isEmpty())
    SetStatus(T("Error: ") + AError, kStatusError);
  else
    SetStatus(T("Script completed successfully"), kStatusDone);
  if (FOnFinished) FOnFinished();
}

// A "Quillora" folder under the user's documents; it is created only when `create` is true (for
// saving), and the result of mkpath is not checked.
QString ScriptFolder(bool create) {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString folder = QDir(docs).filePath(QStringLiteral("Quillora"));
  if (create) QDir().mkpath(folder);
  return folder;
}

void TFormScriptEditor::OpenClick() {
  if (FRunning || !FAskOpenFile) return;
  FileDialogRequest request;
  request.title = T("Open Script");
  request.filter = QString::fromUtf8(kOpenFilter);
  request.folder = ScriptFolder(false);
  const QString path = FAskOpenFile(request);
  // An empty path means the dialog was dismissed.
  if (path.isEmpty()) return;
  QStringList lines;
  // ReadScriptFile reports failure by throwing; the message is shown and the memo and current path
  // stay as they were.
  try {
    lines = ReadScriptFile(path);
  } catch (const std::exception& e) {
    if (FShowMessage) FShowMessage(What(e));
    return;
  }
  SetScriptText(lines.join(QLatin1Char('\n')));
  FCurrentFilePath = path;
  SetStatus(T("Opened: ") + QFileInfo(path).fileName(), 0);
}

void TFormScriptEditor::SaveClick() {
  if (FRunning || !FAskSaveFile) return;
  FileDialogRequest request;
  request.title = T("Save Script");
  request.filter = QString::fromUtf8(kSaveFilter);
  request.defaultExtension = QStringLiteral("qls");
  request.folder = ScriptFolder(true);
  // The last opened or saved path is offered as the initial file name.
  request.fileName = FCurrentFilePath;
  const QString path = FAskSaveFile(request);
  if (path.isEmpty()) return;
  // Written whole or not at all: a failed save never leaves half a script.
  QSaveFile file(path);
  // QSaveFile writes a temporary file and replaces the target only on commit; a failure in
  // opening, writing or committing shows the file's error string.
  if (!file.open(QIODevice::WriteOnly) || file.write(ScriptText().toUtf8()) < 0 || !file.commit()) {
    if (FShowMessage) FShowMessage(file.errorString());
    return;
  }
  FCurrentFilePath = path;
  SetStatus(T("Saved: ") + QFileInfo(path).fileName(), 0);
}

void TFormScriptEditor::HelpClick() {
  // A second click hides the reference; it is loaded only once, the first time it is shown.
  if (MemoHelp->isVisible()) {
    MemoHelp->hide();
    return;
  }
  if (MemoHelp->document()->isEmpty()) {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(16);
    MemoHelp->setFont(f);
    MemoHelp->setPlainText(ScriptReferenceText());
  }
  MemoHelp->show();
}

void TFormScriptEditor::keyPressEvent(QKeyEvent* event) {
  // Escape hides the window unless a script runs, and is accepted either way so it does not reach
  // the parent.
  if (event->key() == Qt::Key_Escape) {
    if (!FRunning) hide();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TFormScriptEditor::eventFilter(QObject* watched, QEvent* event) {
  // A click in the script (or on the reference itself) folds the reference away.
  if (event->type() == QEvent::MouseButtonPress &&
      (watched == MemoScript->viewport() || watched == MemoHelp->viewport()))
    MemoHelp->hide();
  // The press still goes on to the memo itself.
  return QWidget::eventFilter(watched, event);
}

void TFormScriptEditor::paintEvent(QPaintEvent*) {
  // The rounded window background, inset half a pixel so the one-pixel stroke lies on whole
  // pixels.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(theme::kMenuStroke));
  p.setBrush(QColor(theme::kMenuFill));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// The title area moves the window.
void TFormScriptEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && event->position().y() < kTitleHeight) {
    dragging_ = true;
    // The offset between the pointer and the window's top-left is kept, so the window stays under
    // the same point of the title while dragged.
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  }
}

void TFormScriptEditor::mouseMoveEvent(QMouseEvent* event) {
  // Moves only after a press in the title strip started a drag.
  if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
}

// The release of any button ends the drag.
void TFormScriptEditor::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace quillora::ui
