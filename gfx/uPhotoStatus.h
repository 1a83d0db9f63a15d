// The outcome of decoding a photo: one vocabulary for every decoder of the photo module
// (JPEG, HEIC, Qt's readers) and for everyone who reports a photo that could not be read.
#pragma once

#include <QColorSpace>
#include <QImage>
#include <QString>

namespace Kestrin {

enum class TPhotoStatus {
  Ok,
  NotFound,     // no such file
  NotAFile,     // a folder, pipe, device or socket: never opened
  Unreadable,   // the file cannot be opened or read
  Empty,        // zero bytes
  Changed,      // the file changed while it was read (another program writes it)
  NotAPhoto,    // no picture format the program reads (text, random bytes)
  Truncated,    // the data ends before the picture does
  TooLarge,     // more pixels than kMaxPhotoPixels, or a file above kMaxPhotoFileBytes
                // (nothing was allocated)
  NoMemory,     // the pixels could not be allocated
  NoImage,      // a HEIC/HEIF container that holds no picture
  Damaged,      // a known format whose data the decoder cannot read
  Unsupported,  // stored in a way the program does not read (lossless or 12-bit JPEG, a HEIC
                // coding or feature the library lacks)
  Cancelled,    // the load was called off before it finished
};

// A decoder's raw result, before orientation is applied.
struct TDecodedPicture {
  TPhotoStatus Status = TPhotoStatus::Damaged;
  QImage Image;                       // Format_ARGB32, opaque; null unless Status is Ok
  int FullWidth = 0, FullHeight = 0;  // the stored size, when the header could be read
  QString Detail;                     // the decoder's own message on failure
  // The colour space the file names for its pixels (an embedded profile); invalid when it
  // names none or one that cannot be used, and the pixels are taken as sRGB.
  QColorSpace ColourSpace;
  // The file was refused for the work or memory it would cost (too many scans, far too
  // little data for its size): no other reader is to try it.
  bool Final = false;
  // The density the file states for the upright picture (dots per metre), 0 where it states
  // none.
  int DotsPerMeterX = 0, DotsPerMeterY = 0;
};

// The Korean text that tells the user why the photo shown (a file name) could not be read.
// width x height is the stored size for TooLarge; detail, when given, is the decoder's own
// message and is appended in brackets.
QString PhotoProblemText(TPhotoStatus status, const QString& shown, int width = 0, int height = 0,
                         const QString& detail = QString());

}  // namespace Kestrin
