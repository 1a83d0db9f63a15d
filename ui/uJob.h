// Work that runs off the GUI thread. A worker thread runs a function while the GUI thread's
// event loop keeps turning (repaints, timers, queued results of other workers); the function
// tells the GUI thread what happens through queued calls, and a cancel flag asks it to stop
// early. The window shows the work's progress from those calls and never waits for it.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace Kestrin {

class TJob {
 public:
  TJob();
  // Calls the work off and waits for its thread, so that nothing of it outlives the owner.
  ~TJob();
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;

  // Runs work on a thread of its own. Once work has returned, finished runs on context's
  // thread (the GUI thread) as a queued call; it is dropped when context has gone meanwhile.
  // An exception that escapes work is swallowed: work reports its own failures. One piece of
  // work at a time: the job must not be running. context must outlive the job object or own it.
  void Start(QObject* context, std::function<void()> work, std::function<void()> finished);
  // Asks the work to stop at its next check of CancelFlag().
  void Cancel();
  // True from Start until finished has been called.
  bool Running() const { return FRunning; }
  bool CancelRequested() const { return FCancel.load(); }
  // The flag the work and its network calls look at.
  const std::atomic<bool>& CancelFlag() const { return FCancel; }
  // Runs fn on context's thread as a queued call (dropped when context has gone): how the
  // work reports to the window.
  static void Post(QObject* context, std::function<void()> fn);

 private:
  std::unique_ptr<QThread> FThread;
  std::atomic<bool> FCancel{false};
  bool FRunning = false;
};

// Where workers that may outlive an object hand it their results: queued calls on the
// object's thread while it lives. The object closes the box as it goes, under the lock the
// workers post under, so that no call is aimed at it afterwards and it never waits for its
// workers (one may be stuck in a file read that never returns). Shared with the workers.
class TPostBox {
 public:
  explicit TPostBox(QObject* target) : FTarget(target) {}
  // No call reaches the target from now on (called as the target goes).
  void Close();
  bool Open() const;
  // Queues fn to run on the target's thread (see TJob::Post); nothing once the box is closed.
  void Post(std::function<void()> fn);

 private:
  mutable std::mutex FLock;
  QObject* FTarget;
};

}  // namespace Kestrin
