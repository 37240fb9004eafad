// The finishing tools of the main window: the panels over the workspace (resize,
// combine, texture, frame) and what their results do to the document.
#include "app/main_window.h"

#include "app/combine_panel.h"
#include "app/effect_panel.h"
#include "app/frame_selector.h"
#include "app/main_menu.h"
#include "app/overlay_host.h"
#include "app/resize_panel.h"
#include "app/texts.h"
#include "app/texture_selector.h"
#include "app/workspace_area.h"
#include "app/workspace_view.h"
#include "brushes/image_repository.h"
#include "engine/numeric.h"
#include "tools/brushstrokes_frame.h"
#include "tools/image_frame.h"
#include "tools/resize.h"
#include "tools/texture_overlay.h"

#include <QApplication>
#include <QColor>
#include <QKeyEvent>
#include <QTimer>

namespace quillora::ui {

void TForm1::ConnectFinishingTools() {
  connect(FEffectPanel->resizeButton, &QAbstractButton::clicked, this, &TForm1::ShowResizeFrame);
  connect(FEffectPanel->textureButton, &QAbstractButton::clicked, this,
          &TForm1::ShowTextureSelectorFrame);
  connect(FEffectPanel->frameButton, &QAbstractButton::clicked, this,
          &TForm1::ShowFrameSelectorFrame);
  connect(FEffectPanel->textButton, &QAbstractButton::clicked, this, &TForm1::AddTextClick);
  connect(FEffectPanel->manualBrushButton, &QAbstractButton::clicked, this,
          &TForm1::ShowManualBrushFrame);
}

bool TForm1::IsOverlayOpen() const { return FOverlay->IsOpen(); }

void TForm1::CloseOverlay() { FOverlay->CloseLater(); }

bool TForm1::RefuseWhileBusy() {
  if (!IsDocumentBusy()) return false;
  // A save ends in a moment and says nothing; a render is named, as for every tool.
  if (IsEffectRunning()) ShowMessageBox(BusyMessage(FRunner->CurrentEffectNumber()));
  return true;
}

bool TForm1::MayOpenFinishingPanel() {
  if (FSourceImage.isEmpty() || IsOverlayOpen()) return false;
  if (RefuseWhileBusy()) return false;
  if (FView->IsCropping()) FView->CancelCrop();
  FMainMenu->hide();
  return true;
}

bool TForm1::HandleOverlayKey(int key, QKeyEvent* event) {
  OverlayPanel* panel = FOverlay->Panel();
  bool handled = true;
  if (key == Qt::Key_Escape) {
    // A modal panel's alone: a render is not stopped by closing it. Beside a floating
    // one (the brush, the text) Escape stops a render or a stroke first, as always.
    if (panel->IsFloating()) FRunner->SetCancel(true);
    panel->EscapePressed();
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter)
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
  if (RefuseWhileBusy()) return;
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
      if (!IsOverlayOpen() || RefuseWhileBusy()) return;
      // The result changed under the open panel (undo, a turn, a render): applying the
      // blend of the old one would silently throw that change away. The panel shows
      // the blend over the current result instead, for a second "Apply".
      auto* panel = qobject_cast<TFrame4*>(FOverlay->Panel());
      if (panel && panel->BaseImage().uniqueId() != FResultImage.uniqueId()) {
        panel->SetBaseImage(FResultImage);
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

// ---- texture -------------------------------------------------------------------------

void TForm1::ShowTextureSelectorFrame() {
  if (!MayOpenFinishingPanel()) return;
  auto* frame = new TFrameTextureSelector;
  frame->SetBaseImage(FResultImage.isEmpty() ? FSourceImage : FResultImage);
  TextureChoice stored;
  stored.name = StoredTextureName;
  stored.strength = StoredTextureStrength;
  stored.scale = StoredTextureScale;
  frame->LoadTextures(TForm3::Instance().ImageList(QStringLiteral("TextureList")),
                      StoredTextureSettingsValid ? &stored : nullptr);
  frame->FOnTextureSelected = [this](const TextureChoice& choice) {
    if (RefuseWhileBusy()) return;  // the panel stays; nothing is stored yet
    StoredTextureSettingsValid = true;
    StoredTextureName = choice.name;
    StoredTextureNumber = choice.number;
    StoredTextureIsCustom = choice.isCustom;
    StoredTextureStrength = choice.strength;
    StoredTextureScale = choice.scale;
    StoredTextureBitmap = choice.bitmap;
    OnTextureSelectorFrameSelected(nullptr, choice.bitmap, RoundEven(choice.strength),
                                   choice.scale);
    CloseOverlay();
  };
  frame->FOnCancel = [this] { CloseOverlay(); };
  frame->FAskTextureFile = [this] {
    FileDialogRequest request;
    request.title = T("Load custom texture");
    request.filter = QStringLiteral("Image Files|*.jpg;*.jpeg;*.png;*.bmp|All Files|*.*");
    return AskOpenFileName(request);
  };
  frame->FShowMessage = [this](const QString& text) { ShowMessageBox(text); };
  if (FOverlay->Open(frame)) frame->applyButton->setFocus();
}

void TForm1::OnTextureSelectorFrameSelected(QObject*, const gfx::Image& texture, int strength,
                                            float scale) {
  if (FSourceImage.isEmpty()) return;
  const gfx::Image base = FResultImage.isEmpty() ? FSourceImage : FResultImage;
  try {
    FResultImage = ApplyTexture(base, texture, strength, scale);
  } catch (const std::exception& e) {
    ReportActionError(e);
    return;
  }
  SaveHistory();
  RedrawMainView();
}

// ---- frames --------------------------------------------------------------------------

namespace {
// The busy marker of the brushstrokes frame, and its stroke size from the selector.
constexpr int kBrushstrokesFrameOperation = 900;
constexpr int kSelectorBrushSize = 40;
// Progress of the brushstrokes frame reaches the bar at most this often.
constexpr uint32_t kFrameProgressStepMs = 100;
}  // namespace

void TForm1::ShowFrameSelectorFrame() {
  if (!MayOpenFinishingPanel()) return;
  auto* frame = new TFrame3;
  FrameChoice stored;
  stored.name = StoredFrameName;
  stored.margin = StoredFrameSize;
  stored.color = QColor::fromRgba(StoredFrameColor);
  frame->LoadFrames(TForm3::Instance().ImageList(QStringLiteral("FrameList")),
                    StoredSettingsValid ? &stored : nullptr);
  frame->FOnStoreSettings = [this](const FrameChoice& choice) {
    StoredSettingsValid = true;
    StoredFrameName = choice.name;
    StoredFrameNumber = choice.number;
    StoredFrameIsCustom = choice.isCustom;
    StoredFrameSize = choice.margin;
    StoredFrameColor = choice.color.rgba();
  };
  frame->FOnFrameSelected = [this, frame](const gfx::Image& picture, int margin, uint32_t argb) {
    if (RefuseWhileBusy()) return;
    frame->hide();
    OnFrameSelectorFrameSelected(frame, picture, margin, argb);
  };
  frame->FOnBrushstrokesFrame = [this](uint32_t argb, int width) {
    if (RefuseWhileBusy()) return;
    FOverlay->Close();
    AddBrushstrokesFrame(argb, width, kSelectorBrushSize);
  };
  frame->FOnCancel = [this] { CloseOverlay(); };
  frame->FAskFrameFile = [this] {
    FileDialogRequest request;
    request.title = T("Load custom frame");
    request.filter = QStringLiteral("PNG Image|*.png");
    return AskOpenFileName(request);
  };
  frame->FShowMessage = [this](const QString& text) { ShowMessageBox(text); };
  if (FOverlay->Open(frame)) frame->applyButton->setFocus();
}

void TForm1::OnFrameSelectorFrameSelected(QObject*, const gfx::Image& frame, int margin,
                                          uint32_t argb) {
  TForm3::Instance().SetPicture(QStringLiteral("Frame"), frame);
  QTimer::singleShot(0, this, [this, margin, argb] { ApplySelectedFrame(margin, argb); });
}

void TForm1::ApplySelectedFrame(int margin, uint32_t argb) {
  const gfx::Image frame = TForm3::Instance().Picture(QStringLiteral("Frame"));
  if (frame.isEmpty() || FResultImage.isEmpty() || FSourceImage.isEmpty() ||
      FFramingThread.joinable() || RefuseWhileBusy()) {
    FOverlay->Close();
    return;
  }
  FFraming = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const gfx::Image result = FResultImage, source = FSourceImage;
  FFramingThread = std::thread([this, result, source, frame, margin, argb] {
    FramedPair framed;
    std::exception_ptr error;
    try {
      framed = ApplyImageFrameToPair(result, source, frame, margin, argb);
    } catch (...) {
      error = std::current_exception();
    }
    // Dropped when the window is gone; its destructor joins this thread instead.
    QMetaObject::invokeMethod(
        this, [this, framed, error] { FramingFinished(framed.result, framed.source, error, -1); },
        Qt::QueuedConnection);
  });
}

void TForm1::AddBrushstrokesFrame(uint32_t argb, int width, int brushSize) {
  if (FResultImage.isEmpty() || FFramingThread.joinable() || RefuseWhileBusy()) return;
  if (!FRunner->BeginExclusiveOperation(kBrushstrokesFrameOperation)) return;
  UpdateProgressBar(0);
  const gfx::Image result = FResultImage, source = FSourceImage;
  const gfx::Image atlas = TForm3::Instance().Picture(QStringLiteral("TemplateMatchingBrushes"));
  FFramingThread = std::thread([this, result, source, atlas, argb, width, brushSize] {
    BrushstrokesFrameOptions options;
    uint32_t lastSent = 0;
    bool sentOnce = false;
    options.progress = [this, &lastSent, &sentOnce](int percent) {
      const uint32_t now = TickCount();
      if (sentOnce && uint32_t(now - lastSent) < kFrameProgressStepMs) return;
      sentOnce = true;
      lastSent = now;
      UpdateProgressBar(percent);  // queues itself onto the interface thread
    };
    // Escape raises the runner's cancel flag, as for a render.
    options.checkCancelled = [this] {
      if (FRunner->CancelFlag()) throw EEffectAborted();
    };
    BrushstrokesFramed framed;
    std::exception_ptr error;
    try {
      framed =
          quillora::AddBrushstrokesFrame(result, source, atlas, argb, width, brushSize, options);
    } catch (const EEffectAborted&) {
      framed = {};  // stopped: nothing changes, nothing to tell
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this,
        [this, framed, error] {
          FramingFinished(framed.result, framed.source, error, kBrushstrokesFrameOperation);
        },
        Qt::QueuedConnection);
  });
}

void TForm1::FramingFinished(const gfx::Image& result, const gfx::Image& source,
                             std::exception_ptr error, int busyMarker) {
  if (FFramingThread.joinable()) FFramingThread.join();
  if (busyMarker == -1) {
    FFraming = false;
    QApplication::restoreOverrideCursor();
  } else {
    UpdateProgressBar(101);
    FRunner->EndExclusiveOperation(busyMarker);
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      ReportActionError(e);  // "too large" for a margin that cannot fit, say
    } catch (...) {
    }
  } else if (!result.isEmpty()) {
    ReplaceDocument(source.isEmpty() ? FSourceImage : source, result);
    FView->BestFitAndCenter();
  }
  FOverlay->Close();
}

}  // namespace quillora::ui
