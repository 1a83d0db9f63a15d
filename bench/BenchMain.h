// The start of the benchmark programs that need widgets: a QApplication on the offscreen
// platform, the registered benchmarks, and an optional report after them (run while the
// application still exists).
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <fstream>
#include <functional>
#include <string>

namespace KestrinBench {

// A field of /proc/self/status in kB ("VmRSS:" the resident memory, "VmHWM:" its peak); 0
// where it cannot be read.
inline long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == field) {
      status >> value;
      return value;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

// Resets the peak that VmHWM reports to the resident memory now; false where it cannot.
inline bool ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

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
