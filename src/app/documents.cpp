// The documents of the main window: opening, dropping and pasting a picture as the
// new source and result, the built-in sample picture, saving, copying and swapping.
#include "app/main_window.h"

#include "app/effect_panel.h"
#include "app/parameter_panel.h"
#include "app/preview_pane.h"
#include "app/texts.h"
#include "app/top_bar.h"
#include "app/workspace_area.h"
#include "app/workspace_view.h"
#include "brushes/image_repository.h"
#include "formats/image_save.h"
#include "gfx/admission.h"
#include "gfx/codec.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalBlocker>
#include <algorithm>

namespace quillora::ui {

namespace {

const char* const kOpenImageFilter = "Image Files|*.jpg;*.jpeg;*.png;*.bmp|All Files|*.*";
const char* const kSaveImageFilter =
    "JPEG Image|*.jpg;*.jpeg|PNG Image|*.png|WebP Image|*.webp|All Files|*.*";
// The bar shows from the start of a save, before the encoder has anything to report.
constexpr int kSaveProgressStart = 10;

// The clipboard's picture through our own decoder, so that its size passes the
// admission rule before anything of that size exists: another program's clipboard can
// hold any file's bytes. A picture that only exists decoded (put there by this process)
// is admitted as it is.
gfx::Image PastedImage(const QMimeData& mime) {
  QStringList formats{QStringLiteral("image/png")};
  for (const QString& f : mime.formats())
    if (f.startsWith(QLatin1String("image/")) && !formats.contains(f)) formats << f;
  for (const QString& f : formats) {
    const QByteArray bytes = mime.data(f);
    if (!bytes.isEmpty()) return gfx::DecodeImageData(bytes);
  }
  const QImage pasted = qvariant_cast<QImage>(mime.imageData());
  if (pasted.isNull()) return {};
  gfx::AdmitPictureSize(pasted.width(), pasted.height());
  return gfx::Image::FromQImage(pasted);
}

}  // namespace

bool TForm1::LoadLargeImage(const QString& path) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  gfx::Image image;
  try {
    image = gfx::DecodeImageFile(path);
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    // The path, and why: "too large", "damaged", "a named pipe" call for different
    // remedies.
    ShowMessageBox(T("Failed to load image: ") + path + QStringLiteral("\n\n") + What(e));
    return false;
  }
  // Only a decoded file becomes the document's file: a failed load keeps the current
  // document, and its save name with it.
  FSourceFileName = path;
  try {
    SetDocument(image, 100, false);
  } catch (...) {
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  return true;
}

bool TForm1::LoadLargeImageFromTImage() {
  const gfx::Image image = TForm3::Instance().DefaultImage();
  if (image.isEmpty()) {
    ShowMessageBox(T("Failed to create Skia image from DefaultImage.Bitmap"));
    return false;
  }
  SetDocument(image, 110, false);
  return true;
}

void TForm1::SetDocument(const gfx::Image& image, int previewInset, bool keepSplitView) {
  if (FView->IsCropping()) FView->CancelCrop();
  FSourceImage = image;
  FResultImage = image;
  FWorkspace->dropZone->hide();
  const bool split = keepSplitView && FView->SplitView();
  if (FView->SplitView()) FView->SetSplitView(false);
  FView->SetImages(FResultImage, FSourceImage);
  FView->BestFitAndCenter();
  // Switched on again with the new image, so that the divider lands mid-image.
  if (split) FView->SetSplitView(true);
  {
    const QSignalBlocker block(FEffectPanel->showOriginal);
    FEffectPanel->showOriginal->setChecked(FView->SplitView());
  }
  FTopBar->SetSplitViewShown(FView->SplitView());

  FPreviewZoomFactor = 1.0f;
  FParameterPanel->previewPane->SetZoomLabel(FPreviewZoomFactor);
  PreviewStartX = image.width() / 2 - previewInset;
  PreviewStartY = image.height() / 2 - previewInset;
  DrawZoomedPreview();

  FHistory.Save(FResultImage, FSourceImage);
  RestartPreviewTimer();
  ManualBrushFollowDocument();
}

void TForm1::ReplaceDocument(const gfx::Image& source, const gfx::Image& result) {
  FSourceImage = source;
  FResultImage = result;
  FView->SetImages(FResultImage, FSourceImage);
  FView->CenterImageInPaintBox();
  FHistory.Save(FResultImage, FSourceImage);
  DrawZoomedPreview();
  RestartPreviewTimer();
  ManualBrushFollowDocument();
}

void TForm1::OpenImageClick() {
  if (IsDocumentBusy()) return;
  FileDialogRequest request;
  request.title = T("Select image file");
  request.filter = QString::fromUtf8(kOpenImageFilter);
  const QString path = AskOpenFileName(request);
  if (path.isEmpty()) return;
  try {
    LoadLargeImage(path);
  } catch (const std::exception& e) {
    ShowMessageBox(T("Error loading image: ") + What(e));
  }
}

bool TForm1::HandleDroppedFiles(const QStringList& paths) {
  if (IsDocumentBusy()) return false;
  for (const QString& path : paths) {
    // Anything that exists is tried, so a dropped pipe or folder is refused with its
    // reason instead of being passed over in silence.
    if (!IsAcceptedDropFile(path) || !QFileInfo::exists(path)) continue;
    try {
      return LoadLargeImage(path);
    } catch (const std::exception& e) {
      ShowMessageBox(T("Error loading image: ") + What(e));
      return false;
    }
  }
  return false;
}

void TForm1::DefaultImageClick() {
  if (IsDocumentBusy()) return;
  FSourceFileName.clear();
  try {
    LoadLargeImageFromTImage();
  } catch (const std::exception& e) {
    ShowMessageBox(T("Error loading image: ") + What(e));
  }
}

void TForm1::PasteFromClipboardClick() {
  if (IsDocumentBusy()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
  if (!mime) return;
  const QStringList formats = mime->formats();
  const bool encoded = std::any_of(formats.cbegin(), formats.cend(), [](const QString& f) {
    return f.startsWith(QLatin1String("image/"));
  });
  if (!mime->hasImage() && !encoded) return;
  try {
    const gfx::Image image = PastedImage(*mime);
    if (image.isEmpty()) return;
    FSourceFileName.clear();
    SetDocument(image, 100, true);
  } catch (const std::exception& e) {
    ShowMessageBox(T("Error loading image: ") + What(e));
  }
}

void TForm1::CopyToClipboardClick() {
  if (FResultImage.isEmpty()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setImage(FResultImage.qimage());
}

void TForm1::SaveImageClick() {
  if (FResultImage.isEmpty() || FSaving) return;
  const SaveProposal proposal = ProposedSaveName(FSourceFileName);
  FileDialogRequest request;
  request.title = T("Save image file");
  request.filter = QString::fromUtf8(kSaveImageFilter);
  request.defaultExtension = QStringLiteral("jpg");
  request.folder = proposal.folder;
  request.fileName = proposal.fileName;
  request.filterIndex = proposal.filterIndex;
  const QString path = AskSaveFileName(request);
  if (path.isEmpty()) return;
  StartSave(FResultImage, path);
}

void TForm1::WriteImageFile(const gfx::Image& image, const QString& path,
                            const std::function<void(int)>& progress) {
  SaveImageFile(image, path, progress);
}

void TForm1::StartSave(const gfx::Image& image, const QString& path) {
  // Encoding a large picture takes a moment: it runs on a worker, the window keeps
  // painting, and the document stays as it is until the file is written (see
  // IsDocumentBusy), so the file holds the picture the user saw when saving.
  FSaving = true;
  FSaveError.clear();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  UpdateProgressBar(kSaveProgressStart);
  FSaveThread = std::thread([this, image, path] {
    try {
      // UpdateProgressBar queues itself onto the interface thread.
      WriteImageFile(image, path, [this](int percent) {
        UpdateProgressBar(std::max(percent, kSaveProgressStart));
      });
    } catch (const std::exception& e) {
      FSaveError = What(e);
    } catch (...) {
      FSaveError = QStringLiteral("unknown error");
    }
    // Queued behind the progress calls; dropped when the window is destroyed, whose
    // destructor joins this thread instead.
    QMetaObject::invokeMethod(
        this, [this] { SaveFinished(); }, Qt::QueuedConnection);
  });
}

void TForm1::SaveFinished() {
  if (!FSaving) return;  // already finished by a close
  FSaveThread.join();
  FSaving = false;
  QApplication::restoreOverrideCursor();
  // The bar is shared with the runner: a render started during the save keeps it.
  if (!FRunner->IsEffectRunning()) UpdateProgressBar(101);
  if (!FSaveError.isEmpty()) ShowMessageBox(T("Error saving image: ") + FSaveError);
}

void TForm1::SwapSourceResult() {
  if (FSaving) return;
  if (FSourceImage.isEmpty() || FResultImage.isEmpty()) return;
  std::swap(FSourceImage, FResultImage);
  RedrawMainView();
}

}  // namespace quillora::ui
