// The one libjpeg error manager of the program, for decoding and encoding alike. libjpeg
// reports fatal errors through error_exit, which must not return: it jumps back to the caller's
// setjmp(Jump), which turns the message into its own result. Warnings are what libjpeg recovers
// from (stray bytes before a marker, an unknown JFIF version, a bad restart marker) and neither
// stop the work nor reach the terminal; only running out of data is remembered, since the rest
// of a picture would be grey filler. A file of one scan that ends right after its data (only the
// end marker missing, as some cameras and copying tools leave it) has lost nothing, and neither
// has a progressive file whose scans brought every coefficient to its last bit.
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
  // Set by the decoder once the header says so: the picture is one scan of every component,
  // sequential, so that the file's end after it loses nothing (a missing scan of a progressive
  // or multi-scan file, on the other hand, is a picture without its detail or its colours).
  bool SingleScan;
  // Set by the decoder from the header: arithmetic coding, whose decoder meets the end of the
  // data without a word (it goes on with zeros), and progressive Huffman coding, whose end of
  // file (as against a scan cut short, which the decoder reports) is judged once every scan
  // is read.
  bool ArithCode;
  bool ProgressiveHuffman;
  // The file ended after a progressive Huffman file's last whole scan.
  bool EndAfterScan;
  int ExitCode;  // libjpeg's message code of the fatal error
  char Message[JMSG_LENGTH_MAX];

  // libjpeg's standard error manager with these exit and warning handlers, state cleared; for
  // cinfo.err.
  jpeg_error_mgr* Manager();
};

}  // namespace Kestrin
