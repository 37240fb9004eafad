// A host for the runner that records what reaches the interface.
#pragma once

#include "engine/effect_host.h"
#include "engine/runner.h"

#include <QStringList>
#include <vector>

// Records every call from the runner in public fields, which tests read after the workers settle.
class FakeHost : public quillora::EffectHost {
 public:
  gfx::Image source, result;
  int historySaves = 0;
  int redraws = 0;
  QStringList messages;
  bool eraseBackground = true;
  // A 225 x 225 pane at zoom 1; tests raise the zoom to shrink the preview crop.
  quillora::PreviewPaneInfo pane{225, 225, 1.0f};
  QPoint previewStart{0, 0};
  // paneBitmaps and panePercents grow together, one entry each per SetPreviewBitmap call.
  std::vector<gfx::Image> paneBitmaps;
  std::vector<int> panePercents;
  std::vector<int> progress;
  std::vector<gfx::Image> historyResults;

  gfx::Image SourceImage() override { return source; }
  gfx::Image ResultImage() override { return result; }
  void SetResultImage(const gfx::Image& image) override { result = image; }
  void SaveHistory() override {
    ++historySaves;
    // Keeps the result as it was at save time, so tests can compare its uniqueId with the final
    // result.
    historyResults.push_back(result);
  }
  void RedrawMainView() override { ++redraws; }
  void ShowMessage(const QString& text) override { messages << text; }
  bool EraseBackgroundChecked() override { return eraseBackground; }
  void SetEraseBackgroundChecked(bool on) override { eraseBackground = on; }
  quillora::PreviewPaneInfo PreviewPane() override { return pane; }
  QPoint PreviewStart() override { return previewStart; }
  void SetPreviewStart(const QPoint& start) override { previewStart = start; }
  void SetPreviewBitmap(const gfx::Image& bitmap, int percent) override {
    paneBitmaps.push_back(bitmap);
    panePercents.push_back(percent);
  }
  void UpdateProgress(int percent) override { progress.push_back(percent); }

  // Source and result start as the same image.
  void load(const gfx::Image& image) { source = result = image; }
};
