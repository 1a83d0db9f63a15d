#include "gfx/uPhotoLoader.h"

#include <libexif/exif-data.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/uErrors.h"
#include "gfx/uHeifDecoder.h"
#include "gfx/uJpegDecoder.h"
#include "gfx/uPhotoFiles.h"

namespace Kestrin {

namespace {

// A large count as Korean reads it, by 억 and 만 ("2억 2000만"); below 10000 as it is.
QString KoreanLargeNumber(qint64 n) {
  const qint64 eok = n / 100'000'000, man = n / 10'000 % 10'000, rest = n % 10'000;
  QStringList parts;
  if (eok > 0) parts << QStringLiteral("%1억").arg(eok);
  if (man > 0) parts << QStringLiteral("%1만").arg(man);
  if (rest > 0 || parts.isEmpty()) parts << QString::number(rest);
  return parts.join(QLatin1Char(' '));
}

// Room for the largest accepted photo decoded as 32-bit pixels, in Qt's megabytes.
int QtAllocationLimit() {
  return static_cast<int>(kMaxPhotoPixels * 4 / (1024 * 1024)) + 1;
}

// Alpha forced to 0xFF, layout 0xAARRGGBB: photos are opaque. A picture with transparent
// parts (a PNG cut-out) is laid on white, as a print shows it, rather than on the black that
// dropping its alpha would show.
QImage ToOpaqueArgb(QImage image) {
  if (image.hasAlphaChannel()) {
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull()) return flat;
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    image = std::move(flat);
  }
  if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
  if (!image.isNull()) image.reinterpretAsFormat(QImage::Format_ARGB32);
  return image;
}

// Pixels in a colour space other than sRGB (a phone's wide-gamut Display P3, a camera's
// Adobe RGB) are converted to sRGB: the space the sheet, its files and the print take them
// in. Without it they would come out duller (or shifted) than the photo is.
QImage InSrgb(QImage image, const QColorSpace& space) {
  if (image.isNull() || !space.isValid() || space == QColorSpace(QColorSpace::SRgb)) return image;
  image.setColorSpace(space);
  image.convertToColorSpace(QColorSpace::SRgb);
  return image;
}

// An opaque picture reduced (or enlarged) to size. Qt's smooth scaling averages areas only
// on RGB32, and is several times slower on ARGB32, so the pixels are looked at as RGB32.
QImage ScaledOpaque(QImage image, const QSize& size) {
  if (image.size() == size) return image;
  image.reinterpretAsFormat(QImage::Format_RGB32);
  QImage scaled = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  scaled.reinterpretAsFormat(QImage::Format_ARGB32);
  return scaled;
}

struct TExifFree {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using TExifPtr = std::unique_ptr<ExifData, TExifFree>;

// The EXIF block of a JPEG file: the first APP1 segment that starts "Exif\0\0", among the
// markers before the picture data. They are walked here rather than by libexif, which stops
// at the first marker that is no APPn (a comment before the EXIF block, as some editing
// programs write it, would hide the orientation). Null where there is none.
// searched (when given) is set false where data ends before the picture data does begin: the
// EXIF block may follow in the bytes not given.
TExifPtr ReadExif(const uchar* data, std::size_t size, bool* searched = nullptr) {
  if (searched) *searched = true;
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return nullptr;
  std::size_t at = 2;
  if (searched) *searched = false;  // until the walk ends within data
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return nullptr;  // no marker where one belongs: damaged
    const uchar marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;  // markers without a segment
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
    const bool ends = marker == 0xDA || marker == 0xD9;  // the picture data, or the end
    if (ends || length < 2) {
      if (searched) *searched = true;
      return nullptr;
    }
    if (at + 2 + length > size) return nullptr;
    const uchar* segment = data + at + 4;
    const std::size_t bytes = length - 2;
    if (marker == 0xE1 && bytes >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
      if (searched) *searched = true;
      return TExifPtr(exif_data_new_from_data(segment, static_cast<unsigned>(bytes)));
    }
    at += 2 + length;
  }
  return nullptr;
}

int OrientationOf(ExifData* exif) {
  if (!exif) return 1;
  ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || e->size < 2) return 1;
  const int o = exif_get_short(e->data, exif_data_get_byte_order(exif));
  return o >= 1 && o <= 8 ? o : 1;
}

bool SwapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// The colour space a camera names in the EXIF block instead of embedding a profile: Adobe RGB
// where ColorSpace says "uncalibrated" (0xFFFF) and the interoperability index is "R03" (the
// camera file rule's option file). Invalid otherwise: sRGB, or nothing said.
QColorSpace ExifColourSpace(ExifData* exif) {
  if (!exif) return {};
  ExifEntry* space = exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_COLOR_SPACE);
  if (!space || space->format != EXIF_FORMAT_SHORT || space->components < 1 || space->size < 2 ||
      exif_get_short(space->data, exif_data_get_byte_order(exif)) != 0xFFFF)
    return {};
  ExifEntry* index =
      exif_content_get_entry(exif->ifd[EXIF_IFD_INTEROPERABILITY], EXIF_TAG_INTEROPERABILITY_INDEX);
  if (!index || index->format != EXIF_FORMAT_ASCII || index->size < 3 ||
      std::memcmp(index->data, "R03", 3) != 0)
    return {};
  return QColorSpace(QColorSpace::AdobeRgb);
}

// The EXIF block's density (XResolution, YResolution in ResolutionUnit: 2 inch, 3 cm) in
// dots per metre, for the picture as stored; false where it states none.
bool ExifDensity(ExifData* exif, int& dpmX, int& dpmY) {
  if (!exif) return false;
  const ExifByteOrder order = exif_data_get_byte_order(exif);
  const auto rational = [&](ExifTag tag, double& value) {
    ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], tag);
    if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || e->size < 8) return false;
    const ExifRational r = exif_get_rational(e->data, order);
    if (r.denominator == 0 || r.numerator == 0) return false;
    value = static_cast<double>(r.numerator) / r.denominator;
    return value >= 1 && value <= 100000;
  };
  int unit = 2;  // inches where the unit is not given
  if (ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT);
      e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
    unit = exif_get_short(e->data, order);
  double x = 0, y = 0;
  if ((unit != 2 && unit != 3) || !rational(EXIF_TAG_X_RESOLUTION, x) ||
      !rational(EXIF_TAG_Y_RESOLUTION, y))
    return false;
  const double perMetre = unit == 2 ? 1 / 0.0254 : 100.0;
  dpmX = static_cast<int>(std::lround(x * perMetre));
  dpmY = static_cast<int>(std::lround(y * perMetre));
  return true;
}

// The photo with the density its file states, or 72 pixels per inch (what cameras write, and
// what programs take a picture without one for) where it states none: a cut-out of it keeps
// it, rather than taking whatever this machine's screen has.
QImage WithDensity(QImage image, int dpmX, int dpmY) {
  constexpr int k72Ppi = 2835;
  image.setDotsPerMeterX(dpmX > 0 ? dpmX : k72Ppi);
  image.setDotsPerMeterY(dpmY > 0 ? dpmY : k72Ppi);
  return image;
}

TPhotoResult Failure(TPhotoStatus status, const QString& shown, int width = 0, int height = 0,
                     const QString& detail = QString()) {
  TPhotoResult r;
  r.Status = status;
  r.Problem = PhotoProblemText(status, shown, width, height, detail);
  return r;
}

TPhotoResult Success(QImage image) {
  TPhotoResult r;
  r.Status = TPhotoStatus::Ok;
  r.Image = std::move(image);
  return r;
}

// Qt's readers, for what our own decoders do not read: other formats named like a photo
// (a PNG saved as .jpg), and JPEG files our decoder refuses. The format is taken from the
// content; Qt applies the EXIF orientation itself. maxW and maxH above 0 ask for a thumbnail.
TPhotoResult DecodeWithQt(const uchar* data, std::size_t size, const QString& shown,
                          TPhotoStatus otherwise, int maxW, int maxH) {
  QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  // The limit is the readers' common one: set once, not by every thread that reads.
  static const bool limited = [] {
    QImageReader::setAllocationLimit(QtAllocationLimit());
    return true;
  }();
  (void)limited;
  const QSize size0 = reader.size();
  if (!reader.canRead()) return Failure(otherwise, shown);
  if (size0.isValid() && static_cast<qint64>(size0.width()) * size0.height() > kMaxPhotoPixels)
    return Failure(TPhotoStatus::TooLarge, shown, size0.width(), size0.height());
  QImage image;
  // A format the reader knows whose data it cannot read is a damaged file (its own words are
  // English and say no more).
  if (!reader.read(&image) || image.isNull()) return Failure(TPhotoStatus::Damaged, shown);
  // A file without a density leaves Qt's, which is the screen's: taken as none.
  static const int screenDpm = QImage(1, 1, QImage::Format_RGB32).dotsPerMeterX();
  if (image.dotsPerMeterX() == screenDpm && image.dotsPerMeterY() == screenDpm)
    image = WithDensity(std::move(image), 0, 0);
  const QColorSpace space = image.colorSpace();
  image = InSrgb(ToOpaqueArgb(std::move(image)), space);
  if (image.isNull()) return Failure(TPhotoStatus::NoMemory, shown);
  if (maxW > 0 && maxH > 0) {
    // The size first: the image is moved into the call.
    const QSize size = ThumbnailSize(image.width(), image.height(), maxW, maxH);
    image = ScaledOpaque(std::move(image), size);
  }
  return Success(std::move(image));
}

// The thumbnail stored in a JPEG file's EXIF block, upright and at the thumbnail size, when
// it shows the whole photo: the same shape as the stored picture (no bars added) and at least
// as large as the wanted thumbnail. A null image otherwise.
QImage ExifThumbnail(ExifData* exif, const uchar* data, std::size_t size, int orientation, int maxW,
                     int maxH) {
  if (!exif || !exif->data || exif->size < 4 || !LooksLikeJpeg(exif->data, exif->size))
    return QImage();
  int width = 0, height = 0;
  if (!ReadJpegSize(data, size, width, height)) return QImage();
  if (static_cast<qint64>(width) * height > kMaxPhotoPixels) return QImage();
  // EXIF thumbnails are small (160 x 120 is usual); a block that claims a large picture is
  // not decoded, so that a hostile file cannot make the list allocate hundreds of MB.
  constexpr int kMaxExifThumbSide = 1024;
  int tw0 = 0, th0 = 0;
  if (!ReadJpegSize(exif->data, exif->size, tw0, th0) || tw0 > kMaxExifThumbSide ||
      th0 > kMaxExifThumbSide)
    return QImage();
  const TDecodedPicture small = DecodeJpeg(exif->data, exif->size);
  if (small.Status != TPhotoStatus::Ok) return QImage();
  const int tw = small.Image.width(), th = small.Image.height();
  // Same shape within 2 %, measured on the cross products so that no side divides.
  const double cross = static_cast<double>(tw) * height, other = static_cast<double>(th) * width;
  if (std::abs(cross - other) > 0.02 * std::max(cross, other)) return QImage();
  const QSize want = SwapsSides(orientation) ? ThumbnailSize(width, height, maxH, maxW)
                                             : ThumbnailSize(width, height, maxW, maxH);
  if (tw < want.width() || th < want.height()) return QImage();
  return ApplyOrientation(ScaledOpaque(small.Image, want), orientation);
}

// The failure for a file that could not be read; Status Ok when it was.
TPhotoResult FileFailure(const TFileBytes& file, const QString& shown) {
  switch (file.Status()) {
    case TFileBytes::Ok:
      return Success(QImage());
    case TFileBytes::NotFound:
      return Failure(TPhotoStatus::NotFound, shown);
    case TFileBytes::Empty:
      return Failure(TPhotoStatus::Empty, shown);
    case TFileBytes::NotAFile:
      return Failure(TPhotoStatus::NotAFile, shown);
    case TFileBytes::Changed:
      return Failure(TPhotoStatus::Changed, shown);
    case TFileBytes::TooBig:
      return Failure(
          TPhotoStatus::TooLarge, shown, 0, 0,
          // Rounded up: a file just over the limit must not read as the limit.
          QStringLiteral("%1 MB").arg((file.FileSize() + 1024 * 1024 - 1) / (1024 * 1024)));
    case TFileBytes::Unreadable:
      break;
  }
  return Failure(TPhotoStatus::Unreadable, shown, 0, 0, file.ErrorString());
}

// A JPEG photo decoded at full size and turned upright for orientation, in sRGB, with the
// density its file states.
TPhotoResult FullSizeJpeg(TDecodedPicture dec, ExifData* exif, int orientation) {
  int dpmX = dec.DotsPerMeterX, dpmY = dec.DotsPerMeterY;
  if (dpmX == 0 && ExifDensity(exif, dpmX, dpmY) && SwapsSides(orientation)) std::swap(dpmX, dpmY);
  return Success(WithDensity(InSrgb(std::move(dec.Image), dec.ColourSpace), dpmX, dpmY));
}

// A JPEG photo at full size, decoded as its file is read (file holds its first bytes): the
// file's bytes are not kept in memory beside the photo's pixels. Damaged stands for whatever
// else the decode met (a variant it refuses, damage, a read error, the EXIF block beyond the
// first bytes): the whole file is then read and judged as any other, so that every refusal
// keeps its reason and Qt's reader its chance.
TPhotoResult StreamedJpeg(TFileBytes& file, const QString& shown, const std::atomic<bool>* cancel) {
  bool searched = false;
  const TExifPtr exif = ReadExif(file.Data(), file.Size(), &searched);
  if (!searched) return Failure(TPhotoStatus::Damaged, shown);  // EXIF beyond the first bytes
  const int orientation = OrientationOf(exif.get());
  TJpegStream stream;
  stream.Head = file.Data();
  stream.HeadSize = file.Size();
  stream.Size = static_cast<std::size_t>(file.FileSize());
  stream.Read = [&file](std::size_t offset, unsigned char* into, std::size_t count) {
    return file.ReadAt(static_cast<qint64>(offset), into, count);
  };
  TDecodedPicture dec = DecodeJpeg(stream, 0, 0, cancel, orientation);
  if (dec.Status == TPhotoStatus::Cancelled) return Failure(dec.Status, shown);
  // Cut short or too large is said as from the whole file (no other reader is asked then
  // either), where the file stayed as it was.
  if ((dec.Status == TPhotoStatus::Truncated || dec.Status == TPhotoStatus::TooLarge) &&
      file.Unchanged())
    return Failure(dec.Status, shown, dec.FullWidth, dec.FullHeight);
  if (dec.Status != TPhotoStatus::Ok) return Failure(TPhotoStatus::Damaged, shown);
  // Written while it was read: the pixels may mix two versions of it.
  if (!file.Unchanged()) return Failure(TPhotoStatus::Changed, shown);
  if (!dec.ColourSpace.isValid()) dec.ColourSpace = ExifColourSpace(exif.get());
  TPhotoResult r = FullSizeJpeg(std::move(dec), exif.get(), orientation);
  r.Stamp = {file.FileSize(), file.ChangeTime()};
  return r;
}

// The picture in a whole file's bytes; exifTried: the EXIF thumbnail was tried already on
// the file's first bytes.
TPhotoResult DecodeBytes(const uchar* data, std::size_t size, const QString& shown, int maxW,
                         int maxH, bool exifTried, const std::atomic<bool>* cancel) {
  const bool thumb = maxW > 0 && maxH > 0;

  if (LooksLikeJpeg(data, size)) {
    const TExifPtr exif = ReadExif(data, size);
    const int orientation = OrientationOf(exif.get());
    if (thumb && !exifTried) {
      QImage small = ExifThumbnail(exif.get(), data, size, orientation, maxW, maxH);
      if (!small.isNull()) return Success(std::move(small));
    }
    // A quarter turn swaps the box the stored picture must fit into.
    const int boxW = SwapsSides(orientation) ? maxH : maxW;
    const int boxH = SwapsSides(orientation) ? maxW : maxH;
    // At full size the decoder turns the picture upright as it goes (no second picture in
    // memory); a thumbnail is turned once it is small.
    TDecodedPicture dec = DecodeJpeg(data, size, boxW, boxH, cancel, thumb ? 1 : orientation);
    // Without an embedded profile, the EXIF block may still name the colours' space.
    if (!dec.ColourSpace.isValid()) dec.ColourSpace = ExifColourSpace(exif.get());
    switch (dec.Status) {
      case TPhotoStatus::Ok: {
        if (!thumb) return FullSizeJpeg(std::move(dec), exif.get(), orientation);
        QImage image = ScaledOpaque(std::move(dec.Image),
                                    ThumbnailSize(dec.FullWidth, dec.FullHeight, boxW, boxH));
        return Success(ApplyOrientation(InSrgb(std::move(image), dec.ColourSpace), orientation));
      }
      case TPhotoStatus::Truncated:
      case TPhotoStatus::TooLarge:
        return Failure(dec.Status, shown, dec.FullWidth, dec.FullHeight);
      default:
        if (dec.Final) return Failure(dec.Status, shown, 0, 0, dec.Detail);
        break;
    }
    // Something our decoder does not read (an unusual sampling, a variant it refuses):
    // Qt's own reader gets a chance before the file is refused.
    TPhotoResult qt = DecodeWithQt(data, size, shown, TPhotoStatus::Damaged, maxW, maxH);
    if (qt.Status == TPhotoStatus::Damaged) {
      if (dec.Status == TPhotoStatus::Unsupported) return Failure(dec.Status, shown);
      return Failure(dec.Status == TPhotoStatus::NoMemory ? dec.Status : TPhotoStatus::Damaged,
                     shown, 0, 0, dec.Detail);
    }
    return qt;
  }
  if (LooksLikeHeif(data, size)) {
    // The HEIC decoder cannot be stopped once it runs: a load called off meanwhile ends here.
    if (cancel && cancel->load()) return Failure(TPhotoStatus::Cancelled, shown);
    TDecodedPicture dec = DecodeHeif(data, size, maxW, maxH);
    if (dec.Status != TPhotoStatus::Ok)
      return Failure(dec.Status, shown, dec.FullWidth, dec.FullHeight, dec.Detail);
    QImage image = std::move(dec.Image);
    if (thumb)
      image =
          ScaledOpaque(std::move(image), ThumbnailSize(dec.FullWidth, dec.FullHeight, maxW, maxH));
    else
      image = WithDensity(std::move(image), 0, 0);
    return Success(InSrgb(std::move(image), dec.ColourSpace));
  }
  return DecodeWithQt(data, size, shown, TPhotoStatus::NotAPhoto, maxW, maxH);
}

// Shared by the full-size load (maxW, maxH 0) and the thumbnails.
TPhotoResult Decode(const QString& fileName, int maxW, int maxH,
                    const std::atomic<bool>* cancel = nullptr) {
  const QString shown = DisplayBaseName(fileName);
  const bool thumb = maxW > 0 && maxH > 0;
  // The start of the file is read first. For a thumbnail a JPEG's EXIF thumbnail, when it
  // serves, lies within it, and the rest of the file need not be read at all. A full-size
  // JPEG photo reads the rest as it is decoded, except from a network share: there the whole
  // file is read before the photo's memory is taken, so that a read left waiting on a share
  // that stopped answering holds no photo-sized memory.
  constexpr qint64 kPrefix = 256 * 1024;
  TFileBytes file(fileName, kPrefix);
  if (const TPhotoResult failed = FileFailure(file, shown); failed.Status != TPhotoStatus::Ok)
    return failed;
  if (!thumb && !file.Complete() && LooksLikeJpeg(file.Data(), file.Size()) && !file.Remote()) {
    if (cancel && cancel->load()) return Failure(TPhotoStatus::Cancelled, shown);
    TPhotoResult r = StreamedJpeg(file, shown, cancel);
    if (r.Status != TPhotoStatus::Damaged) return r;
  }
  const bool exifFirst = thumb && !file.Complete() && LooksLikeJpeg(file.Data(), file.Size());
  if (exifFirst) {
    const TExifPtr exif = ReadExif(file.Data(), file.Size());
    QImage small =
        ExifThumbnail(exif.get(), file.Data(), file.Size(), OrientationOf(exif.get()), maxW, maxH);
    if (!small.isNull()) return Success(std::move(small));
  }
  file.ReadRest();
  if (const TPhotoResult failed = FileFailure(file, shown); failed.Status != TPhotoStatus::Ok)
    return failed;
  if (cancel && cancel->load()) return Failure(TPhotoStatus::Cancelled, shown);
  TPhotoResult r = DecodeBytes(file.Data(), file.Size(), shown, maxW, maxH, exifFirst, cancel);
  if (r.Status == TPhotoStatus::Ok) r.Stamp = {file.FileSize(), file.ChangeTime()};
  return r;
}

}  // namespace

QString PhotoProblemText(TPhotoStatus status, const QString& shown, int width, int height,
                         const QString& detail) {
  QString text;
  switch (status) {
    case TPhotoStatus::Ok:
      return QString();
    case TPhotoStatus::NotFound:
      text = QStringLiteral("파일을 찾을 수 없습니다: %1");
      break;
    case TPhotoStatus::NotAFile:
      text = QStringLiteral("사진 파일이 아니어서 읽을 수 없습니다: %1");
      break;
    case TPhotoStatus::Unreadable:
      text = QStringLiteral("파일을 읽을 수 없습니다: %1");
      break;
    case TPhotoStatus::Empty:
      text = QStringLiteral("빈 파일입니다: %1");
      break;
    case TPhotoStatus::Changed:
      text = QStringLiteral(
          "사진 파일이 읽는 동안 바뀌었습니다 (다른 프로그램이 파일을 쓰고 있습니다). 잠시 "
          "후 다시 선택해 주세요: %1");
      break;
    case TPhotoStatus::NotAPhoto:
      text = QStringLiteral(
          "JPEG 사진이 아니어서 읽을 수 없습니다 (JPEG, HEIC 사진만 열 수 "
          "있습니다): %1");
      break;
    case TPhotoStatus::Truncated:
      text = QStringLiteral("사진 파일이 중간에 끊겨 있습니다 (손상된 파일): %1");
      break;
    case TPhotoStatus::TooLarge:
      if (width <= 0 || height <= 0)
        return QStringLiteral("사진 파일이 너무 큽니다 (%1). %2 MB 이하의 파일을 선택해 주세요: %3")
            .arg(detail)
            .arg(kMaxPhotoFileBytes / (1024 * 1024))
            .arg(shown);
      return QStringLiteral("사진이 너무 큽니다 (%1 x %2). %3 화소 이하의 사진을 선택해 주세요: %4")
          .arg(width)
          .arg(height)
          .arg(KoreanLargeNumber(kMaxPhotoPixels))
          .arg(shown);
    case TPhotoStatus::NoMemory:
      text = QStringLiteral("메모리가 부족하여 사진을 처리할 수 없습니다: %1");
      break;
    case TPhotoStatus::NoImage:
      text = QStringLiteral("사진이 들어 있지 않은 HEIC 파일입니다: %1");
      break;
    case TPhotoStatus::Damaged:
      text = QStringLiteral("손상된 사진 파일이어서 읽을 수 없습니다: %1");
      break;
    case TPhotoStatus::Unsupported:
      text = QStringLiteral(
          "이 프로그램이 읽지 못하는 방식(무손실·12비트 JPEG, 지원하지 않는 HEIC 부호화 등)으로 "
          "저장된 사진입니다. 보통의 JPEG 파일로 저장한 사진을 선택해 주세요: %1");
      break;
    case TPhotoStatus::Cancelled:
      text = QStringLiteral("사진 불러오기를 취소했습니다: %1");
      break;
  }
  text = text.arg(shown);
  if (!detail.isEmpty()) text += QStringLiteral(" (%1)").arg(detail);
  return text;
}

QSize ThumbnailSize(int width, int height, int maxW, int maxH) {
  const double s = std::min(static_cast<double>(maxW) / width, static_cast<double>(maxH) / height);
  return {std::max(1, static_cast<int>(std::lround(width * s))),
          std::max(1, static_cast<int>(std::lround(height * s)))};
}

bool IsPhotoFileName(const QString& name) {
  for (const QString& pattern : PhotoNameFilters())
    if (name.endsWith(pattern.mid(1), Qt::CaseInsensitive)) return true;
  return false;
}

QStringList PhotoNameFilters() {
  return {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.heic"),
          QStringLiteral("*.heif")};
}

TFileStamp FileStampOf(const QString& fileName) {
  struct stat st {};
  if (::stat(EncodeFileName(fileName).constData(), &st) != 0) return {};
  return {static_cast<qint64>(st.st_size),
          static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

QString ReadErrorText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return QStringLiteral("읽을 권한이 없습니다");
    case EIO:
      return QStringLiteral("저장 장치에서 읽는 중 오류가 났습니다");
    case ENXIO:
    case ENODEV:
      return QStringLiteral("저장 장치가 연결되어 있지 않습니다");
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ESTALE:
      return QStringLiteral("네트워크 저장소가 응답하지 않습니다");
    default:
      return QString::fromLocal8Bit(std::strerror(error));
  }
}

TFileBytes::TFileBytes(const QString& fileName, qint64 prefix) {
  const QByteArray path = EncodeFileName(fileName);
  // Without blocking: opening a pipe for reading would wait for a writer.
  FFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (FFd < 0) {
    const int error = errno;
    // A link to nothing is no photo file either; a name that is not there is missing.
    struct stat link {};
    FStatus = error != ENOENT                                                  ? Unreadable
              : ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode) ? NotAFile
                                                                               : NotFound;
    FError = ReadErrorText(error);
    return;
  }
  struct stat st {};
  if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    FStatus = NotAFile;
    return;
  }
  FFileSize = st.st_size;
  FChangeTime = static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (FFileSize <= 0) {
    FStatus = Empty;
    return;
  }
  if (FFileSize > kMaxPhotoFileBytes) {
    FStatus = TooBig;
    return;
  }
  FStatus = ReadUpTo(prefix > 0 ? std::min(prefix, FFileSize) : FFileSize);
}

TFileBytes::~TFileBytes() {
  if (FFd >= 0) ::close(FFd);
}

TFileBytes::TStatus TFileBytes::ReadRest() {
  if (FStatus == Ok && !Complete()) FStatus = ReadUpTo(FFileSize);
  return FStatus;
}

TFileBytes::TStatus TFileBytes::ReadUpTo(qint64 count) {
  qint64 have = FBytes.size();
  FBytes.resize(count);
  while (have < count) {
    const ssize_t got = ::read(FFd, FBytes.data() + have, static_cast<std::size_t>(count - have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      FError = ReadErrorText(errno);
      FBytes.clear();
      return Unreadable;
    }
    if (got == 0) break;  // the file became shorter than it was
    have += got;
  }
  // The file as a whole must be what it was when opened: the same size and not written
  // since. A copy still running or a phone sync rewriting it would give a mix of old and new.
  if (have != count || !Unchanged()) {
    FBytes.clear();
    return Changed;
  }
  return Ok;
}

long long TFileBytes::ReadAt(qint64 offset, uchar* into, std::size_t count) {
  if (FFd < 0) return -1;
  for (;;) {
    const ssize_t got = ::pread(FFd, into, count, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    FError = ReadErrorText(errno);
    return -1;
  }
}

bool TFileBytes::Remote() const {
  struct statfs fs {};
  if (FFd < 0 || ::fstatfs(FFd, &fs) != 0) return true;
  // The kernel's magic numbers of those file systems: NFS, SMB, CIFS, SMB2, FUSE, 9P, Ceph,
  // OpenAFS, the kernel's AFS, Coda, NCP.
  constexpr unsigned long kRemote[] = {0x6969,     0x517B,     0xFF534D42, 0xFE534D42,
                                       0x65735546, 0x01021997, 0x00C36400, 0x5346414F,
                                       0x6B414653, 0x73757245, 0x564C};
  const auto type = static_cast<unsigned long>(fs.f_type);
  return std::find(std::begin(kRemote), std::end(kRemote), type) != std::end(kRemote);
}

bool TFileBytes::Unchanged() const {
  struct stat st {};
  return FFd >= 0 && ::fstat(FFd, &st) == 0 && st.st_size == FFileSize &&
         static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec == FChangeTime;
}

QImage ApplyOrientation(QImage image, int orientation) {
  switch (orientation) {
    case 2:
      return image.mirrored(true, false);
    case 3:
      return image.mirrored(true, true);
    case 4:
      return image.mirrored(false, true);
    case 5:
      return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
      return image.transformed(QTransform().rotate(90));
    case 7:
      return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
      return image.transformed(QTransform().rotate(270));
    default:
      return image;
  }
}

TPhotoResult LoadPhoto(const QString& fileName, const std::atomic<bool>* cancel) {
  // A load called off before its turn came (the user went on through the list while the
  // loads before waited for a worker) reads nothing: only the latest choice costs time.
  if (cancel && cancel->load()) return Failure(TPhotoStatus::Cancelled, DisplayBaseName(fileName));
  try {
    TPhotoResult r = Decode(fileName, 0, 0, cancel);
    if (cancel && cancel->load())
      return Failure(TPhotoStatus::Cancelled, DisplayBaseName(fileName));
    return r;
  } catch (const std::bad_alloc&) {
    return Failure(TPhotoStatus::NoMemory, DisplayBaseName(fileName));
  }
}

void LoadPhotoFromFile(TBitmap32& bitmap, const QString& fileName, TFileStamp* stamp) {
  TPhotoResult r = Decode(fileName, 0, 0);
  if (r.Status != TPhotoStatus::Ok) throw EKestrinError(r.Problem);
  bitmap.SetImage(std::move(r.Image));
  if (stamp) *stamp = r.Stamp;
}

TPhotoResult DecodeThumbnail(const QString& fileName, int maxW, int maxH,
                             const std::atomic<bool>* cancel) {
  return Decode(fileName, std::max(1, maxW), std::max(1, maxH), cancel);
}

}  // namespace Kestrin
