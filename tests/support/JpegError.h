// libjpeg's error handling for the test helpers that call libjpeg directly: a fatal error
// jumps back to the caller's setjmp(Jump) instead of ending the program.
#pragma once

#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace KestrinTest {

struct TJpegError {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;

  // libjpeg's standard error manager with error_exit jumping to Jump; for cinfo.err.
  jpeg_error_mgr* Manager() {
    jpeg_error_mgr* mgr = jpeg_std_error(&Pub);
    Pub.error_exit = Exit;
    return mgr;
  }

 private:
  [[noreturn]] static void Exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1);
  }
};

}  // namespace KestrinTest
