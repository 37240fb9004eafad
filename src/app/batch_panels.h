// The two panels of batch processing: the preparation panel, beside which the user picks
// the effect and tunes the sliders on the first photo (or loads a script), and the run
// overlay that covers the window while the files are processed.
#pragma once

#include "app/overlay_host.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace quillora::ui {

class BatchPrepPanel : public FloatingPanel {
  Q_OBJECT
 public:
  explicit BatchPrepPanel(QWidget* parent = nullptr);

  // "Batch will run script: NAME" once a script is loaded; the instructions otherwise.
  void ShowScriptName(const QString& fileName);
  void ShowInstructions();
  QString Text() const;

  std::function<void()> FOnStart;       // "Start batch"
  std::function<void()> FOnCancel;      // "Cancel batch"
  std::function<void()> FOnLoadScript;  // "Load script..."

  void Accept() override;
  void Cancel() override;
  QPoint FloatingPosition() const override { return position_; }
  void SetFloatingPosition(QPoint p) { position_ = p; }

  QLabel* FBatchMsgLabel;
  QPushButton* FBatchStartBtn;
  QPushButton* FBatchCancelPreBtn;
  QPushButton* loadScriptButton;

 private:
  QPoint position_{20, 20};
};

// A dark layer over the whole window with a centred box: "Processing image %d of %d...",
// the files that failed so far, and "Cancel batch".
class BatchRunOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit BatchRunOverlay(QWidget* window);

  void SetProgressText(const QString& text);
  void SetFailures(const QStringList& failures);
  QString ProgressText() const;

  std::function<void()> FOnCancel;
  QPushButton* FBatchCancelBtn;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  QWidget* FBatchOverlayPanel;
  QLabel* FBatchLabel;
  QLabel* failures_;
};

}  // namespace quillora::ui
