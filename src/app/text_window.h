// The floating text window of "Add text": the text, its family, size, bold and
// italic, colour and drop shadow, and "Apply text" / "Cancel". The main window places
// and draws the live text on the view and commits it; this window only holds the
// choices and tells the main window when they change. It keeps them between uses and
// fills its font list once.
#pragma once

#include "app/overlay_host.h"

#include <QColor>
#include <QWidget>
#include <functional>

class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QToolButton;

namespace quillora::ui {

class ToggleSwitch;

// The colour panel under the colour button: hues across, light to dark down, and a
// row of greys; a click or a drag picks the colour under the pointer.
class ColorPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ColorPanel(QWidget* parent = nullptr);
  QColor Color() const { return color_; }
  QSize sizeHint() const override { return {240, 132}; }
  // The colour at a point of the panel.
  QColor ColorAt(QPoint p) const;

 signals:
  void colorPicked(const QColor& color);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  QColor color_ = Qt::white;
};

class TextToolWindow : public FloatingPanel {
  Q_OBJECT
 public:
  explicit TextToolWindow(QWidget* parent = nullptr);

  QString Text() const;
  // The family chosen (trimmed; "Arial" when none).
  QString Family() const;
  float FontSize() const;
  bool Bold() const;
  bool Italic() const;
  QColor TextColor() const { return color_; }
  bool Shadow() const;

  // The font list filled with the installed families, once; later calls do nothing.
  void PopulateFontListBox();
  bool FontListFilled() const { return fontListFilled_; }
  // Makes `family` the chosen one and selects it in the list when it is there
  // (compared after normalising).
  void SelectFamily(const QString& family);
  // The size box follows a size set elsewhere (scaling with the handles); the box
  // shows it within its own range.
  void ShowFontSize(float size);
  // The highlight pulses while the window is visible.
  void StartPulse();
  qreal PulseOpacity() const { return pulseOpacity_; }

  // Typing in the edit box.
  std::function<void()> FOnTextChanged;
  // Family, size, bold, italic, colour or shadow changed.
  std::function<void()> FOnStyleChanged;
  std::function<void()> FOnApply;   // "Apply text"
  std::function<void()> FOnCancel;  // "Cancel"
  std::function<void()> FOnEnter;   // Enter anywhere in the window

  void Accept() override;
  void Cancel() override;
  void EnterPressed() override;
  bool KeepOnClose() const override { return true; }
  QPoint FloatingPosition() const override { return position_; }
  void SetFloatingPosition(QPoint p) { position_ = p; }

  QLineEdit* TextToolEdit;
  QListWidget* FontListBox;
  QDoubleSpinBox* NumberBox1;
  QPushButton* minusButton;
  QPushButton* plusButton;
  QToolButton* BoldButton;
  QToolButton* ItalicButton;
  QPushButton* FontColor;
  ColorPanel* FontColorRect;
  ToggleSwitch* ShadowCheckBox;
  QPushButton* ApplyTextButton;
  QPushButton* CancelTextButton;

 protected:
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void UpdateEditFont();
  void FontColorClick();
  void FontColorTimerTimer();
  void PulseTimerTimer();
  void SetColor(const QColor& color);

  QColor color_ = Qt::white;
  QString family_;
  bool fontListFilled_ = false;
  QTimer* FontColorTimer;
  QTimer* FTextBoxPulseTimer;
  qreal pulseOpacity_ = 0.0;
  qreal pulseStep_ = 0.02;
  QPoint position_{-1, -1};
};

}  // namespace quillora::ui
