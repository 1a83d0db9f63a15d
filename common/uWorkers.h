// How many workers background work sized by the data (thumbnails of a folder) may take, and
// work that runs on a thread nothing waits for.
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

namespace Kestrin {

// On machines with up to four cores one core is left to the window's thread, so that it never
// waits for a core while workers decode (on two cores the window's longest pause while a
// folder of camera photos was listed came from exactly that); larger machines use every core.
inline int BackgroundWorkers() {
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return cores <= 4 ? std::max(1, cores - 1) : cores;
}

// The pool for the window's jobs of a second or so (the face search, the straightened fit,
// the matte, loading the face models). They are kept off Qt's global pool: Qt's own image
// scaling and conversion split large pictures into pieces on that pool while the window's
// thread waits for them, so a long job there would hold the window's painting. The pool
// belongs to the application object, whose end waits for its jobs as it does for the global
// pool's.
inline QThreadPool* JobPool() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool(QCoreApplication::instance());
    p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    return p;
  }();
  return pool;
}

// Runs work on a detached thread of its own: a call that may never return (a name lookup, a
// read on a network share that stopped answering) holds only that thread, and nothing waits
// for it when the program ends. Where the system gives no thread (its limit), work runs here.
template <typename F>
void RunDetached(F work) {
  // Kept apart from the thread, so that it is still there to run here if the thread fails.
  const auto held = std::make_shared<F>(std::move(work));
  try {
    std::thread([held] { (*held)(); }).detach();
  } catch (const std::system_error&) {
    (*held)();
  }
}

// Starts job by run (a callable that runs a piece of work somewhere) and returns a future that
// finishes with job's result, or without one where job threw (taken as work that failed). No
// exception is kept in the future: QFuture's waits would throw it again, and the waits in
// destructors would then end the program.
template <typename T, typename F, typename R>
QFuture<T> RunForResultBy(R run, F job) {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  QFuture<T> future = promise->future();
  run([promise, job = std::move(job)]() mutable {
    try {
      promise->addResult(job());
    } catch (...) {
      // No result.
    }
    promise->finish();
  });
  return future;
}

// RunDetached for work whose result a watcher follows.
template <typename T, typename F>
QFuture<T> RunDetachedForResult(F job) {
  return RunForResultBy<T>([](auto work) { RunDetached(std::move(work)); }, std::move(job));
}

// Work on pool whose result a watcher follows.
template <typename T, typename F>
QFuture<T> RunForResult(QThreadPool* pool, F job) {
  return RunForResultBy<T>([pool](auto work) { pool->start(std::move(work)); }, std::move(job));
}

// The result of the watcher's finished future, after which the watcher lets go of that future:
// its result store would otherwise keep a copy of the result (a whole photo) until the next
// job, and the pixels taken from it would count as shared, so the next edit would copy them.
// The watcher then holds a future that is finished and called off, which nothing waits on.
template <typename T>
T TakeFinishedResult(QFutureWatcher<T>& watcher) {
  T result = watcher.result();
  watcher.setFuture(QFuture<T>());
  return result;
}

}  // namespace Kestrin
