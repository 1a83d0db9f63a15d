// Photo files as cameras, phones and image programs write them, made by the tests: JPEG
// variants written with libjpeg itself (greyscale, progressive, arithmetic-coded, CMYK and
// YCCK with and without Adobe's inverted inks), EXIF blocks with an orientation and an
// embedded thumbnail (written with libexif), and pictures stored turned for an orientation.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace KestrinTest {

enum class TJpegKind {
  Baseline,
  Greyscale,
  Progressive,
  ProgressiveFullColour,  // progressive, colour at full resolution (no 4:2:0)
  Arithmetic,
  AdobeCmyk,        // CMYK, inks stored inverted, Adobe marker (as Photoshop writes them)
  AdobeYcck,        // YCCK of inverted inks, Adobe marker
  PlainCmyk,        // CMYK, inks as they are, no Adobe marker
  Jfif201,          // a JFIF header of version 2.01, which libjpeg warns about
  ScanPerColour,    // sequential, colour at full resolution, one scan for each component
  ProgressiveCmyk,  // as AdobeCmyk, progressive
};

// The image encoded as a JPEG file of the given kind (quality 95).
QByteArray EncodeJpeg(const QImage& image, TJpegKind kind);

// jpeg with an EXIF block (APP1) inserted after its start marker: the orientation tag (1 to 8;
// 0 writes no tag) and, when thumbnail is not empty, that JPEG as the embedded thumbnail.
// bigEndian writes the block in Motorola byte order ("MM"), as many phones do.
QByteArray WithExif(const QByteArray& jpeg, int orientation, const QByteArray& thumbnail = {},
                    bool bigEndian = false);

// The picture a camera stores for the upright picture when it writes EXIF orientation o:
// the stored picture's row 0 and column 0 lie where the EXIF definition says (orientation 6:
// row 0 at the right, column 0 at the top). Written pixel by pixel from that definition.
QImage StoredForOrientation(const QImage& upright, int orientation);

// A picture of four solid quadrants (red top left, green top right, blue bottom left, yellow
// bottom right), distinct under every turn and mirror.
QImage MakeQuadrants(int width, int height);

void WriteBytesTo(const QString& path, const QByteArray& bytes);
QByteArray ReadBytesFrom(const QString& path);

}  // namespace KestrinTest
