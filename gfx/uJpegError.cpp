#include "gfx/uJpegError.h"

#include <jerror.h>

namespace Kestrin {

namespace {

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  err->ExitCode = err->Pub.msg_code;
  (*cinfo->err->format_message)(cinfo, err->Message);
  std::longjmp(err->Jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int msgLevel) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  if (msgLevel >= 0) return;  // trace messages
  ++err->Pub.num_warnings;
  // The end of the file, or a marker where the entropy-coded data should go on (a file cut
  // short and closed with an end marker): the missing rows cannot be recovered.
  if (err->Pub.msg_code == JWRN_JPEG_EOF || err->Pub.msg_code == JWRN_HIT_MARKER)
    err->Truncated = true;
}

}  // namespace

jpeg_error_mgr* TJpegError::Manager() {
  jpeg_error_mgr* mgr = jpeg_std_error(&Pub);
  Pub.error_exit = JpegErrorExit;
  Pub.emit_message = JpegEmitMessage;
  Truncated = false;
  ExitCode = 0;
  Message[0] = '\0';
  return mgr;
}

}  // namespace Kestrin
