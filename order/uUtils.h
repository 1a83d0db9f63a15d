// The order's store on the FTP server: its folders and files under temporary names, renamed
// into place so that an order never replaces another one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace Kestrin {

class TFtpClient;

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
