// Scripts in the main window: the script editor, the assets a run gets, and running a
// script on the current image on a worker thread.
#include "app/main_window.h"

#include "app/main_menu.h"
#include "app/parameter_panel.h"
#include "app/script_editor.h"
#include "app/texts.h"
#include "app/workspace_view.h"
#include "engine/numeric.h"
#include "scripting/script_engine.h"
#include "scripting/script_parser.h"

#include <QSlider>

namespace quillora::ui {

namespace {
// The busy marker a script holds while it runs: renders, undo and the document tools
// wait for it, so nothing the user does meanwhile is overwritten by its result.
constexpr int kScriptOperation = 902;
}  // namespace

void TForm1::ShowScriptEditor() {
  if (FResultImage.isEmpty()) return;
  FMainMenu->hide();
  if (!FScriptEditor) {
    FScriptEditor = new TFormScriptEditor(this);
    FScriptEditor->FOnRunScript = [this](const QString& text) { OnScriptEditorRun(text); };
    FScriptEditor->FOnCancel = [this] { FRunner->SetCancel(true); };
    FScriptEditor->FOnFinished = [this] { FView->CenterImageInPaintBox(); };
    FScriptEditor->FAskOpenFile = [this](const FileDialogRequest& r) { return AskOpenFileName(r); };
    FScriptEditor->FAskSaveFile = [this](FileDialogRequest& r) { return AskSaveFileName(r); };
    FScriptEditor->FShowMessage = [this](const QString& text) { ShowMessageBox(text); };
    const QRect area = geometry();
    FScriptEditor->move(area.center() - FScriptEditor->rect().center());
  }
  ScriptEditorState state;
  state.effectNumber = SelectedEffectNumber;
  for (int i = 0; i < 5; ++i) state.P[i] = FParameterPanel->sliders[size_t(i)]->value();
  state.textureStrength = StoredTextureStrength;
  state.textureScale = StoredTextureScale;
  // The chosen texture is entry 0 of a run's texture list (BuildScriptContext), so the
  // inserted line reproduces the current choice.
  state.textureIndex = 0;
  state.frameSize = StoredFrameSize;
  state.frameColor = StoredFrameColor;
  state.frameIndex = StoredSettingsValid ? 0 : 1;
  FScriptEditor->SetCurrentState(state);
  FScriptEditor->show();
  FScriptEditor->raise();
  FScriptEditor->activateWindow();
}

TScriptContext TForm1::BuildScriptContext() {
  TScriptContext context = BuiltInScriptAssets(StoredTextureBitmap);
  context.FrameMarginSize = RoundEven(StoredFrameSize);
  context.FrameMarginColor = StoredFrameColor;
  context.TextureStrength = RoundEven(StoredTextureStrength);
  context.TextureScale = StoredTextureScale;
  return context;
}

void TForm1::OnScriptEditorRun(const QString& scriptText) { RunScriptOnCurrentImage(scriptText); }

void TForm1::RunScriptOnCurrentImage(const QString& AScriptText) {
  if (FResultImage.isEmpty() || FSourceImage.isEmpty() || FScriptRunning) return;
  TScript script;
  QStringList errors;
  if (!ParseScript(AScriptText.split(QLatin1Char('\n')), script, errors)) {
    if (FScriptEditor) FScriptEditor->FinishRun(errors.value(0));
    return;
  }
  const gfx::Image before = FResultImage;
  const bool started =
      StartScriptRun(script, true, [this, before](const gfx::Image& result, const QString& error) {
        if (!result.isEmpty()) {
          FResultImage = result;
          SaveHistory();
        } else if (FResultImage.uniqueId() != before.uniqueId()) {
          // A failed or cancelled script changes nothing: the effects' pictures shown along
          // the way go, and the result before the run comes back.
          FResultImage = before;
        }
        RedrawMainView();
        if (FScriptEditor && FScriptEditor->isVisible()) FScriptEditor->FinishRun(error);
      });
  if (!started && FScriptEditor)
    FScriptEditor->FinishRun(T("Please wait for the current effect to finish."));
}

bool TForm1::StartScriptRun(const TScript& script, bool showSteps,
                            std::function<void(const gfx::Image&, const QString&)> done) {
  if (FScriptRunning || IsDocumentBusy() || !FRunner->BeginExclusiveOperation(kScriptOperation))
    return false;
  const TScriptContext context = BuildScriptContext();
  const gfx::Image source = FSourceImage, working = FResultImage;
  FScriptRunning = true;
  FScriptDone = std::move(done);
  UpdateProgressBar(0);
  FScriptThread = std::thread([this, script, context, source, working, showSteps] {
    TScriptEngine engine(*FRunner);
    // Queued, not waited for: the step line is news, and a window closing meanwhile
    // must not wait on a worker that waits on it.
    if (showSteps) {
      engine.OnProgress = [this](int step, int total, const QString& description) {
        QMetaObject::invokeMethod(
            this,
            [this, step, total, description] {
              if (FScriptEditor && FScriptEditor->isVisible())
                FScriptEditor->UpdateProgress(step, total, description);
            },
            Qt::QueuedConnection);
      };
    }
    engine.OnCancel = [this] { return FRunner->CancelFlag(); };
    QString error;
    const gfx::Image result = engine.Run(script, source, working, context, error);
    QMetaObject::invokeMethod(
        this, [this, result, error] { ScriptFinished(result, error); }, Qt::QueuedConnection);
  });
  return true;
}

void TForm1::ScriptFinished(const gfx::Image& result, const QString& error) {
  if (FScriptThread.joinable()) FScriptThread.join();
  FScriptRunning = false;
  UpdateProgressBar(101);
  FRunner->EndExclusiveOperation(kScriptOperation);
  const auto done = std::move(FScriptDone);
  FScriptDone = nullptr;
  if (done) done(result, error);
}

}  // namespace quillora::ui
