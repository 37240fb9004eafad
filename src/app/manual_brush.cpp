// The manual brush of the main window: opening and closing its panel, and applying a
// finished stroke: the selected effect with the current sliders runs on the stroke's
// region of the source on a worker, and the masked picture is laid over the result.
#include "app/main_window.h"

#include "app/effect_panel.h"
#include "app/main_menu.h"
#include "app/manual_brush_panel.h"
#include "app/overlay_host.h"
#include "app/parameter_panel.h"
#include "app/texts.h"
#include "app/workspace_area.h"
#include "app/workspace_view.h"
#include "engine/effect_services.h"
#include "gfx/surface.h"
#include "tools/manual_brush.h"
#include "tools/texture_overlay.h"

#include <QSlider>
#include <cmath>

namespace quillora::ui {

namespace {
// The busy marker a stroke holds while its effect runs: renders, undo and the document
// tools wait for it, as for a render.
constexpr int kManualBrushOperation = 901;
// Where the controls open the first time: this far right of the view's left edge and
// above its bottom.
constexpr int kControlsLeft = 20;
constexpr int kControlsAboveBottom = 220;
}  // namespace

void TForm1::ShowManualBrushFrame() {
  if (FResultImage.isEmpty() || FManualBrushFrame || IsOverlayOpen()) return;
  if (RefuseWhileBusy()) return;
  if (FView->IsCropping()) FView->CancelCrop();
  FMainMenu->hide();
  auto* frame = new TFrameManualBrush(FView);
  const QPoint controls = FManualBrushPanelPos.value_or(
      QPoint(kControlsLeft, FWorkspace->height() - kControlsAboveBottom));
  try {
    frame->Initialize(FResultImage, FView->ZoomFactor(), FView->PanOffset(),
                      QRect(QPoint(0, 0), FView->PaintBoxSize()), controls);
  } catch (const std::exception& e) {
    delete frame;  // the layers of a huge picture did not fit: said so, nothing opened
    ReportActionError(e);
    return;
  }
  frame->SetValues(FManualBrushSize, FManualBrushSoftness, FManualBrushOpacity);
  frame->FOnStrokeFinished = [this](TFrameManualBrush* f) { ApplyManualBrushEffect(f); };
  frame->FOnClose = [this] { CloseManualBrushFrame(); };
  if (!FOverlay->Open(frame)) return;
  FManualBrushFrame = frame;
  FRunner->SetManualBrushOpen(true);
}

TFrameManualBrush* TForm1::ManualBrushFrame() const { return FManualBrushFrame; }

void TForm1::CloseManualBrushFrame() {
  TFrameManualBrush* frame = FManualBrushFrame;
  if (!frame) return;
  if (frame->Applying() || IsApplyingManualBrush()) FRunner->SetCancel(true);
  FManualBrushSize = frame->SizeValue();
  FManualBrushSoftness = frame->SoftnessValue();
  FManualBrushOpacity = frame->OpacityValue();
  FManualBrushPanelPos = frame->Position();
  FManualBrushFrame = nullptr;
  // The services go back to showing progress and pictures once no stroke runs; one
  // still running finds the cancel flag and its picture is dropped.
  if (!IsApplyingManualBrush()) FRunner->SetManualBrushOpen(false);
  FOverlay->CloseLater();
}

gfx::Image TForm1::ManualBrushBaseImage() {
  std::lock_guard lock(FManualBrushBaseLock);
  return FManualBrushBase;
}

void TForm1::ApplyManualBrushEffect(TFrameManualBrush* AFrame) {
  const gfx::Image mask = AFrame->GetMaskImage();
  const QRect bounds = AFrame->GetMaskBounds();
  const QRect maskBox = AFrame->GetMaskBox();
  if (mask.isEmpty() || bounds.isEmpty()) {
    CloseManualBrushFrame();  // nothing was painted on the picture
    return;
  }
  const int effect = SelectedEffectNumber;
  const QRect region =
      BrushStrokeRegion(bounds, QSize(FSourceImage.width(), FSourceImage.height()));
  QString memoryMessage;
  if (region.isEmpty() || IsApplyingManualBrush()) {
    AFrame->ResetMask();
    return;
  }
  if (!EffectFitsInMemory(effect, region.width(), region.height(), &memoryMessage)) {
    AFrame->ResetMask();
    ShowMessageBox(memoryMessage);
    return;
  }
  if (IsDocumentBusy() || !FRunner->BeginExclusiveOperation(kManualBrushOperation)) {
    AFrame->ResetMask();
    RefuseWhileBusy();
    return;
  }
  // The sliders as they stand: the stroke uses what the user sees.
  int P[5];
  for (int i = 0; i < 5; ++i) P[i] = FParameterPanel->sliders[size_t(i)]->value();
  const float opacity = AFrame->OpacityValue() / 100.0f;
  const StoredTextureSettings texture = StoredTexture();
  const gfx::Image source = FSourceImage, result = FResultImage;
  UpdateProgressBar(0);
  FManualBrushThread = std::thread([this, effect, P, opacity, texture, source, result, mask,
                                    maskBox] {
    BrushStrokeJob job;
    job.source = source;
    job.result = result;
    job.mask = mask;
    job.maskBox = maskBox;
    job.opacity = opacity;
    job.runEffect = [this, effect, P](const gfx::Image& sourceRegion,
                                      const gfx::Image& baseRegion) {
      {
        std::lock_guard lock(FManualBrushBaseLock);
        FManualBrushBase = baseRegion;
      }
      struct ClearBase {
        TForm1* w;
        ~ClearBase() {
          std::lock_guard lock(w->FManualBrushBaseLock);
          w->FManualBrushBase = gfx::Image();
        }
      } clearBase{this};
      gfx::Surface surface(sourceRegion.width(), sourceRegion.height());
      surface.drawImage(sourceRegion, 0, 0, gfx::Sampling::Nearest);
      FRunner->ProcessEffectOnSurface(sourceRegion, surface, effect, P[0], P[1], P[2], P[3], P[4]);
      // An effect that ended early on the flag has no whole picture to give.
      if (FRunner->CancelFlag()) throw EEffectAborted();
      return surface.snapshot();
    };
    if (texture.addTexture && !texture.bitmap.isEmpty()) {
      job.finish = [texture](const gfx::Image& picture) {
        return ApplyTexture(picture, texture.bitmap, int(std::lround(texture.strength)),
                            texture.scale);
      };
    }
    gfx::Image composed;
    bool cancelled = false;
    std::exception_ptr error;
    try {
      composed = ApplyBrushStroke(job);
    } catch (const EEffectAborted&) {
      cancelled = true;
    } catch (...) {
      error = std::current_exception();
    }
    // Dropped when the window is gone; its destructor joins this thread instead.
    QMetaObject::invokeMethod(
        this,
        [this, composed, cancelled, error] { ManualBrushFinished(composed, cancelled, error); },
        Qt::QueuedConnection);
  });
}

void TForm1::ManualBrushFinished(const gfx::Image& composed, bool cancelled,
                                 std::exception_ptr error) {
  if (FManualBrushThread.joinable()) FManualBrushThread.join();
  UpdateProgressBar(101);
  FRunner->EndExclusiveOperation(kManualBrushOperation);
  // A cancel raised meanwhile (Escape, closing the panel) drops the picture.
  cancelled = cancelled || FRunner->CancelFlag();
  TFrameManualBrush* frame = FManualBrushFrame;
  if (!frame) {
    FRunner->SetManualBrushOpen(false);
    return;
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      ReportActionError(e);
    } catch (...) {
    }
    CloseManualBrushFrame();
    return;
  }
  if (cancelled || composed.isEmpty()) {
    frame->ResetMask();
    return;
  }
  // The source stays: the brush changes only the result.
  FResultImage = composed;
  SaveHistory();
  RedrawMainView();
  ManualBrushFollowDocument();
}

void TForm1::ManualBrushFollowDocument() {
  TFrameManualBrush* frame = FManualBrushFrame;
  if (!frame) return;
  if (FResultImage.isEmpty()) {
    CloseManualBrushFrame();
    return;
  }
  try {
    frame->Initialize(FResultImage, FView->ZoomFactor(), FView->PanOffset(),
                      QRect(QPoint(0, 0), FView->PaintBoxSize()), frame->Position());
  } catch (const std::exception& e) {
    ReportActionError(e);
    CloseManualBrushFrame();
  }
}

}  // namespace quillora::ui
