// The resize panel TFrame2: a new size in pixels or percent for both sides, linked by
// the aspect lock. It only reports the size; the main window scales the document.
#pragma once

#include "app/overlay_host.h"
#include "tools/resize.h"

#include <QList>
#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QPushButton;
class QTimer;

namespace quillora::ui {

class TFrame2 : public OverlayPanel {
  Q_OBJECT
 public:
  using TResizeConfirmEvent = std::function<void(QObject* Sender, int NewWidth, int NewHeight)>;

  explicit TFrame2(QWidget* parent = nullptr);

  TResizeConfirmEvent FOnConfirm;
  std::function<void(QObject* Sender)> FOnCancel;

  // The size the panel opens with: the pixel boxes show it, both percentages 100.
  void SetInitialSize(int AWidth, int AHeight);
  // The width % box gets the focus, its text all selected once the current event is done.
  void FocusPercentBox();

  void EnterPressed() override;
  bool PanelKey(QKeyEvent* event) override;
  void Accept() override;
  void Cancel() override;

  QDoubleSpinBox* widthBox;
  QDoubleSpinBox* widthPercentBox;
  QDoubleSpinBox* heightBox;
  QDoubleSpinBox* heightPercentBox;
  QCheckBox* lockBox;
  QPushButton* okButton;
  QPushButton* cancelButton;

  // The Tab order: width, width %, height, height %, the lock, "Cancel", "OK".
  const QList<QWidget*>& TabControls() const { return FTabControls; }

 private:
  QDoubleSpinBox* BoxOf(ResizeBox box) const;
  // A box took `value`: the others follow by the linkage, without echoing back.
  void BoxChanged(ResizeBox box, double value);
  void ShowValues();
  // A typed text that converts becomes the box's value (the 120 ms timer's end, or a
  // confirm that comes first).
  void TakeTypedValue();

  ResizeBoxLinkage FLinkage{0, 0};
  ResizeBoxValues FValues;
  bool FUpdating = false;
  QTimer* FTimer;
  ResizeBox FLastEditedBox = ResizeBox::Width;
  QList<QWidget*> FTabControls;
};

}  // namespace quillora::ui
