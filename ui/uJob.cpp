#include "ui/uJob.h"

#include <QThread>
#include <memory>

namespace Kestrin {

TJob::TJob() = default;

TJob::~TJob() {
  FCancel.store(true);
  if (FThread) FThread->wait();
}

void TJob::Start(QObject* context, std::function<void()> work, std::function<void()> finished) {
  // A thread that has delivered its end is finished or about to be: nothing of it remains.
  if (FThread) FThread->wait();
  FCancel.store(false);
  FRunning = true;
  // Kept apart from the thread, so that it is still there to run here if no thread starts.
  const auto body = std::make_shared<std::function<void()>>(
      [this, context, work = std::move(work), finished = std::move(finished)]() mutable {
        try {
          work();
        } catch (...) {
        }
        Post(context, [this, finished = std::move(finished)] {
          FRunning = false;
          if (finished) finished();
        });
      });
  FThread.reset(QThread::create([body] { (*body)(); }));
  FThread->start();
  // Where the system gives no thread (its limit), Qt only warns: the work would never run
  // and its end never come, leaving the dialog that waits for it without a way out. It runs
  // here instead, as RunDetached does.
  if (!FThread->isRunning() && !FThread->isFinished()) {
    FThread.reset();
    (*body)();
  }
}

void TJob::Cancel() {
  FCancel.store(true);
}

void TJob::Post(QObject* context, std::function<void()> fn) {
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void TPostBox::Close() {
  const std::lock_guard lock(FLock);
  FTarget = nullptr;
}

bool TPostBox::Open() const {
  const std::lock_guard lock(FLock);
  return FTarget != nullptr;
}

void TPostBox::Post(std::function<void()> fn) {
  const std::lock_guard lock(FLock);
  if (FTarget) TJob::Post(FTarget, std::move(fn));
}

}  // namespace Kestrin
