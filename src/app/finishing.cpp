// The finishing tools of the main window: the panels over the workspace (resize,
// combine, texture, frame) and what their results do to the document.
#include "app/main_window.h"

#include "app/combine_panel.h"
#include "app/effect_panel.h"
#include "app/main_menu.h"
#include "app/overlay_host.h"
#include "app/resize_panel.h"
#include "app/texts.h"
#include "app/workspace_area.h"
#include "app/workspace_view.h"
#include "tools/resize.h"

#include <QKeyEvent>
#include <QTimer>

namespace quillora::ui {

void TForm1::ConnectFinishingTools() {
  connect(FEffectPanel->resizeButton, &QAbstractButton::clicked, this, &TForm1::ShowResizeFrame);
}

bool TForm1::IsOverlayOpen() const { return FOverlay->IsOpen(); }

void TForm1::CloseOverlay() { FOverlay->CloseLater(); }

bool TForm1::MayOpenFinishingPanel() {
  if (FSourceImage.isEmpty() || IsOverlayOpen()) return false;
  if (IsDocumentBusy()) {
    // A save ends in a moment and says nothing; a render is named, as for every tool.
    if (IsEffectRunning()) ShowMessageBox(BusyMessage(FRunner->CurrentEffectNumber()));
    return false;
  }
  if (FView->IsCropping()) FView->CancelCrop();
  FMainMenu->hide();
  return true;
}

bool TForm1::HandleOverlayKey(int key, QKeyEvent* event) {
  OverlayPanel* panel = FOverlay->Panel();
  bool handled = true;
  if (key == Qt::Key_Escape)
    // The panel's alone: a render is not stopped by closing a panel.
    panel->EscapePressed();
  else if (key == Qt::Key_Return || key == Qt::Key_Enter)
    panel->EnterPressed();
  else
    handled = panel->PanelKey(event);
  if (handled) event->accept();
  return handled;
}

// ---- resize ----------------------------------------------------------------------------

void TForm1::ShowResizeFrame() {
  if (!MayOpenFinishingPanel()) return;
  auto* frame = new TFrame2;
  frame->SetInitialSize(FSourceImage.width(), FSourceImage.height());
  frame->FOnConfirm = [this](QObject* sender, int w, int h) { DoResizeImage(sender, w, h); };
  frame->FOnCancel = [this](QObject*) { CloseResizeFrame(); };
  if (FOverlay->Open(frame)) frame->FocusPercentBox();
}

void TForm1::DoResizeImage(QObject*, int NewWidth, int NewHeight) {
  if (NewWidth <= 0 || NewHeight <= 0 || FSourceImage.isEmpty()) {
    CloseResizeFrame();
    return;
  }
  if (IsDocumentBusy()) {
    if (IsEffectRunning()) ShowMessageBox(BusyMessage(FRunner->CurrentEffectNumber()));
    return;
  }
  const gfx::Image result = FResultImage.isEmpty() ? FSourceImage : FResultImage;
  const bool shared = FSourceImage.uniqueId() == result.uniqueId();
  ResizedPair pair;
  try {
    // One image when both are the same, so the history keeps storing the source once.
    if (shared) {
      pair.source = ResizeImage(FSourceImage, NewWidth, NewHeight);
      pair.result = pair.source;
    } else {
      pair = ResizeImages(FSourceImage, result, NewWidth, NewHeight);
    }
  } catch (const std::exception& e) {
    // Too large for this machine: said so, nothing changed, and the panel stays for a
    // size that fits.
    ReportActionError(e);
    return;
  }
  ReplaceDocument(pair.source, pair.result);
  CloseResizeFrame();
}

void TForm1::CloseResizeFrame() { CloseOverlay(); }

// ---- combine ---------------------------------------------------------------------------

void TForm1::ShowCombineImagesFrame(const gfx::Image& ABlendImage) {
  if (FResultImage.isEmpty()) {
    ShowMessageBox(T("No base image loaded."));
    return;
  }
  if (ABlendImage.isEmpty()) {
    ShowMessageBox(T("No blend image selected."));
    return;
  }
  if (!MayOpenFinishingPanel()) return;
  auto* frame = new TFrame4;
  frame->SetImages(FResultImage, ABlendImage);
  frame->FOnApply = [this](const gfx::Image& preview) {
    // After the current event: the panel's own click handler is still on the stack.
    QTimer::singleShot(0, this, [this, preview] {
      if (!IsOverlayOpen()) return;
      if (IsDocumentBusy()) {
        if (IsEffectRunning()) ShowMessageBox(BusyMessage(FRunner->CurrentEffectNumber()));
        return;
      }
      // The source stays: combining changes only the result.
      FResultImage = preview;
      SaveHistory();
      RedrawMainView();
      FOverlay->Close();
    });
  };
  frame->FOnCancel = [this] { CloseOverlay(); };
  FOverlay->Open(frame);
}

void TForm1::CombineMIClick() {
  FMainMenu->hide();
  ShowCombineImagesFrame(FSourceImage);
}

}  // namespace quillora::ui
