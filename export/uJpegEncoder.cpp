/*
 * Encodes a TBitmap32 as JPEG bytes in a QBuffer using libjpeg. A custom destination collects the
 * output in a 64 KiB block and writes it to the stream whenever the block fills and once more at
 * the end. A libjpeg error jumps back into EncodeJpeg, which then returns false. EncodeToStream
 * turns that into an EKestrinError carrying the library's message, and rewinds the stream after
 * success. The plain variant uses quality 100 with no profile; the print variant adds the sRGB
 * profile and takes a caller's quality.
 */
#include "export/uJpegEncoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include "common/uErrors.h"
#include "gfx/GR32.h"
#include "gfx/uJpegError.h"

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace Kestrin {

namespace {

// Destination that writes the compressed bytes straight into the QBuffer.
constexpr size_t kDestBufferSize = 64 * 1024;

// Pub must stay the first member: cinfo->dest points at Pub, and the callbacks cast it back to the
// whole TJpegDest.
struct TJpegDest {
  jpeg_destination_mgr Pub;
  QBuffer* Stream;
  JOCTET Buffer[kDestBufferSize];
};

void DestInit(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TJpegDest*>(cinfo->dest);
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = kDestBufferSize;
}

// libjpeg calls this when the block is full. The whole block is written out, and returning TRUE
// tells the library the block is free again. A short write aborts through ERREXIT.
boolean DestEmpty(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TJpegDest*>(cinfo->dest);
  const auto size = static_cast<qint64>(kDestBufferSize);
  if (dest->Stream->write(reinterpret_cast<const char*>(dest->Buffer), size) != size)
    ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = kDestBufferSize;
  return TRUE;
}

// Only the used part of the block is written. For 70000 bytes of output, DestEmpty has already
// written 65536, and 4464 remain here.
void DestTerm(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TJpegDest*>(cinfo->dest);
  const auto size = static_cast<qint64>(kDestBufferSize - dest->Pub.free_in_buffer);
  if (size > 0 && dest->Stream->write(reinterpret_cast<const char*>(dest->Buffer), size) != size)
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Only plain C data lives in this frame, so leaving it through longjmp skips no destructor.
// With a copy the JFIF header states 300 ppi and the sRGB profile follows it; the image data
// are the same either way.
bool EncodeJpeg(const TBitmap32& bitmap, QBuffer& stream, TJpegDest& dest, TJpegError& err,
                const QByteArray* iccProfile, int quality) {
  jpeg_compress_struct cinfo;
  cinfo.err = err.Manager();
  // A nonzero return means the error manager jumped back here, and destroying the object frees the
  // library's memory.
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.Stream = &stream;
  dest.Pub.init_destination = DestInit;
  dest.Pub.empty_output_buffer = DestEmpty;
  dest.Pub.term_destination = DestTerm;
  cinfo.dest = &dest.Pub;

  const int width = bitmap.Width();
  const int height = bitmap.Height();
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  // These must be set before jpeg_set_defaults, which chooses its settings from in_color_space.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (iccProfile) {
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = kPrintDpi;
    cinfo.Y_density = kPrintDpi;
  }
  // libjpeg accepts the profile only after start and before the first scanline.
  jpeg_start_compress(&cinfo, TRUE);
  if (iccProfile)
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(iccProfile->constData()),
                           static_cast<unsigned>(iccProfile->size()));

  // The one-row buffer lives in the image pool, so jpeg_destroy_compress frees it.
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              static_cast<JDIMENSION>(width) * 3, 1);
  while (cinfo.next_scanline < cinfo.image_height) {
    const TColor32* src = bitmap.ScanLine(static_cast<int>(cinfo.next_scanline));
    JSAMPLE* out = row[0];
    for (int x = 0; x < width; ++x) {
      // Red, green and blue come from bits 16–23, 8–15 and 0–7; the top byte is dropped. For
      // example, 0xFF102030 gives 0x10, 0x20, 0x30.
      const TColor32 c = src[x];
      out[0] = static_cast<JSAMPLE>((c >> 16) & 0xFF);
      out[1] = static_cast<JSAMPLE>((c >> 8) & 0xFF);
      out[2] = static_cast<JSAMPLE>(c & 0xFF);
      out += 3;
    }
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

void EncodeToStream(const TBitmap32& bitmap, QBuffer& stream, const QByteArray* iccProfile,
                    int quality = 100) {
  if (bitmap.Empty())
    throw EKestrinError(QStringLiteral("빈 이미지는 JPEG 파일로 만들 수 없습니다"));
  if (!stream.isOpen() && !stream.open(QIODevice::ReadWrite))
    throw EKestrinError(QStringLiteral("JPEG 파일을 쓸 메모리 스트림을 열 수 없습니다"));
  // Allocating on the heap keeps the 64 KiB block off the stack.
  auto dest = std::make_unique<TJpegDest>();
  auto err = std::make_unique<TJpegError>();
  // The quality is clamped to 1–100, so 0 becomes 1 and 150 becomes 100.
  if (!EncodeJpeg(bitmap, stream, *dest, *err, iccProfile, std::clamp(quality, 1, 100)))
    throw EKestrinError(QStringLiteral("JPEG 파일을 만들지 못했습니다: %1")
                            .arg(QString::fromLocal8Bit(err->Message)));
  // The stream is rewound so that callers read the JPEG from its first byte.
  stream.seek(0);
}

}  // namespace

void BitmapToJpegStream(const TBitmap32& bitmap, QBuffer& stream) {
  EncodeToStream(bitmap, stream, nullptr);
}

void BitmapToPrintJpegStream(const TBitmap32& bitmap, QBuffer& stream, int quality) {
  const QByteArray profile = SRgbIccProfile();
  EncodeToStream(bitmap, stream, &profile, quality);
}

QByteArray SRgbIccProfile() {
  // The profile is built once, on the first call, and each later call returns that same profile.
  static const QByteArray profile = QColorSpace(QColorSpace::SRgb).iccProfile();
  return profile;
}

}  // namespace Kestrin
