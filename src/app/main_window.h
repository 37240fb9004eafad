// The main window TForm1: the only owner of the document (the source and result
// images), the image history, the parameter table and the finishing settings. It lays
// out the top bar, the effect panel, the workspace and the parameter panel, turns user
// actions into calls of the core libraries, and hosts the effect runner.
//
// Everything here runs on the interface thread. Worker threads reach the window only
// through the runner's synchronous and queued calls, and the destructor shuts the
// runner down (dropping its pending calls and joining its workers) before anything the
// workers could touch is freed.
//
// Every message box and file dialog goes through one of the virtual Ask*/Show* methods,
// so a test can answer them instead of a user.
#pragma once

#include "app/frameless_window.h"
#include "brushes/brush_library.h"
#include "engine/catalogue.h"
#include "engine/effect_host.h"
#include "engine/runner.h"
#include "gfx/image.h"
#include "history/image_history.h"
#include "scripting/script_command.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QTimer;
class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace quillora {
class TextLine;
struct TScriptContext;
}  // namespace quillora

namespace quillora::ui {

class TForm2;
class TopBar;
class EffectPanel;
class ParameterPanel;
class WorkspaceArea;
class WorkspaceView;
class MainMenu;
class OverlayHost;
class TFrameManualBrush;
class TextToolWindow;
class TFormScriptEditor;
class BatchPrepPanel;
class BatchRunOverlay;

// What a file dialog is asked to show. Filters are written as "Name|patterns|Name|..."
// with patterns separated by ";" (the default dialogs turn this into Qt's form).
struct FileDialogRequest {
  QString title;
  QString filter;
  QString defaultExtension;  // without the dot; empty for none
  QString folder;            // where the dialog opens; empty for the current folder
  QString fileName;          // the proposed name (save dialogs)
  int filterIndex = 1;       // 1-based: the filter selected when the dialog opens
};

// "Name|*.a;*.b|Other|*.*" as Qt's name filters ("Name (*.a *.b)", "Other (*)").
QStringList QtNameFilters(const QString& filter);

class TForm1 : public FramelessWindow, public EffectHost {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The splash, shown again by a click on the logo and hidden when this window shows.
  void SetSplash(TForm2* splash);
  // The program's arguments without the program name; the first one that names an
  // existing file (and does not begin with "-psn") is opened when the window shows.
  void SetStartupArguments(const QStringList& arguments);
  // The file a start with `arguments` opens: the first argument when it does not begin
  // with "-psn" and names an existing file; otherwise none.
  static QString CommandLineImageFile(const QStringList& arguments);

  // True once the one-shot initialisation step (10 ms after showing) has run.
  bool Initialized() const { return FInitialized; }
  // A full render runs (the runner's busy marker).
  bool IsEffectRunning() const { return FRunner->IsEffectRunning(); }
  // Whether the document must not change now: a full render runs, or a save is still
  // encoding and writing the result. Every tool that changes the document asks this
  // first and refuses while it holds; previews are never refused.
  bool IsDocumentBusy() const { return IsEffectRunning() || FSaving || FFraming; }
  // A save runs on its worker thread (from the confirmed dialog until its message, if
  // any, has been shown).
  bool IsSaving() const { return FSaving; }
  EffectRunner& Runner() { return *FRunner; }

  // ---- documents ------------------------------------------------------------------
  // Opens `path` as source and result. A file that cannot be decoded shows
  // "Failed to load image: " and the path and keeps the document; returns false then.
  bool LoadLargeImage(const QString& path);
  // The built-in sample picture as source and result.
  bool LoadLargeImageFromTImage();
  void OpenImageClick();           // top-bar open, menu "Open", Ctrl+O, "Browse files"
  void SaveImageClick();           // top-bar save, menu "Save", Ctrl+S
  void CopyToClipboardClick();     // Ctrl+C
  void PasteFromClipboardClick();  // Ctrl+V
  void SwapSourceResult();         // F12
  void DefaultImageClick();
  // Dropped files: the first existing one with an accepted extension is opened.
  // Returns whether one was.
  bool HandleDroppedFiles(const QStringList& paths);

  // ---- effects, preview and render -----------------------------------------------
  // As a click on the effect's item in its category list.
  void SelectEffect(int effectId);
  void UpdateListboxes(int category, int index);
  void ApplyEffectClick();
  // The double click on "PARAMETERS": every effect back to its defaults.
  void ResetAllParameters();
  void DrawZoomedPreview();
  void UpdateProgressBar(int value);
  bool PreviewPending() const;
  void LoadParameterFileClick();
  void SaveParameterFileClick();
  void LoadCustomBrushesClick();
  void ResetBrushesClick();

  // ---- history and view ----------------------------------------------------------
  void UndoClick();
  void RedoClick();
  void CropClick();
  void RotateClick(bool clockwise);
  void ToggleSplitView();
  void ToggleMainMenu();

  // ---- finishing tools (finishing.cpp) ---------------------------------------------
  // The resize panel over the workspace, opened on the source's size.
  void ShowResizeFrame();
  // Both images scaled to NewWidth x NewHeight with one history entry; a size that
  // does not fit is refused with its message and the panel stays for another try.
  void DoResizeImage(QObject* Sender, int NewWidth, int NewHeight);
  void CloseResizeFrame();
  // The combine panel with `ABlendImage` over the current result ("Apply" replaces the
  // result, not the source, with one history entry).
  void ShowCombineImagesFrame(const gfx::Image& ABlendImage);
  // The menu entry "Combine source/result" and F11: the source photo as blend image.
  void CombineMIClick();
  // The texture selector over the current result.
  void ShowTextureSelectorFrame();
  // The chosen texture applied once to the current result, one history entry.
  void OnTextureSelectorFrameSelected(QObject* Sender, const gfx::Image& texture, int strength,
                                      float scale);
  // The frame selector over the current result.
  void ShowFrameSelectorFrame();
  // The chosen frame becomes the current frame; ApplySelectedFrame follows after the
  // current event.
  void OnFrameSelectorFrameSelected(QObject* Sender, const gfx::Image& frame, int margin,
                                    uint32_t argb);
  // Result and source framed alike with the current frame on a worker; one history
  // entry; the panel closes when done.
  void ApplySelectedFrame(int margin, uint32_t argb);
  // The brushstrokes frame around the result (the source gets a plain border of the
  // same width) on a worker that holds the busy marker 900 and stops on Escape.
  void AddBrushstrokesFrame(uint32_t argb, int width, int brushSize);
  // A finishing panel is open over the workspace.
  bool IsOverlayOpen() const;
  // Closes the open finishing panel after the current event.
  void CloseOverlay();

  // ---- manual brush (manual_brush.cpp) ---------------------------------------------
  // The brush's controls over the workspace; strokes on the view apply the selected
  // effect. Only with a result and no other panel open.
  void ShowManualBrushFrame();
  // Stores the sliders and the controls' place for next time and closes the panel; a
  // stroke being applied is cancelled.
  void CloseManualBrushFrame();
  // The panel's finished stroke: the effect runs on the stroke's region on a worker,
  // and the masked picture becomes the result with one history entry.
  void ApplyManualBrushEffect(TFrameManualBrush* AFrame);
  TFrameManualBrush* ManualBrushFrame() const;
  // A stroke's effect is running.
  bool IsApplyingManualBrush() const { return FManualBrushThread.joinable(); }

  // ---- batch (batch.cpp) -------------------------------------------------------------
  // "Batch mode", Ctrl+B: files chosen, the first one loaded, the preparation panel.
  void StartBatchMode();
  void BatchStartClick();
  void BatchCancelPreClick();
  void BatchCancelClick();
  void BatchLoadScriptClick();
  bool BatchRunning() const { return FBatchRunning; }

  // ---- scripts (scripting.cpp) -----------------------------------------------------
  // The script editor (Ctrl+E), created once, with the current settings for its
  // insertion buttons. Only with a result.
  void ShowScriptEditor();
  TFormScriptEditor* ScriptEditor() const { return FScriptEditor; }
  // The assets a run gets: the current and built-in frames and textures, the stored
  // settings and the brush atlas.
  TScriptContext BuildScriptContext();
  // Parses `AScriptText` and runs it on the current result on a worker; its picture
  // becomes the result with one history entry. A failed run changes nothing.
  void RunScriptOnCurrentImage(const QString& AScriptText);
  void OnScriptEditorRun(const QString& scriptText);
  bool ScriptRunning() const { return FScriptRunning; }

  // ---- text tool (text_tool.cpp) ---------------------------------------------------
  // "Add text": the text window (acts as "Cancel" when it is open).
  void AddTextClick();
  // The text of the edit box placed in the middle of the visible picture, live.
  void ActivateTextTool();
  // The live text written onto the result, one history entry.
  void CommitText();
  // Leaves the tool and hides the window; nothing is written.
  void CancelText();
  bool TextToolActive() const { return FTextToolActive; }
  QPointF TextPosition() const { return FTextPos; }
  float TextFontSize() const { return FTextFontSize; }
  TextToolWindow* TextWindow() const { return FTextWindow; }
  // The live text's box with its padding, in the view's paint-box coordinates; its
  // corners are the scaling handles. Empty while the tool is inactive.
  QRectF TextBoxOnScreen() const;

  // The keyboard table, applied before any control sees the key. Returns whether the
  // key was handled (and so consumed).
  bool HandleKey(QKeyEvent* event);

  // ---- EffectHost ------------------------------------------------------------------
  gfx::Image SourceImage() override { return FSourceImage; }
  gfx::Image ResultImage() override { return FResultImage; }
  void SetResultImage(const gfx::Image& image) override;
  void SaveHistory() override;
  void RedrawMainView() override;
  void ShowMessage(const QString& text) override { ShowMessageBox(text); }
  bool EraseBackgroundChecked() override { return FEraseBdChecked; }
  void SetEraseBackgroundChecked(bool checked) override;
  PreviewPaneInfo PreviewPane() override;
  QPoint PreviewStart() override { return {PreviewStartX, PreviewStartY}; }
  void SetPreviewStart(const QPoint& start) override;
  void SetPreviewBitmap(const gfx::Image& bitmap, int percent) override;
  void UpdateProgress(int percent) override { UpdateProgressBar(percent); }
  StoredTextureSettings StoredTexture() override;
  gfx::Image ManualBrushBaseImage() override;
  void BrushSetup(int effectId) override { ApplyBrushSetup(effectId, FBrushes); }
  int GlobalBrushCount() override { return FBrushes.GlobalBrushCount; }

 protected:
  // Every message of the window. The default shows a modal message box.
  virtual void ShowMessageBox(const QString& text);
  // The file dialogs; an empty result means the user cancelled. AskSaveFileName may
  // change request.filterIndex to the filter the user left selected.
  virtual QString AskOpenFileName(const FileDialogRequest& request);
  virtual QStringList AskOpenFileNames(const FileDialogRequest& request);
  virtual QString AskSaveFileName(FileDialogRequest& request);
  // Encodes and writes the result on the save worker thread (SaveImageFile), reporting
  // progress through `progress`. A test overrides it to hold a save while it looks.
  virtual void WriteImageFile(const gfx::Image& image, const QString& path,
                              const std::function<void(int)>& progress);

  void showEvent(QShowEvent*) override;
  void closeEvent(QCloseEvent*) override;

  // ---- the document and the state of this window ---------------------------------
  gfx::Image FSourceImage;
  gfx::Image FResultImage;
  QString FSourceFileName;
  TImageHistory FHistory;
  // The images of this run for the gallery, newest first (the strip draws them).
  QList<gfx::Image> FGalleryItems;

  TParamTable Params{};
  int SelectedEffectNumber = 300;
  bool FEraseBdChecked = true;
  float FPreviewZoomFactor = 1.0f;
  int PreviewStartX = 0;
  int PreviewStartY = 0;
  uint32_t FLastPanTime = 0;

  TCustomBrushState FBrushes;
  // The texture "Apply texture" stored last, for "Add texture".
  gfx::Image StoredTextureBitmap;
  bool StoredTextureSettingsValid = false;
  QString StoredTextureName;
  bool StoredTextureIsCustom = false;
  int StoredTextureNumber = 1;
  // The frame settings the frame selector stored last.
  bool StoredSettingsValid = false;
  QString StoredFrameName;
  int StoredFrameNumber = 0;
  float StoredFrameSize = 20.0f;
  uint32_t StoredFrameColor = 0xFFFFFFFF;
  bool StoredFrameIsCustom = false;
  float StoredTextureStrength = 50.0f;
  float StoredTextureScale = 1.0f;

  TopBar* FTopBar = nullptr;
  EffectPanel* FEffectPanel = nullptr;
  ParameterPanel* FParameterPanel = nullptr;
  WorkspaceArea* FWorkspace = nullptr;
  WorkspaceView* FView = nullptr;
  MainMenu* FMainMenu = nullptr;
  OverlayHost* FOverlay = nullptr;

 private:
  void BuildMenu();
  void ConnectControls();
  void InitializationTimerTimer();
  void FormShow();
  void PreviewTimerTimer();
  void PreviewDebounceTimerTimer();
  void CleanupTimerTimer();
  void RestartPreviewTimer();
  void HistoryImageSaved(const gfx::Image& DisplayImg, const gfx::Image& SourceImg,
                         bool IsSourceChange);
  void AddThumbnailToGallery(const gfx::Image& image);
  // The new document after a load, a paste or the built-in picture: both images, the
  // view fitted, the preview crop centred (`previewInset` from the middle), a history
  // snapshot and a new preview. Split view is switched off unless `keepSplitView`.
  void SetDocument(const gfx::Image& image, int previewInset, bool keepSplitView);
  // Source and result replaced by a crop or a rotation: view, history, preview.
  void ReplaceDocument(const gfx::Image& source, const gfx::Image& result);
  void CropAccepted(const QRect& imageRect);
  void StepHistory(bool forward);
  // An action that failed (out of memory on a huge picture, say) reports its error as a
  // message; the exception must not reach the event loop, which would end the program.
  void ReportActionError(const std::exception& e);
  // The save worker: started by SaveImageClick, ended (joined, cursor and progress bar
  // restored, an error shown) by SaveFinished on the interface thread, which the worker
  // queues when it is done and closing the window calls at once.
  void StartSave(const gfx::Image& image, const QString& path);
  void SaveFinished();
  void StoreSlidersInto(int effectId);
  void UpdateEffectDependentControls();
  void SliderChanged(int index, int value);
  void PreviewWheelZoom(int delta);
  void SetPreviewZoom(float zoom);
  void PreviewPanMoved(double dx, double dy);
  void PreviewPanFinished();
  void ShowSplashAgain();
  // The rule every finishing panel opens by: a source image, the document not busy
  // (with the busy message when a render runs) and no other panel open.
  bool MayOpenFinishingPanel();
  void ConnectFinishingTools();
  // Says why the document cannot change now; false when it can.
  bool RefuseWhileBusy();
  // The end of a framing worker, on the interface thread: the framed pair replaces the
  // document (nothing changes when `error` is set or the run was cancelled), the
  // worker is joined and, for `busyMarker` other than -1, the marker cleared.
  void FramingFinished(const gfx::Image& result, const gfx::Image& source, std::exception_ptr error,
                       int busyMarker);
  // The keys while a finishing panel is open: Enter and Escape are the panel's, and
  // the window's other shortcuts wait. Returns whether the key was consumed.
  bool HandleOverlayKey(int key, QKeyEvent* event);
  // The end of a stroke's worker, on the interface thread.
  void ManualBrushFinished(const gfx::Image& composed, bool cancelled, std::exception_ptr error);
  // The open brush panel starts over on the document's current result (after undo,
  // a load, a turn): its layers must match the picture.
  void ManualBrushFollowDocument();
  // Starts `script` on the current result on a worker, holding the document; `done`
  // gets its picture (empty when it failed) and error on the interface thread. With
  // `showSteps` the editor shows each step. False (nothing started) while the document
  // is busy or a script runs.
  bool StartScriptRun(const TScript& script, bool showSteps,
                      std::function<void(const gfx::Image&, const QString&)> done);
  // The batch's run loop: a file loaded and handed to the effect or the script, the
  // timer's tick that saves it and goes on, the end with its report.
  void BatchStartCurrentFile();
  bool RunScriptForBatch();
  void OnBatchTimer();
  void BatchSaveCurrentImage();
  void BatchFinished();
  void BatchReportFailure(const QString& line);
  // The end of a script's worker, on the interface thread.
  void ScriptFinished(const gfx::Image& result, const QString& error);
  // The text tool's drawing and mouse on the view.
  void PaintTextTool(QPainter& p);
  bool TextToolMouse(QMouseEvent* event);
  void RebuildTextLine();
  void ConnectTextWindow();

  std::unique_ptr<EffectRunner> FRunner;
  QTimer* FInitializationTimer = nullptr;
  QTimer* FPreviewTimer = nullptr;
  QTimer* FPreviewDebounceTimer = nullptr;
  QTimer* FCleanupTimer = nullptr;
  QObject* FKeyFilter = nullptr;
  QPointer<TForm2> FSplash;
  QStringList FStartupArguments;
  bool FSaving = false;
  std::thread FSaveThread;
  // The worker of a picture frame or a brushstrokes frame (one at a time). FFraming
  // holds the document while a picture frame is made; the brushstrokes frame holds it
  // through the runner's busy marker instead.
  std::thread FFramingThread;
  bool FFraming = false;
  // Written by the save worker before it queues SaveFinished, read after the join.
  QString FSaveError;

  // The manual brush: the open panel, its settings between openings, the worker of the
  // stroke being applied and the region of the result the paint-over effects start from
  // meanwhile (read by the effects through ManualBrushBaseImage).
  QPointer<TFrameManualBrush> FManualBrushFrame;
  float FManualBrushSize = 100.0f;
  float FManualBrushSoftness = 50.0f;
  float FManualBrushOpacity = 100.0f;
  std::optional<QPoint> FManualBrushPanelPos;
  std::thread FManualBrushThread;
  std::mutex FManualBrushBaseLock;
  gfx::Image FManualBrushBase;

  // Batch processing.
  QStringList FBatchFiles;
  int FBatchIndex = 0;
  bool FBatchCancel = false;
  bool FBatchRunning = false;
  QTimer* FBatchTimer = nullptr;
  BatchRunOverlay* FBatchOverlay = nullptr;
  QPointer<BatchPrepPanel> FBatchPrep;
  TScript FBatchScript;
  bool FBatchScriptMode = false;
  int FBatchEffect = 0;
  int FBatchParams[5] = {};
  // The current file was handed to the effect or the script; its picture as loaded; a
  // script's error; how many results were saved; the files that failed.
  bool FBatchStarted = false;
  gfx::Image FBatchLoaded;
  QString FBatchScriptError;
  int FBatchSaved = 0;
  QStringList FBatchFailures;

  // Scripts: the editor, and the worker of the script running.
  TFormScriptEditor* FScriptEditor = nullptr;
  bool FScriptRunning = false;
  std::thread FScriptThread;
  std::function<void(const gfx::Image&, const QString&)> FScriptDone;

  // The text tool (positions and sizes in picture pixels).
  TextToolWindow* FTextWindow = nullptr;
  bool FTextToolActive = false;
  QString FTextString;
  QPointF FTextPos;
  QString FTextFontName;
  float FTextFontSize = 24.0f;
  int FTextFontWeight = 400;
  bool FTextFontItalic = false;
  uint32_t FTextColor = 0xFFFFFFFF;
  bool FTextDragging = false;
  QPointF FTextDragOffset;
  bool FTextResizing = false;
  int FTextResizeHandle = 0;
  float FTextStartSize = 0.0f;
  QPointF FTextStartMousePos;
  QPointF FTextResizeAnchor;
  std::shared_ptr<const TextLine> FTextLine;  // the live text laid out once per change
  bool FInitialized = false;
  bool FShownOnce = false;
  // Clean-up ticks left before the parameter-file icons fade out.
  int FParamIconCountdown = 0;
  // Sub-pixel remainders of a preview pan, so that a slow drag at a high zoom still
  // moves the crop instead of rounding every step away.
  double FPanRemainderX = 0;
  double FPanRemainderY = 0;
};

}  // namespace quillora::ui
