// Copies of the print sheet to keep or print at home, in the true size of the print (the
// 1500 x 2100 sheet is 5 x 7 inch at 300 ppi): JPEG with the 300 ppi density and an embedded
// sRGB profile, PNG with the same density and colour space, or a one-page PDF of the print's
// size. Files are written through a temporary file that replaces the target only when complete.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace Kestrin {

class TBitmap32;

enum class TSheetFormat { Jpeg, Png, Pdf };

// An image as PNG bytes, tagged sRGB; EKestrinError when it cannot be written.
QByteArray EncodePngImage(QImage image);

// ".jpg", ".png", ".pdf".
QString SheetFormatSuffix(TSheetFormat format);
// The format a file name asks for by its suffix (.jpg, .jpeg, .png, .pdf, any case).
std::optional<TSheetFormat> SheetFormatOfFile(const QString& fileName);

// The file's bytes. Throws EKestrinError when the sheet is empty or cannot be encoded.
QByteArray EncodeSheetCopy(const TBitmap32& sheet, TSheetFormat format);

// Writes data as fileName: into a temporary file in the same folder that is renamed over the
// target once complete, so that a failure leaves no half-written file and an older file as it
// was. Throws EKestrinError naming the file when it cannot be written.
void WriteFileAtomically(const QString& fileName, const QByteArray& data);
// The same without refusing a name that is no regular file, and without throwing: an empty
// string when data was written as fileName, else why not, in Korean where the cause can be
// told (its folder missing, its name too long, the folder not writable, a read-only file
// system, the file there read-only, no room for data); the system's words otherwise.
QString SaveWholeFile(const QString& fileName, const QByteArray& data);

// The digital ID photo's file (one tile: JPEG or PNG at 300 ppi in sRGB). With maxBytes > 0
// (JPEG only) the largest quality from 100 down to kLowestPhotoQuality whose file is at most
// maxBytes; Quality tells which. Throws EKestrinError when no quality down to the lowest fits,
// saying the smallest size any of them reaches.
constexpr int kLowestPhotoQuality = 50;
struct TEncodedPhoto {
  QByteArray Data;
  int Quality = 100;  // JPEG quality used (100 for PNG)
};
TEncodedPhoto EncodePhotoFile(const TBitmap32& tile, TSheetFormat format, qint64 maxBytes = 0);
// "96 KB": a size in kilobytes of 1024 bytes, rounded up.
QString KilobyteText(qint64 bytes);

// EncodeSheetCopy, then WriteFileAtomically.
void SaveSheetCopy(const TBitmap32& sheet, const QString& fileName, TSheetFormat format);

}  // namespace Kestrin
