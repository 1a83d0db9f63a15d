// Loading photos at full size: the direct JPEG decoder against Qt's own, and the files that
// must be refused with a clear message and leave the bitmap as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <QBuffer>
#include <QColorSpace>
#include <QColorTransform>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QProcess>
#include <QStandardPaths>
#include <array>

#include "ExifBlock.h"
#include "PhotoFixtures.h"
#include "TestSupport.h"
#include "common/uErrors.h"
#include "gfx/uJpegDecoder.h"
#include "gfx/uPhotoFiles.h"
#include "gfx/uPhotoLoader.h"

using namespace Kestrin;
using namespace KestrinTest;

namespace {

QByteArray JpegBytes(int w, int h, int quality = 90) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.jpg");
  KestrinTest::WriteJpeg(KestrinTest::MakePatternImage(w, h, 4), path, quality);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// Noise, which compresses badly: a file far larger than a pattern of its size.
QImage NoisePicture(int w, int h) {
  QImage noise(w, h, QImage::Format_ARGB32);
  quint32 seed = 12345;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<quint32*>(noise.scanLine(y));
    for (int x = 0; x < w; ++x)
      row[x] = 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
  }
  return noise;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  WriteBytesTo(path, bytes);
}

// jpeg (baseline) with its frame header claiming width x height pixels.
QByteArray WithSize(QByteArray jpeg, int width, int height) {
  const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
  EXPECT_GT(sof, 0);
  jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height & 0xFF);
  jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width & 0xFF);
  return jpeg;
}

// A progressive greyscale JPEG of width x height whose picture data is empty: its first
// scan, then `scans` refinement scans of the DC coefficients, each just a scan header. The
// decoder goes over the whole picture for each scan.
QByteArray EmptyScans(int width, int height, int scans) {
  QByteArray b("\xFF\xD8", 2);
  const auto u16 = [&b](int v) { b.append(char(v >> 8)).append(char(v & 0xFF)); };
  b.append("\xFF\xDB", 2), u16(67), b.append('\0').append(QByteArray(64, 1));
  b.append("\xFF\xC2", 2), u16(11), b.append(char(8)), u16(height), u16(width);
  b.append(char(1)).append(char(1)).append(char(0x11)).append('\0');
  QByteArray counts(16, '\0');
  counts[0] = 1;  // one code of one bit: a DC difference of 0
  b.append("\xFF\xC4", 2), u16(20), b.append('\0').append(counts).append('\0');
  const auto scan = [&](char approximation) {
    b.append("\xFF\xDA", 2), u16(8);
    b.append(char(1)).append(char(1)).append('\0').append('\0').append('\0').append(approximation);
  };
  scan(0x01);
  for (int i = 0; i < scans; ++i) scan(0x10);
  return b.append("\xFF\xD9", 2);
}

// The status of DecodeThumbnail (thumb) or of the full-size load of path, decoded in a child
// process that may take no more than `extra` bytes of address space beyond what it has: a
// decoder that reserves memory for what a header claims runs out and says NoMemory.
TPhotoStatus StatusWithinMemory(const QString& path, bool thumb, long long extra) {
  const pid_t child = ::fork();
  if (child == 0) {
    LimitAddressSpace(extra);
    TPhotoStatus status = TPhotoStatus::Ok;
    if (thumb) {
      status = DecodeThumbnail(path, 130, 130).Status;
    } else {
      TBitmap32 photo;
      try {
        LoadPhotoFromFile(photo, path);
      } catch (const EKestrinError& e) {
        status = DecodeThumbnail(path, 130, 130).Status;
        if (e.Text().contains(QStringLiteral("메모리"))) status = TPhotoStatus::NoMemory;
      }
    }
    ::_exit(static_cast<int>(status));
  }
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus)) << "the decoding process ended with a signal";
  return WIFEXITED(wstatus) ? static_cast<TPhotoStatus>(WEXITSTATUS(wstatus))
                            : TPhotoStatus::Damaged;
}

// Mean difference per channel between two pictures of the same size.
double MeanDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1e9;
  double diff = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      diff += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
              std::abs(qBlue(p) - qBlue(q));
    }
  return diff / (3.0 * a.width() * a.height());
}

// The colour at the centre of each quadrant: top left, top right, bottom left, bottom right.
std::array<QRgb, 4> QuadrantColours(const QImage& image) {
  const int w = image.width(), h = image.height();
  return {image.pixel(w / 4, h / 4), image.pixel(3 * w / 4, h / 4), image.pixel(w / 4, 3 * h / 4),
          image.pixel(3 * w / 4, 3 * h / 4)};
}

bool Near(QRgb a, QRgb b, int tolerance = 24) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST(PhotoLoader, DecodesLikeQtsReaderAsOpaquePixels) {
  QTemporaryDir dir;
  const QString path = dir.filePath("photo.JPG");
  WriteFile(path, JpegBytes(333, 221));
  TBitmap32 photo;
  photo.SetResampler(TResamplerKind::Draft);
  LoadPhotoFromFile(photo, path);
  ASSERT_EQ(photo.Width(), 333);
  ASSERT_EQ(photo.Height(), 221);
  EXPECT_EQ(photo.Resampler(), TResamplerKind::Draft);  // properties stay

  QImageReader reader(path);
  QImage reference = reader.read().convertToFormat(QImage::Format_RGB32);
  int differing = 0;
  for (int y = 0; y < 221; ++y)
    for (int x = 0; x < 333; ++x)
      differing += photo.Pixel(x, y) != (reference.pixel(x, y) | 0xFF000000u);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(photo.Pixel(5, 5) >> 24, 0xFFu);

  // A picture with transparent parts (a PNG cut-out named like a photo) lies on white.
  QImage cutout(60, 80, QImage::Format_ARGB32);
  cutout.fill(Qt::transparent);
  for (int y = 20; y < 60; ++y)
    for (int x = 15; x < 45; ++x) cutout.setPixel(x, y, qRgba(200, 30, 40, 255));
  cutout.setPixel(2, 2, qRgba(0, 0, 0, 128));  // half covered: black over white
  const QString png = dir.filePath("cutout.jpg");
  ASSERT_TRUE(cutout.save(png, "PNG"));
  TBitmap32 laid;
  LoadPhotoFromFile(laid, png);
  EXPECT_EQ(laid.Pixel(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(laid.Pixel(30, 40), 0xFFC81E28u);
  EXPECT_NEAR(qRed(laid.Pixel(2, 2)), 127, 2);
}

TEST(PhotoLoader, BadFilesAreRefusedAndChangeNothing) {
  QTemporaryDir dir;
  const QByteArray good = JpegBytes(300, 400);
  // A header that claims 60000 x 60000 pixels: the SOF0 segment's height and width.
  QByteArray huge = good;
  const int sof = huge.indexOf("\xFF\xC0");
  ASSERT_GT(sof, 0);
  huge[sof + 5] = char(0xEA), huge[sof + 6] = char(0x60);  // height 60000
  huge[sof + 7] = char(0xEA), huge[sof + 8] = char(0x60);  // width 60000

  // A Huffman table segment whose length is impossible (below its own two bytes).
  QByteArray badLength = good;
  const int dht = badLength.indexOf("\xFF\xC4");
  ASSERT_GT(dht, 0);
  badLength[dht + 2] = char(0), badLength[dht + 3] = char(1);

  QByteArray pngBytes;
  {
    QBuffer buffer(&pngBytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(MakePatternImage(300, 400, 3).save(&buffer, "PNG"));
  }

  const struct {
    const char* Name;
    QByteArray Bytes;
    const char* Expect;  // part of the message
  } cases[] = {
      {"empty.jpg", QByteArray(), "빈 파일"},
      {"text.jpg", QByteArray("this is not a picture\n"), "JPEG 사진이 아니"},
      {"cut.jpg", good.left(good.size() / 2), "끊겨"},
      {"header-only.jpg", good.left(sof + 20), "끊겨"},
      {"huge.jpg", huge, "너무 큽니다"},
      // Another format cut short: damaged, in Korean only (not "Unable to read image data").
      {"cut-png.jpg", pngBytes.left(pngBytes.size() / 2),
       "손상된 사진 파일이어서 읽을 수 없습니다: cut-png.jpg"},
      {"bad-length.jpg", badLength, "손상된 사진 파일이어서 읽을 수 없습니다: bad-length.jpg"},
  };
  for (const auto& c : cases) {
    const QString path = dir.filePath(c.Name);
    WriteFile(path, c.Bytes);
    TBitmap32 photo(10, 10);
    photo.Clear(0xFF112233);
    try {
      LoadPhotoFromFile(photo, path);
      ADD_FAILURE() << c.Name << " was accepted";
    } catch (const EKestrinError& e) {
      EXPECT_TRUE(e.Text().contains(QString::fromUtf8(c.Expect)))
          << c.Name << ": " << e.Text().toStdString();
      // Korean only: no library's English words beside the file's name, the formats' names
      // and a size ("60000 x 60000").
      QString words = e.Text();
      words.remove(QString::fromUtf8(c.Name))
          .remove(QStringLiteral("JPEG"))
          .remove(QStringLiteral("HEIC"))
          .remove(QRegularExpression(QStringLiteral("\\d+ x \\d+")));
      EXPECT_FALSE(words.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
          << e.Text().toStdString();
    }
    EXPECT_EQ(photo.Width(), 10) << c.Name;
    EXPECT_EQ(photo.Pixel(3, 3), 0xFF112233u) << c.Name;
  }
  // A file just over the size limit (sparse: no room taken) says a size over the limit, not
  // the limit itself ("1024 MB" beside "1024 MB 이하").
  QFile over(dir.filePath("over.jpg"));
  ASSERT_TRUE(over.open(QIODevice::WriteOnly));
  over.write("\xFF\xD8\xFF", 3);
  ASSERT_TRUE(over.resize(kMaxPhotoFileBytes + 1));
  over.close();
  const TPhotoResult tooBig = LoadPhoto(over.fileName());
  EXPECT_EQ(tooBig.Status, TPhotoStatus::TooLarge);
  EXPECT_TRUE(tooBig.Problem.contains(QStringLiteral("(1025 MB). 1024 MB 이하")))
      << tooBig.Problem.toStdString();
  ASSERT_TRUE(QFile::remove(over.fileName()));
  TBitmap32 photo;
  EXPECT_THROW(LoadPhotoFromFile(photo, dir.filePath("gone.jpg")), EKestrinError);
  EXPECT_THROW(LoadPhotoFromFile(photo, dir.path()), EKestrinError);  // a folder
  // A pipe named like a photo (opening it would wait for a writer for ever).
  const QByteArray fifo = dir.filePath("pipe.jpg").toLocal8Bit();
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  EXPECT_THROW(LoadPhotoFromFile(photo, QString::fromLocal8Bit(fifo)), EKestrinError);
}

// Every EXIF orientation comes out upright, at full size and as a thumbnail, from the main
// picture and from the embedded thumbnail alike.
TEST(PhotoLoader, AppliesAllEightExifOrientations) {
  QTemporaryDir dir;
  const QImage upright = MakeQuadrants(240, 160);
  const auto expected = QuadrantColours(upright);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const QImage stored = StoredForOrientation(upright, o);
    const QString plain = dir.filePath(QStringLiteral("o%1.jpg").arg(o));
    WriteFile(plain, WithExif(EncodeJpeg(stored, TJpegKind::Baseline), o));
    // The same with an embedded thumbnail of the stored picture, in Motorola byte order.
    const QString withThumb = dir.filePath(QStringLiteral("t%1.JPEG").arg(o));
    WriteFile(withThumb,
              WithExif(EncodeJpeg(stored, TJpegKind::Baseline), o,
                       EncodeJpeg(stored.scaled(stored.size() * 0.9), TJpegKind::Baseline), true));
    // Motorola byte order ("MM"), as many phones write it.
    const QString motorola = dir.filePath(QStringLiteral("m%1.jpg").arg(o));
    WriteFile(motorola, WithExif(EncodeJpeg(stored, TJpegKind::Baseline), o, {}, true));
    // A comment before the EXIF block, as some editing programs write it.
    const QString commented = dir.filePath(QStringLiteral("c%1.jpg").arg(o));
    QByteArray withComment = WithExif(EncodeJpeg(stored, TJpegKind::Baseline), o);
    withComment.insert(2, QByteArray("\xFF\xFE\x00\x07hello", 9));
    WriteFile(commented, withComment);

    for (const QString& file : {plain, motorola, commented}) {
      TBitmap32 photo;
      LoadPhotoFromFile(photo, file);
      ASSERT_EQ(photo.Image().size(), upright.size()) << file.toStdString();
      const auto full = QuadrantColours(photo.Image());
      for (int q = 0; q < 4; ++q)
        EXPECT_TRUE(Near(full[q], expected[q])) << file.toStdString() << " quadrant " << q;
    }

    for (const QString& file : {plain, motorola, withThumb, commented}) {
      const TPhotoResult thumb = DecodeThumbnail(file, 130, 130);
      ASSERT_EQ(thumb.Status, TPhotoStatus::Ok) << file.toStdString();
      EXPECT_EQ(thumb.Image.size(), QSize(130, 87)) << file.toStdString();
      const auto small = QuadrantColours(thumb.Image);
      for (int q = 0; q < 4; ++q)
        EXPECT_TRUE(Near(small[q], expected[q])) << file.toStdString() << " quadrant " << q;
    }
  }
  // Out-of-range values leave the picture as stored.
  const QString odd = dir.filePath("o9.jpg");
  WriteFile(odd, WithExif(EncodeJpeg(upright, TJpegKind::Baseline), 9));
  TBitmap32 photo;
  LoadPhotoFromFile(photo, odd);
  EXPECT_EQ(photo.Image().size(), upright.size());
}

// The decoder turns a picture upright as it decodes it, band by band: pixel for pixel what
// turning the stored picture afterwards gives, for every orientation, for sizes whose rows
// do not fill whole bands, in colour, greyscale, progressive and CMYK files.
TEST(PhotoLoader, TurnsThePictureUprightAsItDecodesPixelForPixel) {
  QTemporaryDir dir;
  const TJpegKind kinds[] = {TJpegKind::Baseline, TJpegKind::Greyscale, TJpegKind::Progressive,
                             TJpegKind::AdobeCmyk};
  const QSize sizes[] = {{37, 53}, {70, 20}, {16, 16}};
  for (const TJpegKind kind : kinds)
    for (const QSize& size : sizes) {
      const QByteArray jpeg = EncodeJpeg(MakePatternImage(size.width(), size.height(), 3), kind);
      const QString stored = dir.filePath("stored.jpg");
      WriteFile(stored, WithExif(jpeg, 1));
      TBitmap32 asStored;
      LoadPhotoFromFile(asStored, stored);
      for (int o = 2; o <= 8; ++o) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", " << size.width()
                                        << "x" << size.height() << ", orientation " << o);
        const QString file = dir.filePath(QStringLiteral("o%1.jpg").arg(o));
        WriteFile(file, WithExif(jpeg, o));
        TBitmap32 photo;
        LoadPhotoFromFile(photo, file);
        EXPECT_EQ(photo.Image(), ApplyOrientation(asStored.Image(), o));
      }
    }
}

// The JPEG files that other viewers open open here too, with their colours.
TEST(PhotoLoader, OpensEveryJpegVariantWithItsColours) {
  QTemporaryDir dir;
  const QImage source = MakePatternImage(320, 240, 9);
  const QByteArray baseline = EncodeJpeg(source, TJpegKind::Baseline);
  // Stray bytes between the picture data and the end marker, which libjpeg skips with a
  // warning.
  QByteArray stray = baseline;
  stray.insert(stray.size() - 2, QByteArray("\x01\x02\x03stray", 8));
  const struct {
    const char* Name;
    QByteArray Bytes;
    bool Grey;
  } cases[] = {
      {"baseline.jpg", baseline, false},
      {"grey.jpg", EncodeJpeg(source, TJpegKind::Greyscale), true},
      {"progressive.jpg", EncodeJpeg(source, TJpegKind::Progressive), false},
      {"arithmetic.jpg", EncodeJpeg(source, TJpegKind::Arithmetic), false},
      {"adobe-cmyk.jpg", EncodeJpeg(source, TJpegKind::AdobeCmyk), false},
      {"adobe-ycck.jpg", EncodeJpeg(source, TJpegKind::AdobeYcck), false},
      {"plain-cmyk.jpg", EncodeJpeg(source, TJpegKind::PlainCmyk), false},
      {"jfif-2.01.jpg", EncodeJpeg(source, TJpegKind::Jfif201), false},
      {"stray-bytes.jpg", stray, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = dir.filePath(c.Name);
    WriteFile(path, c.Bytes);
    QImage reference = source.convertToFormat(QImage::Format_RGB32);
    if (c.Grey)  // the grey levels the file was written with
      for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) {
          const int g = qGray(reference.pixel(x, y));
          reference.setPixel(x, y, qRgb(g, g, g));
        }
    TBitmap32 photo;
    ASSERT_NO_THROW(LoadPhotoFromFile(photo, path));
    EXPECT_LT(MeanDifference(photo.Image(), reference), 4.0);
    EXPECT_EQ(photo.Pixel(7, 7) >> 24, 0xFFu);
    const TPhotoResult thumb = DecodeThumbnail(path, 130, 130);
    ASSERT_EQ(thumb.Status, TPhotoStatus::Ok);
    EXPECT_LT(MeanDifference(thumb.Image, reference.scaled(130, 98, Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation)),
              8.0);
  }
}

// An EXIF thumbnail serves the list when it shows the whole photo; one of another shape
// (bars added) or too small for the list is passed over for the photo itself.
TEST(PhotoLoader, UsesTheExifThumbnailOnlyWhenItHasThePhotosShape) {
  QTemporaryDir dir;
  QImage photo(1600, 1200, QImage::Format_RGB32);
  photo.fill(QColor(200, 40, 40));
  const QByteArray main = EncodeJpeg(photo, TJpegKind::Baseline);
  auto solid = [](int w, int h) {
    QImage t(w, h, QImage::Format_RGB32);
    t.fill(QColor(40, 200, 40));
    return EncodeJpeg(t, TJpegKind::Baseline);
  };
  const struct {
    const char* Name;
    QByteArray Thumb;
    bool Used;
  } cases[] = {
      {"same-shape.jpg", solid(160, 120), true},
      {"other-shape.jpg", solid(160, 90), false},
      {"too-small.jpg", solid(80, 60), false},
      {"not-a-jpeg.jpg", QByteArray("not a picture"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = dir.filePath(c.Name);
    WriteFile(path, WithExif(main, 1, c.Thumb));
    const TPhotoResult r = DecodeThumbnail(path, 130, 130);
    ASSERT_EQ(r.Status, TPhotoStatus::Ok);
    EXPECT_EQ(r.Image.size(), QSize(130, 98));
    EXPECT_TRUE(Near(r.Image.pixel(60, 50), c.Used ? qRgb(40, 200, 40) : qRgb(200, 40, 40)));
  }
}

// A photo whose file names another colour space than sRGB (a phone's Display P3) comes out in
// sRGB, the space of the sheet, its files and the print, at full size and as a thumbnail; a
// file that names sRGB keeps its pixels exactly.
TEST(PhotoLoader, PhotosInAnotherColourSpaceComeOutInSrgb) {
  QTemporaryDir dir;
  QImage flat(64, 48, QImage::Format_RGB32);
  flat.fill(qRgb(201, 60, 40));
  const QByteArray plain = EncodeJpeg(flat, TJpegKind::Baseline);
  // The profile in one APP2 segment right after the start marker.
  const auto withProfile = [&](const QColorSpace& space) {
    const QByteArray icc = space.iccProfile();
    QByteArray segment("ICC_PROFILE", 12);
    segment += char(1);
    segment += char(1);
    segment += icc;
    const int length = static_cast<int>(segment.size()) + 2;
    QByteArray jpeg = plain;
    jpeg.insert(2, QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + segment);
    return jpeg;
  };
  WriteFile(dir.filePath("plain.jpg"), plain);
  WriteFile(dir.filePath("p3.jpg"), withProfile(QColorSpace(QColorSpace::DisplayP3)));
  WriteFile(dir.filePath("srgb.jpg"), withProfile(QColorSpace(QColorSpace::SRgb)));
  TBitmap32 asStored, p3, srgb;
  LoadPhotoFromFile(asStored, dir.filePath("plain.jpg"));
  LoadPhotoFromFile(p3, dir.filePath("p3.jpg"));
  LoadPhotoFromFile(srgb, dir.filePath("srgb.jpg"));
  const QRgb stored = asStored.Pixel(20, 20);
  const QRgb converted =
      QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace::SRgb).map(stored);
  EXPECT_TRUE(Near(p3.Pixel(20, 20), converted, 1))
      << std::hex << p3.Pixel(20, 20) << " " << converted;
  EXPECT_FALSE(Near(converted, stored, 8));  // a change worth testing
  EXPECT_EQ(srgb.Pixel(20, 20), stored);
  // A camera's Adobe RGB photo without a profile, named so in its EXIF block: converted as
  // with the profile; an sRGB camera photo's EXIF block changes nothing.
  WriteFile(dir.filePath("adobe-exif.jpg"),
            KestrinTest::InsertExifBlock(plain, 1, {}, EXIF_BYTE_ORDER_INTEL, 0, true));
  WriteFile(dir.filePath("srgb-exif.jpg"), KestrinTest::InsertExifBlock(plain, 1));
  TBitmap32 adobe, srgbExif;
  LoadPhotoFromFile(adobe, dir.filePath("adobe-exif.jpg"));
  LoadPhotoFromFile(srgbExif, dir.filePath("srgb-exif.jpg"));
  const QRgb fromAdobe =
      QColorSpace(QColorSpace::AdobeRgb).transformationToColorSpace(QColorSpace::SRgb).map(stored);
  EXPECT_FALSE(Near(fromAdobe, stored, 8));
  EXPECT_TRUE(Near(adobe.Pixel(20, 20), fromAdobe, 1))
      << std::hex << adobe.Pixel(20, 20) << " " << fromAdobe;
  EXPECT_EQ(srgbExif.Pixel(20, 20), stored);
  const TPhotoResult thumb = DecodeThumbnail(dir.filePath("p3.jpg"), 32, 32);
  ASSERT_EQ(thumb.Status, TPhotoStatus::Ok);
  EXPECT_TRUE(Near(thumb.Image.pixel(10, 10), converted, 2));

  // A phone's HEIC carries its profile in the container: the same pixels with and without it.
  const QString encoder = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
  if (encoder.isEmpty()) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
  QImage wide = flat;
  wide.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
  ASSERT_TRUE(flat.save(dir.filePath("plain.png"), "PNG"));
  ASSERT_TRUE(wide.save(dir.filePath("p3.png"), "PNG"));
  for (const char* name : {"plain", "p3"}) {
    QProcess enc;
    enc.start(encoder, {QStringLiteral("-q"), QStringLiteral("95"),
                        dir.filePath(QStringLiteral("%1.png").arg(name)), QStringLiteral("-o"),
                        dir.filePath(QStringLiteral("%1.heic").arg(name))});
    ASSERT_TRUE(enc.waitForFinished(60000));
    ASSERT_EQ(enc.exitCode(), 0) << enc.readAllStandardError().toStdString();
  }
  TBitmap32 heicStored, heicP3;
  LoadPhotoFromFile(heicStored, dir.filePath("plain.heic"));
  LoadPhotoFromFile(heicP3, dir.filePath("p3.heic"));
  const QRgb heicConverted = QColorSpace(QColorSpace::DisplayP3)
                                 .transformationToColorSpace(QColorSpace::SRgb)
                                 .map(heicStored.Pixel(20, 20));
  EXPECT_TRUE(Near(heicP3.Pixel(20, 20), heicConverted, 1))
      << std::hex << heicP3.Pixel(20, 20) << " " << heicConverted;
}

// A HEIC whose colour box names its primaries by number (as phones and cameras write it)
// comes out in sRGB whatever tone curve it names: pure sRGB green and red coded in Display P3
// or BT.2020 values show as pure green and red (tests/data/heic/README); without a colour
// box the values are shown as stored.
TEST(PhotoLoader, HeicColourBoxesWithTheirPrimariesComeOutInSrgb) {
  const struct {
    const char* Name;
    QRgb Left, Right;
  } cases[] = {
      {"p3-values-no-profile.heic", qRgb(117, 251, 76), qRgb(234, 51, 35)},
      {"p3-nclx-srgb.heic", qRgb(0, 255, 0), qRgb(255, 0, 0)},
      {"p3-nclx-bt709.heic", qRgb(0, 255, 0), qRgb(255, 0, 0)},
      {"p3-nclx-unspecified.heic", qRgb(0, 255, 0), qRgb(255, 0, 0)},
      {"bt2020-nclx-bt709.heic", qRgb(0, 255, 0), qRgb(255, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPhotoResult photo =
        LoadPhoto(QStringLiteral(KESTRIN_TEST_DATA_DIR "/heic/") + QLatin1String(c.Name));
    ASSERT_EQ(photo.Status, TPhotoStatus::Ok) << photo.Problem.toStdString();
    // Within what the encoding at quality 90 and 4:2:0 colour leave.
    EXPECT_TRUE(Near(photo.Image.pixel(20, 32), c.Left, 10))
        << std::hex << photo.Image.pixel(20, 32);
    EXPECT_TRUE(Near(photo.Image.pixel(108, 32), c.Right, 10))
        << std::hex << photo.Image.pixel(108, 32);
    // The list's thumbnail shows the same colours.
    const TPhotoResult thumb = DecodeThumbnail(
        QStringLiteral(KESTRIN_TEST_DATA_DIR "/heic/") + QLatin1String(c.Name), 64, 64);
    ASSERT_EQ(thumb.Status, TPhotoStatus::Ok);
    EXPECT_TRUE(Near(thumb.Image.pixel(10, 16), c.Left, 12))
        << std::hex << thumb.Image.pixel(10, 16);
  }
}

// A HEIC photo decoded with too little memory says so at any stage of the decode (the
// library reports a colour conversion that found no memory as an unsupported one), never
// that the file is of a kind the program cannot read.
TEST(PhotoLoader, AHeicThatRunsOutOfMemorySaysSo) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer ends the process where an allocation fails";
#endif
  const QString encoder = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
  if (encoder.isEmpty()) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
  QTemporaryDir dir;
  // Its picture over 64 MB, so that the decoder's memory is mapped anew.
  ASSERT_TRUE(MakePatternImage(6000, 4000, 3).save(dir.filePath("big.png"), "PNG", 100));
  QProcess enc;
  enc.start(encoder, {QStringLiteral("-q"), QStringLiteral("30"), dir.filePath("big.png"),
                      QStringLiteral("-o"), dir.filePath("big.heic")});
  ASSERT_TRUE(enc.waitForFinished(300000));
  ASSERT_EQ(enc.exitCode(), 0) << enc.readAllStandardError().toStdString();
  const QString path = dir.filePath("big.heic");
  for (int extraMb = 8; extraMb <= 200; extraMb += 12) {
    SCOPED_TRACE(extraMb);
    const pid_t child = ::fork();
    if (child == 0) {
      LimitAddressSpace(static_cast<long long>(extraMb) << 20);
      ::_exit(static_cast<int>(LoadPhoto(path).Status));
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    const auto status = static_cast<TPhotoStatus>(WEXITSTATUS(wstatus));
    EXPECT_TRUE(status == TPhotoStatus::Ok || status == TPhotoStatus::NoMemory)
        << static_cast<int>(status);
  }
}

// A phone may turn or mirror the main picture of a HEIC file and not its stored thumbnail:
// the list's thumbnail then shows the photo as the full load does, not the thumbnail's own
// way (tests/data/heic: 320 x 240 quadrants with a 160 x 120 thumbnail, the main picture
// turned by 180 degrees or mirrored).
TEST(PhotoLoader, HeicThumbnailsShowThePhotoAsTheFullLoadDoes) {
  for (const char* name : {"turned-main-only.heic", "mirrored-main-only.heic"}) {
    SCOPED_TRACE(name);
    const QString file = QStringLiteral(KESTRIN_TEST_DATA_DIR "/heic/") + QLatin1String(name);
    const TPhotoResult full = LoadPhoto(file);
    ASSERT_EQ(full.Status, TPhotoStatus::Ok) << full.Problem.toStdString();
    const TPhotoResult thumb = DecodeThumbnail(file, 130, 130);
    ASSERT_EQ(thumb.Status, TPhotoStatus::Ok) << thumb.Problem.toStdString();
    const auto big = QuadrantColours(full.Image), small = QuadrantColours(thumb.Image);
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(Near(small[q], big[q])) << "quadrant " << q;
  }
}

// A HEIC panorama longer than libheif's default side limit (32768) but far below the pixel
// limit opens, as the same picture does as a JPEG; the pixel limit still refuses.
TEST(PhotoLoader, OpensHeicPanoramasLongerThanTheLibrarysDefaultSide) {
  const QString encoder = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
  if (encoder.isEmpty()) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
  QTemporaryDir dir;
  for (const QSize size : {QSize(33000, 64), QSize(64, 33000)}) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(MakeQuadrants(size.width(), size.height()).save(dir.filePath("long.png"), "PNG"));
    QProcess enc;
    enc.start(encoder, {QStringLiteral("-q"), QStringLiteral("80"), dir.filePath("long.png"),
                        QStringLiteral("-o"), dir.filePath("long.heic")});
    ASSERT_TRUE(enc.waitForFinished(120000));
    ASSERT_EQ(enc.exitCode(), 0) << enc.readAllStandardError().toStdString();
    const TPhotoResult full = LoadPhoto(dir.filePath("long.heic"));
    ASSERT_EQ(full.Status, TPhotoStatus::Ok) << full.Problem.toStdString();
    EXPECT_EQ(full.Image.size(), size);
    const TPhotoResult thumb = DecodeThumbnail(dir.filePath("long.heic"), 130, 130);
    EXPECT_EQ(thumb.Status, TPhotoStatus::Ok) << thumb.Problem.toStdString();
  }
}

// HEIC photos (made by libheif's own encoder) open like JPEG files; a container without a
// picture is refused with its own message.
TEST(PhotoLoader, OpensHeicPhotos) {
  const QString encoder = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
  if (encoder.isEmpty()) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
  QTemporaryDir dir;
  const QImage source = MakeQuadrants(480, 320);
  ASSERT_TRUE(source.save(dir.filePath("source.png"), "PNG"));
  const auto expected = QuadrantColours(source);
  // The last with the general "mif1" as its main brand, as some phones and converters write.
  for (const char* name : {"IMG_0001.HEIC", "photo.heif", "mif1-brand.heic"}) {
    SCOPED_TRACE(name);
    QProcess enc;
    enc.start(encoder, {QStringLiteral("-q"), QStringLiteral("90"), dir.filePath("source.png"),
                        QStringLiteral("-o"), dir.filePath(name)});
    ASSERT_TRUE(enc.waitForFinished(60000));
    ASSERT_EQ(enc.exitCode(), 0) << enc.readAllStandardError().toStdString();
    if (QByteArray(name).startsWith("mif1")) {
      QByteArray bytes = ReadBytesFrom(dir.filePath(name));
      ASSERT_EQ(bytes.mid(4, 4), QByteArray("ftyp"));
      bytes.replace(8, 4, "mif1");
      WriteFile(dir.filePath(name), bytes);
    }
    EXPECT_TRUE(IsPhotoFileName(name));
    TBitmap32 photo;
    LoadPhotoFromFile(photo, dir.filePath(name));
    ASSERT_EQ(photo.Image().size(), source.size());
    const auto full = QuadrantColours(photo.Image());
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(Near(full[q], expected[q])) << "quadrant " << q;
    const TPhotoResult thumb = DecodeThumbnail(dir.filePath(name), 130, 130);
    ASSERT_EQ(thumb.Status, TPhotoStatus::Ok);
    EXPECT_EQ(thumb.Image.size(), QSize(130, 87));
  }
  // A cut-out with transparent parts lies on white, as a PNG one does (the alpha plane was
  // dropped, leaving whatever colour lay under it: black here).
  QImage cutout(64, 80, QImage::Format_ARGB32);
  cutout.fill(Qt::transparent);
  for (int y = 20; y < 60; ++y)
    for (int x = 16; x < 48; ++x) cutout.setPixel(x, y, qRgba(200, 30, 40, 255));
  ASSERT_TRUE(cutout.save(dir.filePath("cutout.png"), "PNG"));
  {
    QProcess enc;
    enc.start(encoder, {QStringLiteral("-q"), QStringLiteral("90"), dir.filePath("cutout.png"),
                        QStringLiteral("-o"), dir.filePath("cutout.heic")});
    ASSERT_TRUE(enc.waitForFinished(60000));
    ASSERT_EQ(enc.exitCode(), 0) << enc.readAllStandardError().toStdString();
  }
  TBitmap32 laid;
  LoadPhotoFromFile(laid, dir.filePath("cutout.heic"));
  EXPECT_TRUE(Near(laid.Pixel(4, 4), qRgb(255, 255, 255))) << std::hex << laid.Pixel(4, 4);
  EXPECT_TRUE(Near(laid.Pixel(32, 40), qRgb(200, 30, 40))) << std::hex << laid.Pixel(32, 40);

  // Only the file-type box of a HEIC file: no picture in it.
  WriteFile(dir.filePath("empty.heic"), QByteArray("\0\0\0\x18"
                                                   "ftypheic\0\0\0\0mif1heic",
                                                   24));
  const TPhotoResult r = DecodeThumbnail(dir.filePath("empty.heic"), 130, 130);
  EXPECT_NE(r.Status, TPhotoStatus::Ok);
  EXPECT_TRUE(r.Problem.contains("empty.heic")) << r.Problem.toStdString();
  TBitmap32 photo;
  EXPECT_THROW(LoadPhotoFromFile(photo, dir.filePath("empty.heic")), EKestrinError);
  // Cut short: said so in Korean, without the library's English.
  const QByteArray whole = ReadBytesFrom(dir.filePath("photo.heif"));
  WriteFile(dir.filePath("cut.heic"), whole.left(whole.size() * 2 / 3));
  const TPhotoResult cut = DecodeThumbnail(dir.filePath("cut.heic"), 130, 130);
  EXPECT_EQ(cut.Status, TPhotoStatus::Truncated);
  EXPECT_TRUE(cut.Problem.contains(QStringLiteral("끊겨")) &&
              !cut.Problem.contains(QRegularExpression("[A-Za-z]{3,} [A-Za-z]{3,}")))
      << cut.Problem.toStdString();

  // A picture that claims 70000 x 70000 pixels (its size box): too big, said with its size,
  // not a lack of memory.
  QByteArray huge = ReadBytesFrom(dir.filePath("photo.heif"));
  const qsizetype ispe = huge.indexOf("ispe");
  ASSERT_GT(ispe, 0);
  for (int k = 0; k < 2; ++k) {
    const qsizetype at = ispe + 8 + 4 * k;
    huge[at] = '\0', huge[at + 1] = char(0x01), huge[at + 2] = char(0x11),
    huge[at + 3] = char(0x70);
  }
  WriteFile(dir.filePath("huge.heic"), huge);
  const TPhotoResult big = DecodeThumbnail(dir.filePath("huge.heic"), 130, 130);
  EXPECT_EQ(big.Status, TPhotoStatus::TooLarge);
  EXPECT_TRUE(big.Problem.contains("70000 x 70000")) << big.Problem.toStdString();

  // One that claims a tenth of its coded size (48 x 32 for 480 x 320): the limits were
  // checked on the claim, so the larger picture is refused, not shown.
  QByteArray small = ReadBytesFrom(dir.filePath("photo.heif"));
  for (int k = 0; k < 2; ++k) {
    const qsizetype at = ispe + 8 + 4 * k;
    const int side = k == 0 ? 48 : 32;
    small[at] = '\0', small[at + 1] = '\0', small[at + 2] = '\0', small[at + 3] = char(side);
  }
  WriteFile(dir.filePath("claims-less.heic"), small);
  EXPECT_EQ(LoadPhoto(dir.filePath("claims-less.heic")).Status, TPhotoStatus::Damaged);
  EXPECT_EQ(DecodeThumbnail(dir.filePath("claims-less.heic"), 130, 130).Status,
            TPhotoStatus::Damaged);
}

// Bad input never yields a picture, a crash or a hang: the thumbnail and the full-size load
// name the same problem in Korean.
TEST(PhotoLoader, BadInputGetsAReasonFromThumbnailAndFullLoadAlike) {
  QTemporaryDir dir;
  const QByteArray good = EncodeJpeg(MakePatternImage(640, 480, 3), TJpegKind::Baseline);
  QByteArray huge = good;  // the frame header claims 65000 x 65000 pixels
  const qsizetype sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
  ASSERT_GT(sof, 0);
  huge[sof + 5] = char(0xFD), huge[sof + 6] = char(0xE8), huge[sof + 7] = char(0xFD),
             huge[sof + 8] = char(0xE8);
  QByteArray random(20000, '\0');
  for (qsizetype i = 0; i < random.size(); ++i) random[i] = char((i * 7919 + 13) % 251);
  // Cut short and closed with an end marker, as some upload tools leave a broken transfer.
  const QByteArray closed = good.left(good.size() / 2) + QByteArray("\xFF\xD9", 2);
  // A phone's portrait (decoded a band at a time, turned into place) cut short.
  const QByteArray turned = WithExif(good, 6);
  // Stored in ways the JPEG library does not read: lossless (its frame marker) and 12-bit.
  QByteArray lossless = good, twelveBit = good;
  lossless[sof + 1] = char(0xC3);
  twelveBit[sof + 4] = char(12);
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.jpg")).constData(), 0600), 0);
  const struct {
    const char* Name;
    QByteArray Bytes;
    TPhotoStatus Status;
    const char* Says;
  } cases[] = {
      {"cut.jpg", good.left(good.size() * 2 / 3), TPhotoStatus::Truncated, "끊겨"},
      {"closed.jpg", closed, TPhotoStatus::Truncated, "끊겨"},
      {"cut-turned.jpg", turned.left(turned.size() * 2 / 3), TPhotoStatus::Truncated, "끊겨"},
      {"empty.jpg", QByteArray(), TPhotoStatus::Empty, "빈 파일"},
      {"random.jpg", random, TPhotoStatus::NotAPhoto, "사진이 아니"},
      {"text.jpeg", QByteArray("hello, this is text\n"), TPhotoStatus::NotAPhoto, "사진이 아니"},
      {"huge.jpg", huge, TPhotoStatus::TooLarge, "너무 큽니다"},
      // Beyond what the JPEG library reads at all: still too large, not damaged.
      {"max.jpg", WithSize(good, 65535, 65535), TPhotoStatus::TooLarge, "65535 x 65535"},
      // The limit as Korean reads it.
      {"max2.jpg", WithSize(good, 65535, 65535), TPhotoStatus::TooLarge, "2억 2000만 화소 이하"},
      {"missing.jpg", QByteArray(), TPhotoStatus::NotFound, "찾을 수 없"},
      {"pipe.jpg", QByteArray(), TPhotoStatus::NotAFile, "사진 파일이 아니"},
      {"lossless.jpg", lossless, TPhotoStatus::Unsupported, "읽지 못하는 방식"},
      {"12bit.jpg", twelveBit, TPhotoStatus::Unsupported, "읽지 못하는 방식"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = dir.filePath(c.Name);
    if (QByteArray(c.Name) != "missing.jpg" && QByteArray(c.Name) != "pipe.jpg")
      WriteFile(path, c.Bytes);
    const TPhotoResult thumb = DecodeThumbnail(path, 130, 130);
    EXPECT_EQ(thumb.Status, c.Status);
    EXPECT_TRUE(thumb.Image.isNull());
    EXPECT_TRUE(thumb.Problem.contains(QString::fromUtf8(c.Says)) && thumb.Problem.contains(c.Name))
        << thumb.Problem.toStdString();
    EXPECT_FALSE(thumb.Problem.contains(QRegularExpression("[A-Za-z]{3,} [A-Za-z]{3,}")))
        << "the library's English: " << thumb.Problem.toStdString();
    TBitmap32 photo(4, 4);
    try {
      LoadPhotoFromFile(photo, path);
      ADD_FAILURE() << "accepted";
    } catch (const EKestrinError& e) {
      EXPECT_EQ(e.Text(), thumb.Problem);
    }
    EXPECT_EQ(photo.Width(), 4);
  }
}

// Names sort as people count (2 before 10, leading zeros aside), digits of any script among
// the digits, and the order is one order: no three names go round in a circle (which would
// leave the list's sort undefined), and no two names are each before the other.
TEST(PhotoFiles, NamesSortInOneNaturalOrder) {
  const QStringList names{"１.jpg", "10.jpg",  "가.jpg",  "2.jpg", "02.jpg", "０２.jpg",
                          "a.jpg",  "B.jpg",   "b.jpg",   "IMG_9", "IMG_10", "img_010",
                          "사진 1", "사진 ２", "사진 10", "_x",    "x1y",    "x１y",
                          "Ｚ.jpg", "z",       "",        "0",     "00",     "٣.jpg"};
  for (const QString& a : names)
    for (const QString& b : names) {
      EXPECT_EQ(NaturalLess(a, b) && NaturalLess(b, a), false)
          << a.toStdString() << " " << b.toStdString();
      for (const QString& c : names) {
        if (NaturalLess(a, b) && NaturalLess(b, c)) {
          EXPECT_TRUE(NaturalLess(a, c))
              << a.toStdString() << " < " << b.toStdString() << " < " << c.toStdString();
        }
      }
    }
  QStringList sorted = names;
  std::sort(sorted.begin(), sorted.end(), NaturalLess);
  const auto before = [&](const char* x, const char* y) {
    return sorted.indexOf(QString::fromUtf8(x)) < sorted.indexOf(QString::fromUtf8(y));
  };
  EXPECT_TRUE(before("2.jpg", "10.jpg"));
  EXPECT_TRUE(before("IMG_9", "IMG_10"));
  EXPECT_TRUE(before("사진 ２", "사진 10"));
  EXPECT_TRUE(before("１.jpg", "2.jpg"));
  EXPECT_TRUE(before("10.jpg", "가.jpg"));
  EXPECT_TRUE(before("１.jpg", "가.jpg"));
  EXPECT_EQ(NaturalCompare("02.jpg", "2.jpg"), 0);
  EXPECT_EQ(NaturalCompare("０２.jpg", "2.jpg"), 0);

  // Names from a Mac come decomposed (NFD): they sort where they read among composed ones.
  const auto nfd = [](const char* s) {
    return QString::fromUtf8(s).normalized(QString::NormalizationForm_D);
  };
  QStringList mixed{QStringLiteral("가.jpg"), nfd("나.jpg"), QStringLiteral("다.jpg"),
                    nfd("라.jpg"), QStringLiteral("마.jpg")};
  std::sort(mixed.begin(), mixed.end(), NaturalLess);
  EXPECT_EQ(mixed.join(' ').normalized(QString::NormalizationForm_C),
            QStringLiteral("가.jpg 나.jpg 다.jpg 라.jpg 마.jpg"));
  EXPECT_EQ(NaturalCompare(nfd("가.jpg"), QStringLiteral("가.jpg")), 0);
  EXPECT_EQ(NaturalCompare(nfd("café"), QStringLiteral("cafe")), 1);
}

// A photo whose file ends right after its data, only the end marker missing (as some cameras
// and copying tools leave it), has lost nothing: it loads as the whole file does, upright too.
// One byte less and it is cut short.
TEST(PhotoLoader, APhotoWithoutItsEndMarkerLoadsWhole) {
  QTemporaryDir dir;
  const QImage picture = MakePatternImage(640, 480, 3);
  const QByteArray good = EncodeJpeg(picture, TJpegKind::Baseline);
  ASSERT_TRUE(good.endsWith(QByteArray("\xFF\xD9", 2)));
  // Whole files of each coding and without their end marker, which lose nothing; cut short by
  // one byte of data more (a baseline file, whose decoder meets the end), or by a third: the
  // arithmetic decoder goes on with zeros without a word, and a progressive file loses its
  // last scans. Both are cut short, not grey filler called a photo.
  const struct {
    const char* Name;
    QByteArray Whole;
    qsizetype Cut;
  } cases[] = {
      {"baseline", good, 3},
      {"baseline with EXIF", WithExif(good, 6), 3},
      {"baseline, a third cut", good, good.size() / 3},
      {"progressive", EncodeJpeg(picture, TJpegKind::Progressive), 0},
      {"arithmetic", EncodeJpeg(picture, TJpegKind::Arithmetic), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString full = dir.filePath("full.jpg"), open = dir.filePath("open.jpg"),
                  cut = dir.filePath("cut.jpg");
    const qsizetype lost = c.Cut > 0 ? c.Cut : c.Whole.size() / 3;
    WriteFile(full, c.Whole);
    WriteFile(open, c.Whole.left(c.Whole.size() - 2));
    WriteFile(cut, c.Whole.left(c.Whole.size() - lost));
    TBitmap32 expected, got;
    LoadPhotoFromFile(expected, full);
    ASSERT_NO_THROW(LoadPhotoFromFile(got, open));
    EXPECT_EQ(got.Image(), expected.Image());
    EXPECT_EQ(DecodeThumbnail(open, 130, 130).Status, TPhotoStatus::Ok);
    EXPECT_EQ(LoadPhoto(cut).Status, TPhotoStatus::Truncated);
    EXPECT_EQ(DecodeThumbnail(cut, 130, 130).Status, TPhotoStatus::Truncated);
  }
}

// A photo whose file is larger than the first bytes read at once is decoded as the rest is
// read, without the file's bytes in memory: the same pixels as a decode from the whole file
// in memory, the same orientation (also where the EXIF block lies beyond the first bytes), and
// the same refusal of a file cut short.
TEST(PhotoLoader, ALargePhotoDecodedAsItIsReadIsTheSameAsFromMemory) {
  QTemporaryDir dir;
  // About 1 MB of data, four times the first read.
  const QImage noise = NoisePicture(900, 700);
  const QByteArray baseline = EncodeJpeg(noise, TJpegKind::Baseline);
  ASSERT_GT(baseline.size(), 600 * 1024);
  // Comments of 300 KB between the start marker and the EXIF block.
  QByteArray commented = WithExif(baseline, 8);
  QByteArray comments;
  for (int i = 0; i < 5; ++i) {
    const int length = 60000;
    comments += QByteArray("\xFF\xFE", 2) + char(length >> 8) + char(length & 0xFF) +
                QByteArray(length - 2, 'c');
  }
  commented.insert(2, comments);
  const struct {
    const char* Name;
    QByteArray File;
    int Orientation;
  } cases[] = {
      {"baseline", baseline, 1},
      {"progressive", EncodeJpeg(noise, TJpegKind::Progressive), 1},
      {"arithmetic", EncodeJpeg(noise, TJpegKind::Arithmetic), 1},
      {"EXIF orientation 6", WithExif(baseline, 6), 6},
      {"EXIF block after 300 KB", commented, 8},
      {"no end marker", baseline.left(baseline.size() - 2), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = dir.filePath("large.jpg");
    WriteFile(path, c.File);
    const TDecodedPicture expected =
        DecodeJpeg(reinterpret_cast<const uchar*>(c.File.constData()),
                   static_cast<std::size_t>(c.File.size()), 0, 0, nullptr, c.Orientation);
    ASSERT_EQ(expected.Status, TPhotoStatus::Ok);
    // The decoder itself, fed in pieces of 777 bytes after a head of 1000: the same pixels; a
    // read that fails halfway is Unreadable, and data that ends before the size said is cut
    // short.
    const auto streamed = [&](qsizetype have, long long failAt) {
      TJpegStream stream;
      stream.Head = reinterpret_cast<const uchar*>(c.File.constData());
      stream.HeadSize = 1000;
      stream.Size = static_cast<std::size_t>(c.File.size());
      stream.Read = [&](std::size_t offset, uchar* into, std::size_t count) -> long long {
        if (failAt >= 0 && static_cast<long long>(offset) >= failAt) return -1;
        if (static_cast<qsizetype>(offset) >= have) return 0;
        const auto n = std::min<std::size_t>({count, 777, static_cast<std::size_t>(have) - offset});
        std::memcpy(into, c.File.constData() + offset, n);
        return static_cast<long long>(n);
      };
      return DecodeJpeg(stream, 0, 0, nullptr, c.Orientation);
    };
    const TDecodedPicture pieces = streamed(c.File.size(), -1);
    ASSERT_EQ(pieces.Status, TPhotoStatus::Ok);
    EXPECT_EQ(pieces.Image, expected.Image);
    EXPECT_EQ(streamed(c.File.size(), c.File.size() / 2).Status, TPhotoStatus::Unreadable);
    EXPECT_EQ(streamed(c.File.size() * 2 / 3, -1).Status, TPhotoStatus::Truncated);
    const TPhotoResult got = LoadPhoto(path);
    ASSERT_EQ(got.Status, TPhotoStatus::Ok) << got.Problem.toStdString();
    EXPECT_EQ(got.Image, expected.Image);
    EXPECT_EQ(got.Stamp, FileStampOf(path));
    // Cut short by a third: refused as such.
    WriteFile(path, c.File.left(c.File.size() * 2 / 3));
    EXPECT_EQ(LoadPhoto(path).Status, TPhotoStatus::Truncated);
  }
}

// Files whose headers claim far more than their data holds are refused from the header,
// before memory is reserved for the picture, and a file cannot make the decoder go over the
// picture thousands of times. Each decode runs in a process that may take only 300 MB more.
TEST(PhotoLoader, FilesThatClaimMoreThanTheyHoldAreRefusedBeforeMemoryIsTaken) {
  QTemporaryDir dir;
  const QByteArray good = EncodeJpeg(MakePatternImage(64, 48, 3), TJpegKind::Baseline);
  const struct {
    const char* Name;
    QByteArray Bytes;
    TPhotoStatus Status;
  } cases[] = {
      // 219 MP (within the size accepted) in a 2 KB file: 876 MB of pixels for no data.
      {"claims-219mp.jpg", WithSize(good, 16000, 13700), TPhotoStatus::Truncated},
      // 64 MP progressive whose 5,000 scans carry no data (its whole-picture buffer alone
      // would take 128 MB).
      {"bomb-64mp.jpg", EmptyScans(8000, 8000, 5000), TPhotoStatus::Truncated},
      // A picture of a plausible size whose 5,000 empty scans would each be decoded.
      {"bomb-scans.jpg", EmptyScans(1200, 900, 5000), TPhotoStatus::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = dir.filePath(c.Name);
    WriteFile(path, c.Bytes);
    EXPECT_EQ(StatusWithinMemory(path, false, 300LL << 20), c.Status);
    EXPECT_EQ(StatusWithinMemory(path, true, 300LL << 20), c.Status);
  }
  const TPhotoResult scans = DecodeThumbnail(dir.filePath("bomb-scans.jpg"), 130, 130);
  EXPECT_TRUE(scans.Problem.contains(QStringLiteral("스캔"))) << scans.Problem.toStdString();
}

// Real progressive photos compressed below 1 bit per pixel, with colour at full resolution:
// a smooth 24 MP one (a 144 MB whole-picture buffer) and a 36 MP one of a plain white
// backdrop, above any size-independent allowance, and the smooth one as a sequential file
// with a scan for each colour and as a progressive CMYK file (192 MB). Each buffer is more
// than a bound by the file's size alone allows, yet the file holds the picture: decoded, not
// called cut short.
TEST(PhotoLoader, AMultiScanPhotoIsDecodedAtAnyCompression) {
  QTemporaryDir dir;
  QImage smooth(6000, 4000, QImage::Format_RGB32);
  for (int y = 0; y < smooth.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(smooth.scanLine(y));
    for (int x = 0; x < smooth.width(); ++x) row[x] = qRgb(x * 255 / 6000, y * 255 / 4000, 128);
  }
  QImage white(6000, 6000, QImage::Format_RGB32);
  white.fill(Qt::white);
  const struct {
    const char* Name;
    QImage Picture;
    int Green;  // in the middle
    TJpegKind Kind;
  } cases[] = {{"smooth.jpg", smooth, 127, TJpegKind::ProgressiveFullColour},
               {"white.jpg", white, 255, TJpegKind::ProgressiveFullColour},
               // A sequential file with a scan for each colour keeps its scans the same way,
               // and a CMYK one needs 8 bytes a pixel there.
               {"scan-per-colour.jpg", smooth, 127, TJpegKind::ScanPerColour},
               {"progressive-cmyk.jpg", smooth, 127, TJpegKind::ProgressiveCmyk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QByteArray bytes = EncodeJpeg(c.Picture, c.Kind);
    ASSERT_LT(bytes.size(), 3'000'000);  // under 48 bytes of file per byte of that buffer
    const QString path = dir.filePath(QString::fromUtf8(c.Name));
    WriteFile(path, bytes);
    const TPhotoResult r = LoadPhoto(path);
    EXPECT_EQ(r.Status, TPhotoStatus::Ok) << r.Problem.toStdString();
    EXPECT_EQ(r.Image.size(), c.Picture.size());
    EXPECT_NEAR(qGreen(r.Image.pixel(c.Picture.width() / 2, c.Picture.height() / 2)), c.Green, 3);
  }
}

// A load called off (another photo chosen, Esc) stops and says so; JPEG decoding looks at the
// flag every few rows, so that even a huge photo lets go at once.
TEST(PhotoLoader, ALoadCalledOffEndsCancelled) {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.jpg");
  WriteFile(path, EncodeJpeg(MakePatternImage(1600, 1200, 5), TJpegKind::Progressive));
  std::atomic<bool> cancel{true};
  const TPhotoResult off = LoadPhoto(path, &cancel);
  EXPECT_EQ(off.Status, TPhotoStatus::Cancelled);
  EXPECT_TRUE(off.Image.isNull());
  // So does a thumbnail's (another folder listed meanwhile).
  EXPECT_EQ(DecodeThumbnail(path, 130, 130, &cancel).Status, TPhotoStatus::Cancelled);
  cancel = false;
  const TPhotoResult on = LoadPhoto(path, &cancel);
  ASSERT_EQ(on.Status, TPhotoStatus::Ok);
  EXPECT_EQ(on.Image.size(), QSize(1600, 1200));

  // Called off while the decoder reads the file, half way through: it stops there, without
  // reading the rest, for a sequential and a progressive file.
  for (const TJpegKind kind : {TJpegKind::Baseline, TJpegKind::Progressive}) {
    const QByteArray bytes = EncodeJpeg(MakePatternImage(3000, 2000, 6), kind);
    const std::size_t head = 4096;
    std::atomic<bool> stop{false};
    std::size_t served = head;
    const TJpegStream stream{
        reinterpret_cast<const unsigned char*>(bytes.constData()), head,
        static_cast<std::size_t>(bytes.size()),
        [&](std::size_t offset, unsigned char* into, std::size_t count) -> long long {
          const std::size_t n = std::min<std::size_t>(count, bytes.size() - offset);
          std::memcpy(into, bytes.constData() + offset, n);
          served = std::max(served, offset + n);
          if (served * 2 >= static_cast<std::size_t>(bytes.size())) stop = true;
          return static_cast<long long>(n);
        }};
    const TDecodedPicture half = DecodeJpeg(stream, 0, 0, &stop);
    EXPECT_EQ(half.Status, TPhotoStatus::Cancelled);
    EXPECT_LT(served, static_cast<std::size_t>(bytes.size()) * 7 / 10);
  }
}

// A photo that another program truncates and rewrites while it is decoded (a copy still
// running, a phone sync) is refused or read whole, never the end of the program: the file is
// read (never mapped), and a file that changed meanwhile is reported as such. Both a file read
// at once and one larger than the first read, decoded as the rest is read.
class PhotoRewritten : public ::testing::TestWithParam<bool> {};

TEST_P(PhotoRewritten, NeverEndsTheProgram) {
  QTemporaryDir dir;
  const QString path = dir.filePath("syncing.jpg");
  const QByteArray bytes =
      EncodeJpeg(GetParam() ? NoisePicture(1600, 1200) : MakePatternImage(1600, 1200, 5),
                 TJpegKind::Progressive);
  ASSERT_EQ(bytes.size() > 256 * 1024, GetParam());
  WriteFile(path, bytes);
  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  std::thread writer([&] {
    const QByteArray name = QFile::encodeName(path);
    while (!stop.load()) {
      const int fd = ::open(name.constData(), O_WRONLY);
      if (fd < 0) continue;
      // Cut short, then written again from the start.
      if (::ftruncate(fd, bytes.size() / 5) == 0) {
        ::usleep(300);
        qsizetype done = 0;
        while (done < bytes.size()) {
          const ssize_t n = ::pwrite(fd, bytes.constData() + done,
                                     static_cast<std::size_t>(bytes.size() - done), done);
          if (n <= 0) break;
          done += n;
        }
      }
      ::close(fd);
      rewrites.fetch_add(1);
      ::usleep(2000);  // whole for a moment, so that some reads see it so
    }
  });
  int ok = 0, refused = 0;
  for (int i = 0; i < 60 || rewrites.load() < 20; ++i) {
    const TPhotoResult r = DecodeThumbnail(path, 130, 130);
    TBitmap32 photo;
    try {
      LoadPhotoFromFile(photo, path);
      ++ok;
      EXPECT_EQ(photo.Width(), 1600);
    } catch (const EKestrinError& e) {
      ++refused;
      EXPECT_FALSE(e.Text().isEmpty());
    }
    if (r.Status == TPhotoStatus::Ok) {
      EXPECT_EQ(r.Image.size(), QSize(130, 98));
    }
    if (i > 2000) break;
  }
  stop.store(true);
  writer.join();
  // The file was rewritten again and again while it was read.
  EXPECT_GE(rewrites.load(), 20) << ok << " loads, " << refused << " refused";
  // Once nothing writes it any more, the photo reads whole.
  WriteFile(path, bytes);
  TBitmap32 photo;
  LoadPhotoFromFile(photo, path);
  EXPECT_EQ(photo.Width(), 1600);
}

INSTANTIATE_TEST_SUITE_P(PhotoLoader, PhotoRewritten, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Large" : "Small"; });

// File names that are not UTF-8 (CP949 from Windows archives and USB sticks, or bytes of no
// known encoding) are listed with a readable name, opened by their bytes, and sorted with the
// others; leading zeros count by value.
TEST(PhotoFiles, NamesInAnyEncodingAreListedAndOpened) {
  QTemporaryDir dir;
  const QByteArray folder = QFile::encodeName(dir.path()) + '/';
  const QByteArray jpeg = EncodeJpeg(MakePatternImage(120, 90, 2), TJpegKind::Baseline);
  const QByteArray cp949 = QByteArray::fromHex("c1f5b8edbbe7c1f8") + ".jpg";  // 증명사진.jpg
  const QByteArray unknown = QByteArray("IMG_002-\xFF\xFE.JPG");
  for (const QByteArray& name :
       {cp949, unknown, QByteArray("IMG_10.jpg"), QByteArray("IMG_9.jpeg")}) {
    const QByteArray full = folder + name;
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, jpeg.constData(), static_cast<std::size_t>(jpeg.size())), jpeg.size());
    ::close(fd);
  }
  const std::vector<TPhotoFile> files = PhotoFilesOf(dir.path());
  QStringList names;
  for (const TPhotoFile& f : files) names << f.Name;
  EXPECT_EQ(names, (QStringList{QStringLiteral("IMG_002-\uFFFD\uFFFD.JPG"), "IMG_9.jpeg",
                                "IMG_10.jpg", QStringLiteral("증명사진.jpg")}));
  for (const TPhotoFile& f : files) {
    SCOPED_TRACE(f.Name.toStdString());
    EXPECT_TRUE(IsRegularFile(f.Path));
    const TPhotoResult thumb = DecodeThumbnail(f.Path, 130, 130);
    EXPECT_EQ(thumb.Status, TPhotoStatus::Ok) << thumb.Problem.toStdString();
    TBitmap32 photo;
    LoadPhotoFromFile(photo, f.Path);
    EXPECT_EQ(photo.Width(), 120);
  }
  // The path keeps the exact bytes of every name.
  for (const QByteArray& name : {cp949, unknown})
    EXPECT_EQ(EncodeFileName(DecodeFileName(folder + name)), folder + name);
  // A file that cannot be opened names itself readably.
  const QString gone = DecodeFileName(folder + "\xC1\xF5\xB8\xED.jpg");
  EXPECT_TRUE(DecodeThumbnail(gone, 130, 130).Problem.contains(QStringLiteral("증명.jpg")));
  // QTemporaryDir removes files by their names as UTF-8: these go by their bytes.
  for (const QByteArray& name : {cp949, unknown}) ::unlink((folder + name).constData());
}

}  // namespace
