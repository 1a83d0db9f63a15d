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
  // A marker where the entropy-coded data should go on (a file cut short, or closed with an
  // end marker): the missing rows cannot be recovered.
  if (err->Pub.msg_code == JWRN_HIT_MARKER) err->Truncated = true;
  if (err->Pub.msg_code != JWRN_JPEG_EOF) return;
  // The end of the file. After the one scan of a single-scan file, the data that ends there
  // is whole, and should any be missing, the Huffman decoder meets the end marker put in its
  // place; the arithmetic decoder does not, so there the end must come in the last row of
  // blocks. A progressive Huffman file is judged once all its scans are read. Any other file
  // has lost a scan.
  if (err->SingleScan) {
    if (err->ArithCode && cinfo->is_decompressor) {
      const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
      if (d->input_iMCU_row + 1 < d->total_iMCU_rows) err->Truncated = true;
    }
  } else if (err->ProgressiveHuffman) {
    err->EndAfterScan = true;
  } else {
    err->Truncated = true;
  }
}

}  // namespace

jpeg_error_mgr* TJpegError::Manager() {
  jpeg_error_mgr* mgr = jpeg_std_error(&Pub);
  Pub.error_exit = JpegErrorExit;
  Pub.emit_message = JpegEmitMessage;
  Truncated = false;
  SingleScan = false;
  ArithCode = false;
  ProgressiveHuffman = false;
  EndAfterScan = false;
  ExitCode = 0;
  Message[0] = '\0';
  return mgr;
}

}  // namespace Kestrin
