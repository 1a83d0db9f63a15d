// JPEG decoding straight through libjpeg-turbo into 32-bit pixels (QImage::Format_ARGB32
// layout, alpha 0xFF): the full-size photo without intermediate copies, or a reduced picture
// through the decoder's DCT scaling for thumbnails. Part of the photo decoding module
// (uPhotoLoader); the rest of the program calls that module, not this file.
#pragma once

#include <QImage>
#include <atomic>
#include <cstddef>
#include <functional>

#include "gfx/uPhotoStatus.h"

namespace Kestrin {

// Decodes the JPEG file held in data. With maxW and maxH above 0 the picture is reduced by
// the largest DCT scale (1/2, 1/4, 1/8) whose result still covers the thumbnail of the
// stored picture within maxW x maxH (fast DCT, for thumbnails); otherwise it is decoded at
// full size with the accurate DCT. Colour, greyscale, CMYK and YCCK (Adobe's inverted
// values too), baseline, progressive and arithmetic-coded files are read. Warnings that the
// decoder recovers from (stray bytes, unknown JFIF versions) are ignored; data that ends
// before the picture does is Truncated. Never throws; safe on worker threads. When cancel is
// given and becomes true, the decode stops within a few rows and says Cancelled.
// orientation (an EXIF value, 1 to 8) turns the picture upright as it is decoded, exactly as
// ApplyOrientation turns it afterwards but without a second picture in memory; other values
// leave it as stored. FullWidth and FullHeight stay the stored picture's.
TDecodedPicture DecodeJpeg(const unsigned char* data, std::size_t size, int maxW = 0, int maxH = 0,
                           const std::atomic<bool>* cancel = nullptr, int orientation = 1);

// A JPEG file read as the decoder goes, rather than held in memory whole: Head holds the
// file's first HeadSize bytes (read already), Read the rest, at most count bytes into into from
// offset on, up to Size bytes in all. Read returns the bytes it read, 0 where the file ends
// there, -1 on a read error. A 24 MP photo's file is 5 to 20 MB that would otherwise sit in
// memory beside its pixels for the whole decode.
struct TJpegStream {
  const unsigned char* Head = nullptr;
  std::size_t HeadSize = 0;
  std::size_t Size = 0;
  std::function<long long(std::size_t offset, unsigned char* into, std::size_t count)> Read;
};

// As above, reading from stream. A read error ends the decode as Unreadable.
TDecodedPicture DecodeJpeg(const TJpegStream& stream, int maxW = 0, int maxH = 0,
                           const std::atomic<bool>* cancel = nullptr, int orientation = 1);

// The stored size of the JPEG picture in data (from its frame header), without decoding
// the picture. False when the header cannot be read.
bool ReadJpegSize(const unsigned char* data, std::size_t size, int& width, int& height);

// True when data starts like a JPEG file (SOI marker).
inline bool LooksLikeJpeg(const unsigned char* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

}  // namespace Kestrin
