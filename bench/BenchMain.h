// The start of the benchmark programs that need widgets: a QApplication on the offscreen
// platform, the registered benchmarks, and an optional report after them (run while the
// application still exists).
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <functional>

namespace KestrinBench {

inline int RunWidgetBenchmarks(int argc, char** argv, const std::function<void()>& after = {}) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (after) after();
  benchmark::Shutdown();
  return 0;
}

}  // namespace KestrinBench
