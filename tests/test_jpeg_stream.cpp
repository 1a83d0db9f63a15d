// The order JPEG encoder: the same bytes as the reference cjpeg, a plain baseline file; and
// the photo file's quality under a size limit.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "JpegDecode.h"
#include "TestSupport.h"
#include "common/uErrors.h"
#include "export/uJpegEncoder.h"
#include "export/uSheetFiles.h"
#include "gfx/GR32.h"

extern "C" {
#include <jpeglib.h>
}

using namespace Kestrin;

namespace {

// A pattern bitmap whose alpha channel varies: the encoder must ignore it, not blend.
TBitmap32 MakeSheet(int width, int height) {
  TBitmap32 bmp(width, height);
  const QImage pattern = KestrinTest::MakePatternImage(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Each pixel's alpha is (x*31 + y*17) & 0xFF, placed in the top byte: at x=3, y=2 it is (93
      // + 34) & 0xFF = 127, so that pixel's colour is ORed with 0x7F000000.
      const TColor32 alpha = static_cast<TColor32>((x * 31 + y * 17) & 0xFF) << 24;
      bmp.SetPixel(x, y, (pattern.pixel(x, y) & 0x00FFFFFF) | alpha);
    }
  return bmp;
}

// Writes the bitmap as a binary PPM (P6, maxval 255) for cjpeg: three bytes per pixel, red, green
// and blue, row by row, with the alpha byte left out.
QByteArray Ppm(const TBitmap32& bmp) {
  QByteArray out = QStringLiteral("P6\n%1 %2\n255\n").arg(bmp.Width()).arg(bmp.Height()).toLatin1();
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const TColor32 c = bmp.Pixel(x, y);
      out += static_cast<char>((c >> 16) & 0xFF);
      out += static_cast<char>((c >> 8) & 0xFF);
      out += static_cast<char>(c & 0xFF);
    }
  return out;
}

// The encoder must leave the stream at position 0, so the whole buffer is returned as the file.
QByteArray Encode(const TBitmap32& bmp) {
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  BitmapToJpegStream(bmp, stream);
  EXPECT_EQ(stream.pos(), 0);
  return stream.data();
}

}  // namespace

TEST(JpegStream, SameBytesAsCjpegAndABaselineQuality100File) {
  QTemporaryDir dir;
  // 257 and 131 are not multiples of 16 and 96 is, so the sizes include partial and whole 16x16
  // blocks; 1x1 is the smallest bitmap.
  for (const auto& [w, h] : {std::pair{257, 131}, std::pair{1, 1}, std::pair{96, 96}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const TBitmap32 sheet = MakeSheet(w, h);
    const QByteArray ours = Encode(sheet);

    QFile ppm(dir.filePath("in.ppm"));
    ASSERT_TRUE(ppm.open(QIODevice::WriteOnly));
    ppm.write(Ppm(sheet));
    ppm.close();
    QProcess cjpeg;
    // With no output file named, cjpeg writes the JPEG to standard output; apart from -quality 100
    // it uses its defaults.
    cjpeg.start("cjpeg", {"-quality", "100", ppm.fileName()});
    ASSERT_TRUE(cjpeg.waitForFinished(30000));
    ASSERT_EQ(cjpeg.exitCode(), 0) << cjpeg.readAllStandardError().toStdString();
    const QByteArray reference = cjpeg.readAllStandardOutput();
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_TRUE(ours == reference) << "sizes " << ours.size() << " / " << reference.size();

    const KestrinTest::TJpegFile d = KestrinTest::DecodeJpegFile(ours);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.Width, w);
    EXPECT_EQ(d.Height, h);
    EXPECT_EQ(d.Components, 3);
    EXPECT_EQ(d.ColorSpace, JCS_YCbCr);
    EXPECT_FALSE(d.Progressive);
    // At quality 100 libjpeg scales every quantization table entry down to 1.
    EXPECT_TRUE(d.AllQuantOnes);
    EXPECT_TRUE(ours.contains(QByteArray("\xFF\xC0", 2)));   // baseline frame
    EXPECT_FALSE(ours.contains(QByteArray("\xFF\xC2", 2)));  // no progressive frame
    // The colours are the bitmap's own: alpha neither blended nor kept.
    double diff = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TColor32 c = sheet.Pixel(x, y);
        const QRgb p = d.Image.pixel(x, y);
        diff += std::abs(qRed(p) - static_cast<int>((c >> 16) & 0xFF)) +
                std::abs(qGreen(p) - static_cast<int>((c >> 8) & 0xFF)) +
                std::abs(qBlue(p) - static_cast<int>(c & 0xFF));
      }
    // diff sums the absolute error of three channels over every pixel, so dividing by w*h*3 gives
    // the mean error per channel sample, out of 255.
    EXPECT_LT(diff / (w * h * 3.0), 8.0);  // chroma is subsampled 2x2; blending would be far off
  }
}

TEST(JpegStream, WritesAtThePositionAndRewinds) {
  const TBitmap32 sheet = MakeSheet(40, 30);
  const QByteArray alone = Encode(sheet);
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  // The prefix puts the stream at position 6 before encoding; the JPEG must follow it, and the
  // stream must end at 0, the start of the buffer, rather than at 6.
  stream.write("PREFIX");
  BitmapToJpegStream(sheet, stream);
  EXPECT_EQ(stream.pos(), 0);
  EXPECT_EQ(stream.data(), QByteArray("PREFIX") + alone);

  TBitmap32 empty;
  QBuffer untouched;
  // An empty bitmap is refused with an exception; the buffer is never opened.
  EXPECT_THROW(BitmapToJpegStream(empty, untouched), EKestrinError);
}

// A smooth tile's file does not always grow with the quality: the size limit's search takes
// the largest quality that fits all the same, and refuses only where none does, naming the
// smallest file any quality made.
TEST(JpegStream, SizeLimitTakesTheLargestQualityThatFitsWhereSizesDoNotGrowSteadily) {
  // 295 * 354 / 100 = 1044 random pixels of the flat colour are nudged, each by +1 or -1 on all
  // three channels at once.
  TBitmap32 tile(295, 354);
  tile.Clear(0xFFBCC7C1u);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> at(0, 295 * 354 - 1), sign(0, 1);
  for (int i = 0; i < 295 * 354 / 100; ++i) {
    const int p = at(random), d = sign(random) ? 0x010101 : -0x010101;
    // Adding ±0x010101 to the whole value changes only the colour bytes, because none of 0xBC,
    // 0xC7 and 0xC1 is 0x00 or 0xFF, so no channel carries or borrows.
    tile.SetPixel(p % 295, p / 295, static_cast<TColor32>(static_cast<int>(0xFFBCC7C1u) + d));
  }
  std::map<int, qint64> sizes;
  for (int q = kLowestPhotoQuality; q <= 100; ++q) {
    QBuffer stream;
    BitmapToPrintJpegStream(tile, stream, q);
    sizes[q] = stream.size();
  }
  // Finds the first pair of neighbouring qualities where the higher one made the smaller file;
  // without one, the search below would be tested only on steadily growing sizes.
  const auto drop = std::adjacent_find(
      sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return b.second < a.second; });
  ASSERT_NE(drop, sizes.end()) << "the tile's sizes grow steadily: it shows nothing";

  qint64 smallest = sizes.begin()->second;
  for (const auto& [q, size] : sizes) {
    smallest = std::min(smallest, size);
    int expected = 0;
    for (const auto& [q2, size2] : sizes)
      if (size2 <= size) expected = q2;
    try {
      const TEncodedPhoto file = EncodePhotoFile(tile, TSheetFormat::Jpeg, size);
      EXPECT_EQ(file.Quality, expected) << "limit " << size << " bytes (quality " << q << ")";
      EXPECT_LE(file.Data.size(), size);
    } catch (const EKestrinError& e) {
      ADD_FAILURE() << "limit " << size << " bytes (quality " << q
                    << ") refused: " << e.Text().toStdString();
    }
  }
  try {
    // One byte below the smallest file of any quality, no quality fits, so the call must throw and
    // name that smallest size.
    EncodePhotoFile(tile, TSheetFormat::Jpeg, smallest - 1);
    ADD_FAILURE() << "a limit below every quality's file was taken";
  } catch (const EKestrinError& e) {
    EXPECT_TRUE(e.Text().contains(QStringLiteral("가장 작은 파일도 ") + KilobyteText(smallest)))
        << e.Text().toStdString();
  }
}
