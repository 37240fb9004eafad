// The script editor TFormScriptEditor: a borderless window that stays above the main
// window, where the user writes, opens, saves and runs scripts on the current image.
// Buttons insert every command pre-filled with the main window's current settings; a
// reference panel explains the language; a progress line and "Cancel" follow a run.
//
// Running is the main window's: "Run" parses the text, and when it is sound hands it to
// FOnRunScript; the main window reports back through UpdateProgress and FinishRun.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QMenu;

namespace quillora::ui {

struct FileDialogRequest;

// The main window's settings the insertion buttons write.
struct ScriptEditorState {
  int effectNumber = 0;  // 0: none selected
  int P[5] = {50, 50, 50, 50, 50};
  float textureStrength = 50.0f;
  float textureScale = 1.0f;
  int textureIndex = 0;  // 0-based entry of the script's texture list
  float frameSize = 20.0f;
  uint32_t frameColor = 0xFFFFFFFF;
  int frameIndex = 0;  // 0-based entry of the script's frame list
};

// The folder "Quillora" in the user's documents, where script dialogs open (made when
// `create` and it is missing).
QString ScriptFolder(bool create);

// The reference text of the help panel.
QString ScriptReferenceText();
// The script placed in the editor when it is created.
QString DefaultScriptText();

class TFormScriptEditor : public QWidget {
  Q_OBJECT
 public:
  explicit TFormScriptEditor(QWidget* parent = nullptr);

  // The main window's settings, copied each time the editor is shown.
  void SetCurrentState(const ScriptEditorState& state);
  // A run's step: the progress bar at AStep / ATotal and "Step %d/%d: %s".
  void UpdateProgress(int AStep, int ATotal, const QString& AStepName);
  // The run ended: an empty error means success.
  void FinishRun(const QString& AError);
  bool Running() const { return FRunning; }

  QString ScriptText() const;
  void SetScriptText(const QString& text);
  QString StatusText() const;

  // "Run" with a script that parsed: the main window runs it.
  std::function<void(const QString& scriptText)> FOnRunScript;
  // "Cancel" while running.
  std::function<void()> FOnCancel;
  // The main view is centred again after a run.
  std::function<void()> FOnFinished;
  // The file dialogs and messages (a test answers them).
  std::function<QString(const FileDialogRequest&)> FAskOpenFile;
  std::function<QString(FileDialogRequest&)> FAskSaveFile;
  std::function<void(const QString&)> FShowMessage;

  void RunClick();
  void CancelClick();
  void OpenClick();
  void SaveClick();
  void HelpClick();
  // Inserts `line` after the caret's line; the caret goes to its end.
  void InsertLine(const QString& line);
  // The lines the insertion buttons write (by the button's English caption).
  QString LineFor(const QString& button) const;
  QString BlendLine(const QString& mode) const;

  QPlainTextEdit* MemoScript;
  QPlainTextEdit* MemoHelp;
  QPushButton* openButton;
  QPushButton* saveButton;
  QPushButton* runButton;
  QPushButton* closeButton;
  QPushButton* cancelButton;
  QPushButton* helpButton;
  QLabel* LblStatus;
  QProgressBar* ProgressBar1;

 signals:
  // A step was shown.
  void stepShown(int step, int total, const QString& description);

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetStatus(const QString& text, uint32_t argb);
  void SetRunning(bool running);

  ScriptEditorState state_;
  bool FRunning = false;
  QString FCurrentFilePath;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace quillora::ui
