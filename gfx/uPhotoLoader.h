// The photo decoding module: every photo the program shows or prints comes through here,
// for the photo browser's thumbnails, the full-size load of a chosen photo, the editor's
// revert and the command-line sheet maker. JPEG files are decoded straight by libjpeg-turbo
// (DCT scaling for thumbnails, or the file's own EXIF thumbnail when it has the photo's
// shape), HEIC/HEIF files by libheif, anything else Qt can read by Qt's readers, which also
// stand in when our JPEG decoder cannot handle a file. The EXIF orientation is applied, so
// every picture comes out upright as photo viewers show it. Failures use one vocabulary
// (TPhotoStatus) and one set of Korean messages.
#pragma once

#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <functional>

#include "gfx/GR32.h"
#include "gfx/uPhotoStatus.h"

namespace Kestrin {

// The largest photo accepted, in pixels: above any current camera (200 MP phones), and still
// small enough that the sheet, the editor and an order fit comfortably in memory.
constexpr qint64 kMaxPhotoPixels = 220'000'000;

// Logging rules that keep Qt's image readers quiet: they print the library's English
// warnings for the damaged and oversized files that the program refuses with its own message.
// For QLoggingCategory::setFilterRules, one rule a line.
inline constexpr char kQuietPhotoReaderRules[] =
    "qt.gui.imageio.warning=false\nqt.gui.imageio.*.warning=false";

// The size of a thumbnail of a width x height picture within maxW x maxH: aspect ratio
// kept, each side rounded and at least 1 (small pictures are enlarged).
QSize ThumbnailSize(int width, int height, int maxW, int maxH);

// True for the names the photo browser lists: ending in ".jpg", ".jpeg", ".heic" or ".heif",
// in any letter case.
bool IsPhotoFileName(const QString& name);

// Why a file or folder could not be read (errno), in Korean for the causes a customer meets
// (no permission, a card or stick that fails or went away, a network share that stopped
// answering); the system's words otherwise.
QString ReadErrorText(int error);
// The same as name patterns for QDir ("*.jpg", ...); QDir matches them in any letter case.
QStringList PhotoNameFilters();

// The largest photo file read, in bytes: far above any photo of kMaxPhotoPixels.
constexpr qint64 kMaxPhotoFileBytes = qint64(1) << 30;

// The bytes of a file, read into memory. Reading (rather than mapping the file) keeps a
// photo that another program truncates or rewrites meanwhile from ending the program with a
// bus error; a file whose size or time of change differs after the read from before it is
// reported as Changed. Only regular files are read: a pipe or a device named like a photo
// could make the read wait for ever. The path is one of uPhotoFiles' (names in any encoding).
class TFileBytes {
 public:
  enum TStatus { Ok, NotFound, NotAFile, Unreadable, Empty, Changed, TooBig };
  // Reads the whole file, or only its first prefix bytes when prefix is above 0 (ReadRest
  // reads the others).
  explicit TFileBytes(const QString& fileName, qint64 prefix = 0);
  ~TFileBytes();
  TFileBytes(const TFileBytes&) = delete;
  TFileBytes& operator=(const TFileBytes&) = delete;

  TStatus Status() const { return FStatus; }
  // False while only a prefix has been read.
  bool Complete() const { return FBytes.size() == FFileSize; }
  // Reads the rest of a file opened with a prefix; returns the new status.
  TStatus ReadRest();
  const uchar* Data() const { return reinterpret_cast<const uchar*>(FBytes.constData()); }
  std::size_t Size() const { return static_cast<std::size_t>(FBytes.size()); }
  qint64 FileSize() const { return FFileSize; }
  qint64 ChangeTime() const { return FChangeTime; }
  QString ErrorString() const { return FError; }
  // Reads up to count bytes from offset on into into, whatever has been read before, without
  // keeping them: the bytes read, 0 at the file's end, -1 on a read error (ErrorString says
  // which).
  long long ReadAt(qint64 offset, uchar* into, std::size_t count);
  // True while the file has the size and time of change it had when opened: the bytes read
  // since are all of one version of it.
  bool Unchanged() const;
  // True when the file lies on a network share or a user-space file system (a phone, a
  // remote folder), where a read may wait for as long as the other end does not answer.
  bool Remote() const;

 private:
  TStatus ReadUpTo(qint64 count);

  int FFd = -1;
  QByteArray FBytes;
  qint64 FFileSize = 0;
  qint64 FChangeTime = 0;  // time of the last change when opened, in nanoseconds
  TStatus FStatus = Unreadable;
  QString FError;
};

// The stored picture turned upright for an EXIF orientation: 2 mirrored left-right,
// 3 turned half round, 4 mirrored top-bottom, 5 mirrored along the main diagonal, 6 turned a
// quarter clockwise, 7 mirrored along the other diagonal, 8 turned a quarter anticlockwise.
// Other values return image unchanged.
QImage ApplyOrientation(QImage image, int orientation);

// A file's size and the time of its last change (nanoseconds): a file whose stamp is the
// same as before has not been written since. Size -1: no file.
struct TFileStamp {
  qint64 Size = -1;
  qint64 ChangeTime = 0;
  bool Valid() const { return Size >= 0; }
  bool operator==(const TFileStamp&) const = default;
};

// The file's stamp now (links followed); an invalid stamp when there is no such file.
TFileStamp FileStampOf(const QString& fileName);

struct TPhotoResult {
  TPhotoStatus Status = TPhotoStatus::Damaged;
  QImage Image;      // upright, Format_ARGB32, opaque; null unless Status is Ok
  QString Problem;   // Korean text for the user when Status is not Ok
  TFileStamp Stamp;  // the file as it was read; valid when Status is Ok
};

// Loads the file at full size, upright, into bitmap as opaque 32-bit pixels; the bitmap's
// drawing properties stay. On failure throws EKestrinError with the Korean text of the
// problem and leaves bitmap untouched. stamp, when given, receives the file's stamp as read.
void LoadPhotoFromFile(TBitmap32& bitmap, const QString& fileName, TFileStamp* stamp = nullptr);

// The full-size load for a worker thread: the upright photo, or the reason it could not be
// read. Never throws. When cancel becomes true, a JPEG decode stops within a few rows and the
// result is Cancelled (other formats are called off once decoded).
TPhotoResult LoadPhoto(const QString& fileName, const std::atomic<bool>* cancel = nullptr);

// What reads a photo file at full size where a test may stand in for the file (one that does
// not answer): LoadPhoto unless one is set.
using TPhotoReader = std::function<TPhotoResult(const QString&, const std::atomic<bool>*)>;

// The upright thumbnail of the photo in fileName that fits within maxW x maxH, aspect ratio
// kept, each side rounded and at least 1 (smaller pictures are enlarged). Never throws; safe
// to call from worker threads.
TPhotoResult DecodeThumbnail(const QString& fileName, int maxW, int maxH,
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace Kestrin
