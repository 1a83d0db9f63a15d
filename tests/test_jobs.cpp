// The window's jobs where the system gives no more threads (its limit for the user, or a
// container's): the work still runs, on the window's thread, and its end is still delivered.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <QFutureWatcher>
#include <QObject>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "common/uWorkers.h"
#include "ui/uJob.h"

using namespace Kestrin;

namespace {

// How many of the next threads asked for the system refuses.
std::atomic<int> RefuseThreads{0};

}  // namespace

// Every thread of this test program is asked for here: refused while RefuseThreads says so,
// else made by the system's own function.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  for (int left = RefuseThreads.load(); left > 0;)
    if (RefuseThreads.compare_exchange_weak(left, left - 1)) return EAGAIN;
  return real(thread, attr, start, arg);
}

TEST(JobAtTheThreadLimit, TheWorkRunsAndItsEndIsDelivered) {
  QObject context;
  TJob job;
  std::atomic<bool> worked{false};
  bool finished = false;
  RefuseThreads = 1;
  job.Start(
      &context, [&] { worked = true; }, [&] { finished = true; });
  EXPECT_EQ(RefuseThreads.load(), 0);  // the job's thread was asked for, and refused
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 60000));
  EXPECT_TRUE(worked);
  EXPECT_FALSE(job.Running());

  // The next piece of work gets its thread as usual.
  finished = false;
  worked = false;
  job.Start(
      &context, [&] { worked = true; }, [&] { finished = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 60000));
  EXPECT_TRUE(worked);
}

// Work that throws leaves its future without a result and without the exception: a later wait
// (a window's destructor waits for its jobs) must not throw it again, which would end the
// program. Work that returns gives its result.
TEST(JobResult, WorkThatThrowsEndsWithoutAResultAndWaitsDoNotThrow) {
  QThreadPool pool;
  const std::vector<std::pair<const char*, std::function<QFuture<int>(std::function<int()>)>>>
      runners = {
          {"pool", [&](std::function<int()> f) { return RunForResult<int>(&pool, std::move(f)); }},
          {"detached",
           [](std::function<int()> f) { return RunDetachedForResult<int>(std::move(f)); }}};
  for (const auto& [name, run] : runners) {
    SCOPED_TRACE(name);
    QFutureWatcher<int> failed;
    failed.setFuture(run([]() -> int { throw std::bad_alloc(); }));
    EXPECT_NO_THROW(failed.waitForFinished());
    EXPECT_TRUE(failed.isFinished());
    EXPECT_EQ(failed.future().resultCount(), 0);

    QFutureWatcher<int> worked;
    worked.setFuture(run([] { return 42; }));
    EXPECT_NO_THROW(worked.waitForFinished());
    ASSERT_EQ(worked.future().resultCount(), 1);
    EXPECT_EQ(worked.result(), 42);
  }
}
