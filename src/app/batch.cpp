// Batch processing in the main window: the current effect with its sliders, or a loaded
// script, applied to a list of files one after another, each result saved beside its
// input. A 200 ms timer on the interface thread waits for each picture, saves it and
// starts the next; a file that fails is reported and the batch goes on.
#include "app/main_window.h"

#include "app/batch_panels.h"
#include "app/main_menu.h"
#include "app/overlay_host.h"
#include "app/parameter_panel.h"
#include "app/script_editor.h"
#include "app/texts.h"
#include "app/workspace_area.h"
#include "formats/image_save.h"
#include "gfx/codec.h"
#include "scripting/script_parser.h"

#include <QApplication>
#include <QFileInfo>
#include <QSlider>
#include <QTimer>

namespace quillora::ui {

namespace {
constexpr int kBatchTickMs = 200;
const char* const kBatchImageFilter = "Image files|*.jpg;*.jpeg;*.png;*.bmp|All files|*.*";
const char* const kBatchScriptFilter = "Quillora Script (*.qls)|*.qls|All files|*.*";

QString ProgressText(int position, int total) {
  return TF("Processing image %d of %d...", {QString::number(position), QString::number(total)});
}
}  // namespace

void TForm1::StartBatchMode() {
  if (FBatchRunning || FBatchPrep) return;
  if (IsDocumentBusy() || FScriptRunning) {
    ShowMessageBox(T("Please wait for the current effect to finish."));
    return;
  }
  FMainMenu->hide();
  FileDialogRequest request;
  request.title = T("Select images for batch processing");
  request.filter = QString::fromUtf8(kBatchImageFilter);
  const QStringList files = AskOpenFileNames(request);
  if (files.isEmpty()) return;
  FBatchFiles = files;
  FBatchScript.clear();
  FBatchScriptMode = false;
  // The first photo, to choose the effect and tune the sliders on.
  if (!LoadLargeImage(FBatchFiles.first())) {
    FBatchFiles.clear();
    return;
  }
  if (IsOverlayOpen()) FOverlay->Close();
  auto* panel = new BatchPrepPanel;
  panel->SetFloatingPosition(QPoint(20, 20));
  panel->FOnStart = [this] { BatchStartClick(); };
  panel->FOnCancel = [this] { BatchCancelPreClick(); };
  panel->FOnLoadScript = [this] { BatchLoadScriptClick(); };
  if (FOverlay->Open(panel)) FBatchPrep = panel;
}

void TForm1::BatchCancelPreClick() {
  FBatchFiles.clear();
  FBatchScript.clear();
  FBatchScriptMode = false;
  FBatchPrep = nullptr;
  FOverlay->CloseLater();
}

void TForm1::BatchLoadScriptClick() {
  FileDialogRequest request;
  request.title = T("Select script for batch processing");
  request.filter = QString::fromUtf8(kBatchScriptFilter);
  request.folder = ScriptFolder(false);
  const QString path = AskOpenFileName(request);
  if (path.isEmpty()) return;
  QStringList errors;
  TScript script;
  try {
    ParseScript(ReadScriptFile(path), script, errors);
  } catch (const std::exception& e) {
    errors << What(e);
  }
  if (!errors.isEmpty()) {
    FBatchScript.clear();
    FBatchScriptMode = false;
    if (FBatchPrep) FBatchPrep->ShowInstructions();
    ShowMessageBox(T("Script has errors:") + QLatin1Char('\n') + errors.first());
    return;
  }
  FBatchScript = script;
  FBatchScriptMode = true;
  if (FBatchPrep) FBatchPrep->ShowScriptName(QFileInfo(path).fileName());
}

void TForm1::BatchStartClick() {
  FBatchPrep = nullptr;
  FOverlay->CloseLater();
  if (FBatchFiles.isEmpty()) return;
  if (IsDocumentBusy() || FScriptRunning) {
    ShowMessageBox(T("Please wait for the current effect to finish."));
    return;
  }
  // The sliders as they stand now are the batch's: a later change does not reach it.
  for (int i = 0; i < 5; ++i) FBatchParams[i] = FParameterPanel->sliders[size_t(i)]->value();
  FBatchEffect = SelectedEffectNumber;
  FBatchIndex = 0;
  FBatchSaved = 0;
  FBatchCancel = false;
  FBatchRunning = true;
  FBatchFailures.clear();
  if (!FBatchOverlay) {
    FBatchOverlay = new BatchRunOverlay(this);
    FBatchOverlay->FOnCancel = [this] { BatchCancelClick(); };
  }
  FBatchOverlay->SetFailures({});
  FBatchOverlay->show();
  FBatchOverlay->raise();
  FBatchOverlay->SetProgressText(ProgressText(1, int(FBatchFiles.size())));
  if (!FBatchTimer) {
    FBatchTimer = new QTimer(this);
    FBatchTimer->setInterval(kBatchTickMs);
    connect(FBatchTimer, &QTimer::timeout, this, &TForm1::OnBatchTimer);
  }
  BatchStartCurrentFile();
  FBatchTimer->start();
}

void TForm1::BatchCancelClick() {
  if (!FBatchRunning) return;
  FBatchCancel = true;
  // The picture being made stops too; what was made so far is not saved.
  FRunner->SetCancel(true);
}

void TForm1::BatchReportFailure(const QString& line) {
  FBatchFailures << line;
  if (FBatchOverlay) FBatchOverlay->SetFailures(FBatchFailures);
}

void TForm1::BatchStartCurrentFile() {
  const QString path = FBatchFiles.value(FBatchIndex);
  FBatchStarted = false;
  gfx::Image image;
  try {
    image = gfx::DecodeImageFile(path);
    FSourceFileName = path;
    SetDocument(image, 100, false);
  } catch (const std::exception& e) {
    // Said in the list and at the end; the batch goes on with the next file.
    BatchReportFailure(QFileInfo(path).fileName() + QStringLiteral(": ") + What(e));
    return;
  }
  FBatchLoaded = FResultImage;
  FRunner->SetCancel(false);
  if (FBatchScriptMode && !FBatchScript.empty()) {
    FBatchStarted = RunScriptForBatch();
    if (!FBatchStarted)
      BatchReportFailure(QFileInfo(path).fileName() + QStringLiteral(": ") +
                         T("Please wait for the current effect to finish."));
  } else {
    FRunner->ProcessEffect(FBatchEffect, FBatchParams[0], FBatchParams[1], FBatchParams[2],
                           FBatchParams[3], FBatchParams[4], false);
    FBatchStarted = true;
  }
}

bool TForm1::RunScriptForBatch() {
  if (FResultImage.isEmpty() || FSourceImage.isEmpty()) return false;
  return StartScriptRun(FBatchScript, false,
                        [this](const gfx::Image& result, const QString& error) {
                          if (!result.isEmpty())
                            FResultImage = result;
                          else
                            FBatchScriptError = error.isEmpty() ? T("Cancelled by user") : error;
                        });
}

void TForm1::OnBatchTimer() {
  if (!FBatchRunning) {
    FBatchTimer->stop();
    return;
  }
  // Still being made.
  if (FScriptRunning || IsEffectRunning()) return;
  FBatchTimer->stop();
  const QString path = FBatchFiles.value(FBatchIndex);
  // A cancelled picture is half made, or not at all: it is not saved as a result.
  if (FBatchStarted && !FBatchCancel) {
    if (!FBatchScriptError.isEmpty()) {
      // A failed script leaves the photo as it was: that is no result to save.
      BatchReportFailure(QFileInfo(path).fileName() + QStringLiteral(": ") + FBatchScriptError);
    } else if (FResultImage.uniqueId() == FBatchLoaded.uniqueId() && !FBatchScriptMode) {
      // The render was refused (too large for memory, said already) or stopped.
      BatchReportFailure(QFileInfo(path).fileName() + QStringLiteral(": ") + T("not processed"));
    } else {
      BatchSaveCurrentImage();
    }
  }
  FBatchScriptError.clear();
  RedrawMainView();
  if (FBatchCancel) {
    BatchFinished();
    return;
  }
  ++FBatchIndex;
  if (FBatchIndex >= FBatchFiles.size()) {
    BatchFinished();
    return;
  }
  FBatchOverlay->SetProgressText(ProgressText(FBatchIndex + 1, int(FBatchFiles.size())));
  BatchStartCurrentFile();
  FBatchTimer->start();
}

void TForm1::BatchSaveCurrentImage() {
  if (FResultImage.isEmpty()) return;
  const QString input = FBatchFiles.value(FBatchIndex);
  try {
    SaveImageFile(FResultImage, BatchOutputName(input));
  } catch (const std::exception& e) {
    BatchReportFailure(TF("Error saving image \"%s\": %s", {QFileInfo(input).fileName(), What(e)}));
    return;
  }
  ++FBatchSaved;
  SaveHistory();
}

void TForm1::BatchFinished() {
  if (FBatchTimer) FBatchTimer->stop();
  FBatchRunning = false;
  if (FBatchOverlay) FBatchOverlay->hide();
  QString text = TF("Batch complete: %d of %d images processed.",
                    {QString::number(FBatchSaved), QString::number(FBatchFiles.size())});
  if (!FBatchFailures.isEmpty())
    text += QStringLiteral("\n\n") + FBatchFailures.join(QLatin1Char('\n'));
  FBatchFiles.clear();
  FBatchCancel = false;
  ShowMessageBox(text);
}

}  // namespace quillora::ui
