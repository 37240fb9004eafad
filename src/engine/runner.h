// The effect runner: turns a request for one effect with five values, as a preview
// or a full render, into a run of its routine on a worker thread of its own, and
// brings the picture back to the host (the preview pane, or the result and the
// history).
//
// Full renders are exclusive: the busy marker (FCurrentEffectNumber) is tested and set
// under EffectLock. Previews are never refused; each request makes the earlier ones
// stale through the preview generation. The cancel flag stops full renders at the
// routines' cancellation points.
#pragma once

#include "engine/effect_host.h"
#include "engine/effect_services.h"
#include "engine/ui_dispatcher.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quillora {

// Whether a full render of the effect on a picture of width x height pixels fits into
// the memory this process can still have (gfx::AvailableMemory), by the effect's
// factor from the catalogue. When it does not and `message` is given, it receives the
// text to show the user. True when the system does not say how much is available, and
// for an identifier outside the catalogue (nothing runs for it). Any thread.
bool EffectFitsInMemory(int effectId, qint64 width, qint64 height, QString* message = nullptr);

class EffectRunner {
 public:
  explicit EffectRunner(EffectHost& host);
  // Shuts down (see Shutdown) and waits for every worker.
  ~EffectRunner();
  EffectRunner(const EffectRunner&) = delete;
  EffectRunner& operator=(const EffectRunner&) = delete;

  // On the interface thread. Starts a preview or a full render and returns at once.
  // A full render that would not fit into memory (EffectFitsInMemory) is refused with
  // a message before anything starts; previews work on a small crop and never are.
  void ProcessEffect(int effectId, int P1, int P2, int P3, int P4, int P5, bool preview);

  // Runs the effect on the calling thread with Preview false, for the script engine
  // and the manual brush. Does not touch the cancel flag, the busy marker, the history
  // or the display. An identifier without a routine does nothing. The caller makes
  // the pictures, so the caller asks EffectFitsInMemory first.
  void ProcessEffectOnSurface(const Image& source, Surface& dest, int effectId, int P1, int P2,
                              int P3, int P4, int P5);

  // On the interface thread. Marks the runner busy with an operation of the window
  // that is not a catalogue effect (900: the brushstrokes frame) exactly as a full
  // render marks it, so renders and document tools wait for it, and lowers the cancel
  // flag for it as a render does. False (nothing changed) while a render or another
  // operation holds the marker, or the runner is shut down.
  bool BeginExclusiveOperation(int number);
  // Clears the marker when `number` still holds it. Any thread.
  void EndExclusiveOperation(int number) { ClearBusyIf(number); }

  bool IsEffectRunning() const { return FCurrentEffectNumber.load() != -1; }
  int CurrentEffectNumber() const { return FCurrentEffectNumber.load(); }
  int PreviewGeneration() const { return FPreviewGeneration.load(); }
  bool CancelFlag() const { return Cancel.load(); }
  // Escape, or a closing window: stops a full render at its next cancellation point.
  // Every raise is counted, so a preview can tell a cancel given while it runs from one
  // left standing from before it started.
  void SetCancel(bool value) {
    if (value) cancelSerial_.fetch_add(1);
    Cancel.store(value);
  }
  // Makes every preview in flight stale, as a new preview request does: they stop at
  // their next cancellation point and never show their picture (the preview pane was
  // panned or zoomed past them).
  void InvalidatePreviews() { FPreviewGeneration.fetch_add(1); }
  // While the manual brush panel is open, progress goes straight to the progress bar
  // (150 ms throttle) and intermediate pictures are not shown.
  void SetManualBrushOpen(bool open) { manualBrushOpen_.store(open); }
  bool ManualBrushOpen() const { return manualBrushOpen_.load(); }
  int ProgressPercent() const { return progressPercent_.load(); }

  // The window is being destroyed: sets EffectsShuttingDown and the cancel flag, drops
  // every pending interface call of the workers and waits for them to end. Idempotent.
  void Shutdown();

  // The number of worker threads that have not finished (for tests and the CLI).
  int ActiveWorkers();

  EffectHost& host() { return host_; }
  // Closed by Shutdown: interface calls made for this runner's work (the script
  // engine's) carry it, so a window going away never waits on a worker that waits on it.
  const std::shared_ptr<Lifetime>& Life() const { return life_; }

 private:
  struct Request {
    int effectId = 0;
    int P[5] = {};
    bool preview = false;
    bool eraseBackground = false;
    int generation = 0;
    TEffectProc proc = nullptr;
  };
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  friend struct RunContextAccess;
  void WorkerRun(const Request& req);
  bool RunStillValid(const Request& req) const;
  void ClearBusyIf(int effectId);
  void CancelBranch(const Request& req);
  void JoinFinishedWorkers();

  EffectHost& host_;
  std::shared_ptr<Lifetime> life_;

  // Read by workers without locking, hence atomics.
  std::atomic<int> FCurrentEffectNumber{-1};
  std::atomic<int> FPreviewGeneration{0};
  std::atomic<bool> Cancel{false};
  std::atomic<uint32_t> cancelSerial_{0};  // raises of Cancel so far
  std::atomic<bool> manualBrushOpen_{false};
  std::atomic<int> progressPercent_{0};

  std::mutex EffectLock;  // the busy-marker test-and-set and EffectsShuttingDown
  bool EffectsShuttingDown = false;

  std::mutex workersMutex_;
  std::list<Worker> workers_;
};

}  // namespace quillora
