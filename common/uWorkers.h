// How many workers background work sized by the data (thumbnails of a folder) may take.
#pragma once

#include <algorithm>
#include <thread>

namespace Kestrin {

// On machines with up to four cores one core is left to the window's thread, so that it never
// waits for a core while workers decode (on two cores the window's longest pause while a
// folder of camera photos was listed came from exactly that); larger machines use every core.
inline int BackgroundWorkers() {
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return cores <= 4 ? std::max(1, cores - 1) : cores;
}

}  // namespace Kestrin
