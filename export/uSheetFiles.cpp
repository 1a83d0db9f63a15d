#include "export/uSheetFiles.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent>
#include <climits>
#include <vector>

#include "common/uErrors.h"
#include "export/uJpegEncoder.h"
#include "gfx/GR32.h"
#include "gfx/uPhotoFiles.h"

namespace Kestrin {

namespace {

// 300 pixels per inch in the PNG's unit, pixels per metre.
constexpr int kPrintDotsPerMeter = 11811;

QByteArray EncodeJpegCopy(const TBitmap32& sheet, int quality = 100) {
  QBuffer stream;
  BitmapToPrintJpegStream(sheet, stream, quality);
  return stream.data();
}

QByteArray EncodePng(const TBitmap32& sheet) {
  // Opaque RGB: the sheet has no transparency to keep.
  QImage image = sheet.Image().convertToFormat(QImage::Format_RGB32);
  if (image.isNull())
    throw EKestrinError(QStringLiteral("메모리가 부족하여 PNG 파일을 만들 수 없습니다"));
  image.setDotsPerMeterX(kPrintDotsPerMeter);
  image.setDotsPerMeterY(kPrintDotsPerMeter);
  return EncodePngImage(image);
}

// A number of PDF points written without needless digits.
QByteArray PdfNumber(double value) {
  QByteArray text = QByteArray::number(value, 'f', 3);
  while (text.endsWith('0')) text.chop(1);
  if (text.endsWith('.')) text.chop(1);
  return text;
}

// One page of the print's size (pixels / 300 inch) showing the sheet, stored as the order
// JPEG (quality 100) in an sRGB colour space.
QByteArray EncodePdf(const TBitmap32& sheet) {
  QBuffer jpeg;
  BitmapToJpegStream(sheet, jpeg);
  const QByteArray image = jpeg.data();
  const QByteArray profile = SRgbIccProfile();
  const QByteArray pageW = PdfNumber(sheet.Width() * 72.0 / kPrintDpi);
  const QByteArray pageH = PdfNumber(sheet.Height() * 72.0 / kPrintDpi);
  const QByteArray content = "q " + pageW + " 0 0 " + pageH + " 0 0 cm /Im0 Do Q\n";

  QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  QList<qsizetype> offsets;
  const auto object = [&](const QByteArray& dictionary, const QByteArray* stream = nullptr) {
    offsets << pdf.size();
    pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + dictionary;
    if (stream) pdf += "\nstream\n" + *stream + "\nendstream";
    pdf += "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pageW + " " + pageH +
         "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
  object("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(sheet.Width()) +
             " /Height " + QByteArray::number(sheet.Height()) +
             " /ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8 /Filter /DCTDecode /Length " +
             QByteArray::number(image.size()) + " >>",
         &image);
  object("<< /Length " + QByteArray::number(content.size()) + " >>", &content);
  object("<< /N 3 /Alternate /DeviceRGB /Length " + QByteArray::number(profile.size()) + " >>",
         &profile);
  const qsizetype xref = pdf.size();
  pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (qsizetype offset : offsets)
    pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

QString KilobyteText(qint64 bytes) {
  return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

TEncodedPhoto EncodePhotoFile(const TBitmap32& tile, TSheetFormat format, qint64 maxBytes) {
  if (tile.Empty()) throw EKestrinError(QStringLiteral("저장할 사진이 비어 있습니다"));
  if (format == TSheetFormat::Png) {
    if (maxBytes > 0)
      throw EKestrinError(QStringLiteral("파일 크기 제한은 JPEG 파일에만 쓸 수 있습니다"));
    return {EncodePng(tile), 100};
  }
  if (format == TSheetFormat::Pdf)
    throw EKestrinError(QStringLiteral("사진 파일은 JPEG 또는 PNG 파일로 저장합니다"));
  QByteArray best = EncodeJpegCopy(tile, 100);
  if (maxBytes <= 0 || best.size() <= maxBytes) return {best, 100};
  // The file does not always grow with the quality: on smooth tiles one step up can make it
  // smaller. So the qualities are tried from the top down, as many at a time as there are
  // cores, and the first that fits is the largest; where none does, the smallest file any
  // quality made is the one named.
  const int batch = std::max(1, QThread::idealThreadCount());
  qint64 smallest = best.size();
  int smallestQuality = 100;
  for (int top = 99; top >= kLowestPhotoQuality; top -= batch) {
    std::vector<int> qualities;
    for (int q = top; q > top - batch && q >= kLowestPhotoQuality; --q) qualities.push_back(q);
    // A quality whose encoding failed on a worker comes back empty and is encoded again here,
    // where its error reaches the caller as it is.
    QList<QByteArray> files =
        QtConcurrent::blockingMapped<QList<QByteArray>>(qualities, [&tile](int q) {
          try {
            return EncodeJpegCopy(tile, q);
          } catch (...) {
            return QByteArray();
          }
        });
    for (std::size_t i = 0; i < qualities.size(); ++i) {
      QByteArray& data = files[static_cast<qsizetype>(i)];
      if (data.isEmpty()) data = EncodeJpegCopy(tile, qualities[i]);
      if (data.size() <= maxBytes) return {data, qualities[i]};
      if (data.size() < smallest) {
        smallest = data.size();
        smallestQuality = qualities[i];
      }
    }
  }
  throw EKestrinError(
      QStringLiteral("사진 파일을 %1 이하로 줄일 수 없습니다. 가장 작은 파일도 %2 입니다 "
                     "(품질 %3)")
          .arg(KilobyteText(maxBytes), KilobyteText(smallest))
          .arg(smallestQuality));
}

QByteArray EncodePngImage(QImage image) {
  image.setColorSpace(QColorSpace(QColorSpace::SRgb));
  QBuffer stream;
  stream.open(QIODevice::WriteOnly);
  QImageWriter writer(&stream, "png");
  if (!writer.write(image))
    throw EKestrinError(
        QStringLiteral("PNG 파일을 만들지 못했습니다: %1").arg(writer.errorString()));
  return stream.data();
}

QString SheetFormatSuffix(TSheetFormat format) {
  switch (format) {
    case TSheetFormat::Png:
      return QStringLiteral(".png");
    case TSheetFormat::Pdf:
      return QStringLiteral(".pdf");
    case TSheetFormat::Jpeg:
      break;
  }
  return QStringLiteral(".jpg");
}

std::optional<TSheetFormat> SheetFormatOfFile(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return TSheetFormat::Jpeg;
  if (suffix == QLatin1String("png")) return TSheetFormat::Png;
  if (suffix == QLatin1String("pdf")) return TSheetFormat::Pdf;
  return std::nullopt;
}

QByteArray EncodeSheetCopy(const TBitmap32& sheet, TSheetFormat format) {
  if (sheet.Empty()) throw EKestrinError(QStringLiteral("저장할 시트가 비어 있습니다"));
  switch (format) {
    case TSheetFormat::Png:
      return EncodePng(sheet);
    case TSheetFormat::Pdf:
      return EncodePdf(sheet);
    case TSheetFormat::Jpeg:
      break;
  }
  return EncodeJpegCopy(sheet);
}

namespace {

// Why fileName could not be written, in Korean where the cause can be told: its folder
// missing, its name too long, the folder not writable, on a read-only file system, the file
// there read-only, or without room for data. The system's own words otherwise.
QString WhyNotWritten(const QString& fileName, const QByteArray& data, const QString& systemText) {
  const QFileInfo info(fileName);
  const QString folder = info.absolutePath();
  const QByteArray path = EncodeFileName(folder);
  if (!IsFolder(folder)) return QStringLiteral("저장할 폴더가 없습니다 (%1)").arg(folder);
  // The temporary file beside it takes the name and seven characters more.
  if (EncodeFileName(info.fileName()).size() + 7 > NAME_MAX)
    return QStringLiteral("파일 이름이 너무 깁니다");
  struct statvfs fs {};
  const bool known = ::statvfs(path.constData(), &fs) == 0;
  if (known && (fs.f_flag & ST_RDONLY) != 0)
    return QStringLiteral("읽기 전용 저장 장치입니다 (%1)").arg(folder);
  if (::access(path.constData(), W_OK | X_OK) != 0)
    return QStringLiteral("폴더에 쓸 권한이 없습니다 (%1)").arg(folder);
  // A file that is there already and may not be written is left as it is (a read-only copy
  // the user keeps), even where its folder would let it be replaced.
  if (info.exists() && ::access(EncodeFileName(fileName).constData(), W_OK) != 0)
    return QStringLiteral("이미 있는 파일이 읽기 전용이어서 바꿀 수 없습니다");
  // A real file system (a size at all) without room for the file and a little more.
  const auto room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (known && fs.f_blocks > 0 && room < static_cast<unsigned long long>(data.size()) + 65536)
    return QStringLiteral("저장 장치에 빈 공간이 부족합니다 (%1)").arg(folder);
  return systemText;
}

}  // namespace

QString SaveWholeFile(const QString& fileName, const QByteArray& data) {
  QSaveFile file(fileName);
  // The temporary file must sit beside the target; never fall back to writing in place.
  file.setDirectWriteFallback(false);
  // The bytes are flushed, and the flush checked, before the commit: a small file sits in the
  // file's buffer until then, and a commit whose last write fails (a full disk, a quota)
  // would still put the cut temporary file in the place of the old one.
  if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush() &&
      file.commit())
    return {};
  return WhyNotWritten(fileName, data, file.errorString());
}

void WriteFileAtomically(const QString& fileName, const QByteArray& data) {
  // Only a regular file is replaced: a folder, pipe or device of that name is left alone.
  const QFileInfo info(fileName);
  if (info.exists() && !info.isFile())
    throw EKestrinError(
        QStringLiteral("%1 은(는) 파일이 아니어서 저장할 수 없습니다").arg(fileName));
  if (const QString why = SaveWholeFile(fileName, data); !why.isEmpty())
    throw EKestrinError(QStringLiteral("%1 을(를) 저장할 수 없습니다: %2").arg(fileName, why));
}

void SaveSheetCopy(const TBitmap32& sheet, const QString& fileName, TSheetFormat format) {
  WriteFileAtomically(fileName, EncodeSheetCopy(sheet, format));
}

}  // namespace Kestrin
