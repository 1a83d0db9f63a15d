// The order and copy JPEG encoder on libjpeg's API: the order's sheet at quality 100 without
// density or profile, the copies to keep at 300 ppi with the sRGB profile.
#pragma once

#include <QByteArray>

class QBuffer;

namespace Kestrin {

class TBitmap32;

// Encodes bitmap as a baseline JPEG file at quality 100 (libjpeg's default parameters, all
// quantisation values 1, 24-bit RGB: the colour channels unchanged, alpha dropped) and writes it
// at the stream's current position; afterwards the position is 0. The stream is opened for
// reading and writing if it is not open. Throws EKestrinError when the bitmap is empty or the
// encoder or the stream fails.
void BitmapToJpegStream(const TBitmap32& bitmap, QBuffer& stream);

// Resolution of the print sheet: 1500 x 2100 pixels make a 5 x 7 inch print.
constexpr int kPrintDpi = 300;

// The same JPEG as a copy to keep or print: identical image data, and the JFIF header says
// 300 pixels per inch and an ICC profile (sRGB) follows it. The order JPEG never carries these.
// A quality below 100 (1..100) is for files with a size limit (the digital ID photo).
void BitmapToPrintJpegStream(const TBitmap32& bitmap, QBuffer& stream, int quality = 100);

// The ICC profile of the sRGB colour space, as embedded in the copies.
QByteArray SRgbIccProfile();

}  // namespace Kestrin
