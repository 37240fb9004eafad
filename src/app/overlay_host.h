// The container of the finishing panels (resize, combine, texture, frame, manual brush,
// text): one panel at a time. A modal panel is centred over the workspace on a dimmed
// backdrop that keeps the pointer away from the view beneath; a floating one (the
// manual brush's controls, the text window) leaves the view usable and can be dragged
// by its background.
//
// The host only holds and places a panel; whether one may open (an image loaded, the
// document not busy) is the main window's decision. Keys reach the open panel through
// the main window, which owns the keyboard table.
#pragma once

#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace quillora::ui {

// A panel the host can hold. Enter and Escape come from the main window while the
// panel is open; every panel has an accept and a cancel.
class OverlayPanel : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Enter. The default accepts.
  virtual void EnterPressed() { Accept(); }
  // Escape: closes the panel without changing anything.
  virtual void EscapePressed() { Cancel(); }
  // Other keys the panel wants before its controls (Tab, say); true when consumed.
  virtual bool PanelKey(QKeyEvent*) { return false; }
  virtual void Accept() = 0;
  virtual void Cancel() = 0;
  // A floating panel sits at FloatingPosition() without a backdrop, and the window's
  // other shortcuts (zoom, undo) keep working while it is open.
  virtual bool IsFloating() const { return false; }
  virtual QPoint FloatingPosition() const { return {20, 20}; }
  // A panel that keeps its state between openings (the text window) is hidden on
  // close instead of deleted; its owner deletes it.
  virtual bool KeepOnClose() const { return false; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A floating panel that follows the pointer when its background is dragged, kept
// inside the workspace, and shown translucent while it moves.
class FloatingPanel : public OverlayPanel {
  Q_OBJECT
 public:
  using OverlayPanel::OverlayPanel;
  bool IsFloating() const override { return true; }
  // Where the panel stands in the workspace now.
  QPoint Position() const;
  // Moves it, clamped so that it stays whole inside the workspace.
  void MoveTo(QPoint topLeft);
  // Takes the size its contents ask for now (a part was shown or hidden).
  void FitToContents();

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  // The opacity the panel is drawn with (the drag shows it see-through).
  void SetPanelOpacity(qreal opacity);
  virtual qreal DragOpacity() const { return 0.75; }

 private:
  bool dragging_ = false;
  QPoint dragStartPos_;
  QPoint dragStartMouse_;
};

class OverlayHost : public QWidget {
  Q_OBJECT
 public:
  // Covers `area` (and follows its size) while a panel is open; hidden otherwise.
  explicit OverlayHost(QWidget* area);

  bool IsOpen() const { return !panel_.isNull(); }
  OverlayPanel* Panel() const { return panel_; }

  // Takes `panel` and shows it centred, with the focus inside it. While another panel
  // is open nothing happens: `panel` is deleted and false returned.
  bool Open(OverlayPanel* panel);
  // Closes the open panel now (it is deleted once the current event is done, so a
  // panel may close itself from one of its own handlers).
  void Close();
  // Closes after the current event: the handler that asks may still use the panel.
  void CloseLater();
  // A floating panel's place in the workspace, clamped inside it.
  void MoveFloating(QPoint topLeft);

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  void Place();
  QPointer<OverlayPanel> panel_;
};

}  // namespace quillora::ui
