// Loaded into a program under test with LD_PRELOAD: reading the folder named by
// KESTRIN_READDIR_FAIL_IN fails with EIO after its first three entries, as a failing USB stick
// or a share that went away part-way through a listing does. Every other folder reads as
// usual.
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<DIR*> Watched{nullptr};
std::atomic<int> Given{0};

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" DIR* opendir(const char* name) {
  static const auto real = Next<DIR* (*)(const char*)>("opendir");
  DIR* dir = real(name);
  const char* watched = std::getenv("KESTRIN_READDIR_FAIL_IN");
  if (dir && watched && std::strcmp(watched, name) == 0) {
    Given = 0;
    Watched = dir;
  }
  return dir;
}

extern "C" dirent* readdir(DIR* dir) {
  static const auto real = Next<dirent* (*)(DIR*)>("readdir");
  if (dir == Watched.load()) {
    if (Given.load() >= 3) {
      errno = EIO;
      return nullptr;
    }
    ++Given;
  }
  return real(dir);
}
