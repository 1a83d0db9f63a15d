/*
 * Builds JPEG test files and pictures for the photo tests. EncodeJpeg drives libjpeg's compressor
 * into a malloc'd memory buffer, turns each RGB32 row into the kind's component bytes through
 * PixelBytes, and copies the result into a QByteArray. WithExif passes a finished JPEG to
 * InsertExifBlock and checks the size of the block it added. The remaining helpers draw pictures
 * or write and read bytes, and report failures through GoogleTest.
 */
#include "PhotoFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ExifBlock.h"
#include "JpegError.h"

namespace KestrinTest {

namespace {

// One pixel as the kind's input bytes.
void PixelBytes(QRgb p, TJpegKind kind, unsigned char* out) {
  const int r = qRed(p), g = qGreen(p), b = qBlue(p);
  switch (kind) {
    case TJpegKind::Greyscale:
      out[0] = static_cast<unsigned char>(qGray(p));
      return;
    case TJpegKind::AdobeCmyk:
    case TJpegKind::AdobeYcck:
    case TJpegKind::PlainCmyk:
    case TJpegKind::ProgressiveCmyk: {
      // k is what the brightest channel lacks of white, and c, m and y are the remaining ink
      // scaled into the range k leaves. Red (255, 0, 0) gives k 0, c 0, m 255 and y 255. For
      // black, k is 255, so the scaling is skipped to avoid dividing by zero, and c, m and y stay
      // 0.
      const int k = 255 - std::max({r, g, b});
      int c = 0, m = 0, y = 0;
      if (k < 255) {
        c = (255 - r - k) * 255 / (255 - k);
        m = (255 - g - k) * 255 / (255 - k);
        y = (255 - b - k) * 255 / (255 - k);
      }
      // Every CMYK kind except PlainCmyk stores inverted inks, so red is written as 255, 0, 0,
      // 255.
      const bool inverted = kind != TJpegKind::PlainCmyk;
      const int v[4] = {c, m, y, k};
      for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(inverted ? 255 - v[i] : v[i]);
      return;
    }
    default:
      out[0] = static_cast<unsigned char>(r), out[1] = static_cast<unsigned char>(g),
      out[2] = static_cast<unsigned char>(b);
  }
}

}  // namespace

QByteArray EncodeJpeg(const QImage& source, TJpegKind kind) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  jpeg_compress_struct c;
  TJpegError err;
  c.err = err.Manager();
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // libjpeg's errors jump back here through the error manager. The compressor and any buffer it
  // allocated are released, and an empty array comes back along with a test failure.
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    ADD_FAILURE() << "libjpeg could not write the test file";
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = static_cast<JDIMENSION>(image.width());
  c.image_height = static_cast<JDIMENSION>(image.height());
  const bool cmyk = kind == TJpegKind::AdobeCmyk || kind == TJpegKind::AdobeYcck ||
                    kind == TJpegKind::PlainCmyk || kind == TJpegKind::ProgressiveCmyk;
  // The input takes 1, 3 or 4 bytes per pixel, the same count PixelBytes writes for the kind.
  c.input_components = kind == TJpegKind::Greyscale ? 1 : cmyk ? 4 : 3;
  c.in_color_space = kind == TJpegKind::Greyscale ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so it must run after that is set. The colourspace and
  // scan settings below then override its defaults.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (kind == TJpegKind::AdobeCmyk || kind == TJpegKind::ProgressiveCmyk)
    jpeg_set_colorspace(&c, JCS_CMYK);
  if (kind == TJpegKind::AdobeYcck) jpeg_set_colorspace(&c, JCS_YCCK);
  if (kind == TJpegKind::PlainCmyk) {
    jpeg_set_colorspace(&c, JCS_CMYK);
    c.write_Adobe_marker = FALSE;
  }
  if (kind == TJpegKind::Progressive || kind == TJpegKind::ProgressiveFullColour ||
      kind == TJpegKind::ProgressiveCmyk)
    jpeg_simple_progression(&c);
  // One whole scan for each of the three components, one after the other.
  jpeg_scan_info perColour[3]{};
  if (kind == TJpegKind::ScanPerColour) {
    // Setting the first component to 1x1 gives every component the same sampling, so colour is
    // kept at full resolution.
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    for (int i = 0; i < 3; ++i) {
      perColour[i].comps_in_scan = 1;
      perColour[i].component_index[0] = i;
      perColour[i].Ss = 0;
      perColour[i].Se = DCTSIZE2 - 1;
    }
    // scan_info points at the local array, which lives until compression ends inside this
    // function.
    c.scan_info = perColour;
    c.num_scans = 3;
  }
  if (kind == TJpegKind::ProgressiveFullColour)
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  if (kind == TJpegKind::Arithmetic) c.arith_code = TRUE;
  if (kind == TJpegKind::Jfif201) c.JFIF_major_version = 2, c.JFIF_minor_version = 1;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(image.width()) * 4);
  while (c.next_scanline < c.image_height) {
    const auto* line =
        reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(c.next_scanline)));
    for (int x = 0; x < image.width(); ++x)
      PixelBytes(line[x], kind, row.data() + static_cast<std::size_t>(x) * c.input_components);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // jpeg_mem_dest allocated out with malloc, so the bytes are copied before it is freed.
  QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outSize));
  std::free(out);
  return bytes;
}

QByteArray WithExif(const QByteArray& jpeg, int orientation, const QByteArray& thumbnail,
                    bool bigEndian) {
  const QByteArray out = InsertExifBlock(
      jpeg, orientation, thumbnail, bigEndian ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL);
  // The block libexif made: what was inserted less the APP1 marker and length.
  const qsizetype length = out.size() - jpeg.size() - 4;
  // The block must be longer than the six-byte Exif header and small enough for a 16-bit segment
  // length.
  EXPECT_TRUE(length > 6 && length < 65000);
  return out;
}

QImage StoredForOrientation(const QImage& upright, int o) {
  const int uw = upright.width(), uh = upright.height();
  // Orientations 5 to 8 turn the picture by a quarter, so width and height trade places.
  const bool swap = o >= 5 && o <= 8;
  QImage stored(swap ? uh : uw, swap ? uw : uh, QImage::Format_RGB32);
  for (int y = 0; y < stored.height(); ++y)
    for (int x = 0; x < stored.width(); ++x) {
      int u = x, v = y;  // the upright position of stored pixel (x, y)
      // Take orientation 6 with a 4 x 2 upright picture: stored is 2 x 4, and stored (0, 0) takes
      // upright (3, 0), the top right corner. Orientations outside 2 to 8 copy the picture as it
      // is.
      switch (o) {
        case 2:
          u = uw - 1 - x;
          break;
        case 3:
          u = uw - 1 - x, v = uh - 1 - y;
          break;
        case 4:
          v = uh - 1 - y;
          break;
        case 5:
          u = y, v = x;
          break;  // row 0 left, column 0 top
        case 6:
          u = uw - 1 - y, v = x;
          break;  // row 0 right, column 0 top
        case 7:
          u = uw - 1 - y, v = uh - 1 - x;
          break;  // row 0 right, column 0 bottom
        case 8:
          u = y, v = uh - 1 - x;
          break;  // row 0 left, column 0 bottom
        default:
          break;
      }
      stored.setPixel(x, y, upright.pixel(u, v));
    }
  return stored;
}

QImage MakeQuadrants(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  // With odd sizes the right and bottom quadrants take the extra column or row, so a width of 5
  // splits into 2 and 3.
  const int hw = width / 2, hh = height / 2;
  p.fillRect(0, 0, hw, hh, QColor(220, 30, 30));
  p.fillRect(hw, 0, width - hw, hh, QColor(30, 200, 40));
  p.fillRect(0, hh, hw, height - hh, QColor(30, 40, 220));
  p.fillRect(hw, hh, width - hw, height - hh, QColor(230, 220, 30));
  return image;
}

void WriteBytesTo(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // ASSERT_ leaves the function on failure, and a short write also fails.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray ReadBytesFrom(const QString& path) {
  QFile f(path);
  // If the file cannot be opened, the failure is recorded and readAll returns an empty array.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

}  // namespace KestrinTest
