// The contract between effect routines and the runner.
//
// An effect routine draws its picture of `Source` into `Dest` (same size, transparent,
// premultiplied BGRA8888) on a worker thread. It talks to the interface only through
// the services below, which the runner backs with a per-thread run context: progress,
// intermediate pictures, cancellation, and calls onto the interface thread.
#pragma once

#include "gfx/image.h"
#include "gfx/surface.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace quillora {

using gfx::Image;
using gfx::Surface;

using TEffectProc = void (*)(const Image& Source, Surface& Dest, int P1, int P2, int P3, int P4,
                             int P5, bool Preview);

// Raised at the cancellation points of a cancelled or stale run; caught by the runner.
class EEffectAborted {};

class EffectRunner;
class EffectHost;

// Progress of a full render: 0..100 shows the progress bar, 101 means finished.
// Raises EEffectAborted when the run is cancelled. Throttled to one update per 50 ms
// (values outside 1..100 always pass).
void SafeUpdateProgress(int percent);
// Shows an intermediate picture of `surface` in the preview pane. Dropped on a stale
// preview; raises EEffectAborted when the run is cancelled.
void SafeUpdatePreview(Surface& surface, int percent);
// The end of a run: a preview hands its finished picture to the pane past the
// throttle, a full render reports 101.
void ReportEffectFinished(Surface& Dest, bool Preview);
// Raises EEffectAborted when the run is cancelled (queueing the progress value 101).
void CheckCancellation();
// True on a preview thread when a newer preview was requested; otherwise the
// runner's cancel flag.
bool EffectCancelled();
// On the interface thread, inside an effect's own interface call: shows `image` as
// the current result (unless the manual brush is open) and, for percent >= 0, sends
// the percentage to the progress bar.
void ShowIntermediateImage(const Image& image, int percent);

// When a full render shows the picture so far, and the showing itself. Each picture is
// a copy of the whole canvas that the display keeps while the effect paints on, so on
// a 100-megapixel photo a fixed rhythm of a few pictures a second would spend most of
// the render copying. The copy is therefore taken at once and timed (a canvas left
// shared with the display would be copied by the effect's next write instead, out of
// sight), and the pause after it is twenty times what it cost (for pictures of 4
// megapixels and more), never shorter than `minimumMs`. Effects that show a picture
// every so many steps pass 0: their rhythm holds until the pictures grow costly. A
// host that shows no pictures (the command line) gets none, and a preview never does:
// it has SafeUpdatePreview. `clock` paces the pictures (tests pass a faster one); what
// a copy cost is always measured in real time.
class IntermediatePictures {
 public:
  explicit IntermediatePictures(uint32_t minimumMs = 200, uint32_t (*clock)() = nullptr);
  // The pause starts again now (once there is something worth showing).
  void Restart();
  bool Due() const;
  // The picture when one is due; otherwise only the percentage (when >= 0) goes to
  // the progress bar. Neither raises on a cancelled run.
  void Offer(Surface& surface, int percent);
  void Offer(const void* pixels, int width, int height, qsizetype stride, gfx::AlphaType alphaType,
             int percent);
  // Hands a copy of the pixels to ShowIntermediateImage(copy, percent) on the
  // interface thread, unless the run is cancelled by then; due or not (a host that
  // shows no pictures gets the percentage alone). Without memory for the copy the
  // picture is skipped: the display is a courtesy.
  void Show(Surface& surface, int percent);
  void Show(const void* pixels, int width, int height, qsizetype stride, gfx::AlphaType alphaType,
            int percent);
  // A picture the effect made for the purpose, from tick `started` on.
  void Show(const Image& picture, int percent, uint32_t started);
  // The percentage alone (when >= 0) for a full render, dropped if the run is
  // cancelled by then.
  static void Progress(int percent);

 private:
  bool wanted_;
  uint32_t (*clock_)();
  uint32_t minimum_;
  uint32_t interval_;
  uint32_t last_;
};

// Runs fn on the interface thread and waits; inside fn the run context of the calling
// worker is in force, so CurrentHost() and the services work. Returns false when the
// runner is closing and the call was dropped.
bool SynchronizeUi(const std::function<void()>& fn);
// Posts fn to the interface thread with the calling worker's run context.
void QueueUi(std::function<void()> fn);

// The host of the current run (the main window, the command line, a test), or nullptr
// outside a run. Only to be used on the interface thread (inside SynchronizeUi).
EffectHost* CurrentHost();
// The runner's cancel flag as the interface sets it (what effects poll, and what their
// closures test before showing an intermediate picture). A preview sees only a cancel
// raised since it started: only full renders clear the flag, so one left standing by an
// Escape while idle, a press on the preview pane or a stopped render belongs to no
// preview, and would otherwise stop every later one on a blank canvas.
bool CancelRequested();

// Millisecond tick of the last forwarded preview or progress update; differences are
// taken in unsigned 32-bit arithmetic. Effects reset it to 0 to force their final
// picture through.
extern std::atomic<uint32_t> LastUiUpdateTick;
uint32_t TickCount();

}  // namespace quillora
