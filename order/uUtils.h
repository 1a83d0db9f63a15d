// Transfer routines of the order upload: the order JPEG encoder and the walk that makes sure a
// folder path exists on the FTP server.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QBuffer;

namespace Kestrin {

class TBitmap32;
class TFtpClient;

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

// Makes sure that path exists on the server and leaves ftp inside it. The path is split at "/"
// only, so blanks belong to the names; elements that are empty or only blanks are skipped. A
// path without a leading "/" starts at the client's current folder (PWD). The whole path is
// entered with one CWD when it exists; otherwise the deepest folder on the way that can be
// entered, and each missing folder below it is made (MKD) and entered (CWD); a folder that
// another client made meanwhile is simply entered. No folder is listed. Afterwards the server's
// current folder (PWD) must be the path, or the walk stops with an error. Errors of the server (a
// file of an element's name, a refused MKD) reach the caller; folders made before them stay.
void ForceFtpDir(TFtpClient& ftp, const QString& path);

// One file of an order: its final path on the server (absolute), its bytes, and the text put
// in front of an error while it is stored ("인화 사진을 올리지 못했습니다 (name)").
struct TOrderFile {
  QString Path;
  QByteArray Bytes;
  QString FailText;
};

// Everything of an order that follows from the server stamp: the folders that must exist
// (walked in this order; the client ends in the last) and the files.
struct TOrderLayout {
  QString Stamp;
  QStringList Folders;
  QStringList FolderFailTexts;  // text in front of an error of the folder walk, per folder
  std::vector<TOrderFile> Files;
};

struct TOrderStoreHooks {
  // Asks the web server for its stamp; raises EKestrinError when it cannot.
  std::function<QString()> FetchStamp;
  // The order for a stamp.
  std::function<TOrderLayout(const QString& stamp)> Layout;
  // Called once the folders are ready, before the first byte is sent.
  std::function<void()> OnSending;
  // Waits ms milliseconds before the stamp is asked again (it changes once a second).
  std::function<void(int ms)> Pause;
};

// How often a new stamp is asked for when the last one gave no new stamp or taken names.
constexpr int kMaxStampTries = 5;

// Stores an order so that it never replaces another one: every file first goes under a
// temporary name of its own in its folder (".upload-<random>.part"), then the final names are
// checked to be free (SIZE; a server that does not know SIZE cannot tell, and the name counts
// as free) and the files are renamed into place (RNFR/RNTO). When a final name is taken, a new
// stamp is asked for and all files take the names of that stamp (the files whose bytes change
// with it are stored again). A server that does not replace files refuses a rename onto a name
// another order took since the check: the files renamed so far go back under their temporary
// names and the order takes a new stamp the same way. (A server that replaces files on rename
// leaves a round trip between check and rename in which two orders can still meet.) A server
// that does not rename gets the files stored under their final names directly, after the same
// check. A store that fails leaves no temporary file behind where the server allows deleting
// it, and never a partial file under an order's name. An order called off through the client's
// cancel flag ends with ENetCancelled and deletes its temporary files like a failed one, until
// its files begin to go into place; from then on it runs to its end. Returns the layout the
// order was stored under.
TOrderLayout StoreOrderFiles(TFtpClient& ftp, const TOrderStoreHooks& hooks);

}  // namespace Kestrin
