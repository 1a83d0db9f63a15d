// The one libjpeg error manager of the program, for decoding and encoding alike. libjpeg
// reports fatal errors through error_exit, which must not return: it jumps back to the caller's
// setjmp(Jump), which turns the message into its own result. Warnings are what libjpeg recovers
// from (stray bytes before a marker, an unknown JFIF version, a bad restart marker) and neither
// stop the work nor reach the terminal; only running out of data is remembered, since the rest
// of a picture would be grey filler.
#pragma once

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace Kestrin {

struct TJpegError {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  bool Truncated;
  int ExitCode;  // libjpeg's message code of the fatal error
  char Message[JMSG_LENGTH_MAX];

  // libjpeg's standard error manager with these exit and warning handlers, state cleared; for
  // cinfo.err.
  jpeg_error_mgr* Manager();
};

}  // namespace Kestrin
