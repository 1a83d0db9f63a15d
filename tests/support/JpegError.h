// libjpeg's error handling for the test helpers that call libjpeg directly: the program's own
// error manager, whose fatal error jumps back to the caller's setjmp(Jump) instead of ending
// the program.
#pragma once

#include "gfx/uJpegError.h"

namespace KestrinTest {

using Kestrin::TJpegError;

}  // namespace KestrinTest
