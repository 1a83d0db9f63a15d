// Photo files as the file system holds them. On Linux a file name is a string of bytes: most
// are UTF-8, but names from Windows ZIP archives and USB sticks often come in CP949 (EUC-KR),
// which Qt's own file classes cannot open (they decode and re-encode every name as UTF-8).
// The program therefore carries each path as a QString in which every byte that is not part
// of valid UTF-8 is kept as a lone surrogate U+DC80..U+DCFF, so that the exact bytes can be
// recovered, opens files by those bytes, and shows the name decoded as well as it can be.
// The photo listing and the name order of the window's list and the command line live here
// too, so that both list the same files in the same order.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Kestrin {

// The bytes of a path held as this module's QString (lone surrogates U+DC80..U+DCFF stand
// for the bytes 0x80..0xFF; everything else is UTF-8).
QByteArray EncodeFileName(const QString& path);
// The QString of a path's bytes: valid UTF-8 as it is, every other byte as a lone surrogate.
// EncodeFileName(DecodeFileName(b)) == b for every b without a zero byte.
QString DecodeFileName(const QByteArray& bytes);
// A name for people to read: UTF-8 names as they are; other names decoded as CP949 when they
// are valid CP949, otherwise with U+FFFD for the bytes that cannot be read.
QString DisplayFileName(const QString& name);
// The last part of a path (after the last '/'), for display (DisplayFileName applied).
QString DisplayBaseName(const QString& path);
// A whole path for people to read: each of its names shown as DisplayFileName shows it.
QString DisplayPath(const QString& path);

// The working folder, its names' bytes kept: QDir's own current and absolute paths lose the
// bytes of a folder named in another encoding.
QString CurrentFolder();
// path made absolute (not cleaned) against CurrentFolder() where it is relative.
QString AbsolutePath(const QString& path);

// True when path names an existing file system object (links followed).
bool PathExists(const QString& path);
// True when path names a regular file (links followed).
bool IsRegularFile(const QString& path);
// True when path names a folder (links followed).
bool IsFolder(const QString& path);
// The file system object path names (links followed), by device and inode: the same for
// every name of it (another spelling, a link, the name in other letter case on a memory card
// or a share, which name the same file there). None where it cannot be looked at.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const QString& path);
// True when both paths name one existing file system object (see FileIdentity).
bool SameFile(const QString& a, const QString& b);
// 0 when folder can be opened and read, else why not (errno: gone, no permission, ...), for
// a listing that found nothing to tell an empty folder from one that cannot be read.
int FolderOpenError(const QString& folder);

struct TPhotoFile {
  QString Path;  // the full path, as DecodeFileName keeps it: opens the file by its bytes
  QString Name;  // the file's name as shown (DisplayFileName)
};

// The photos of folder: regular files (also behind links) whose names end in ".jpg", ".jpeg",
// ".heic" or ".heif" in any letter case, hidden files left out, in the order of NaturalLess of
// their shown names. Names that are not UTF-8 are listed too. Empty when the folder cannot be
// read. When cancelled is given and turns true, the reading stops and what was read so far is
// returned (for a listing nobody waits for any more). readError as FilesOf's below.
std::vector<TPhotoFile> PhotoFilesOf(const QString& folder,
                                     const std::function<bool()>& cancelled = {},
                                     int* readError = nullptr);
// The same listing for the files whose names (as shown) wanted accepts. readError (when
// given) is set to the error (errno) that ended the reading before the folder's end (a failing
// USB stick, a share that went away part-way), 0 where the folder was read to its end.
std::vector<TPhotoFile> FilesOf(const QString& folder,
                                const std::function<bool(const QString&)>& wanted,
                                const std::function<bool()>& cancelled = {},
                                int* readError = nullptr);

// The names (as DecodeFileName keeps them) of the visible subfolders of folder, also behind
// links, in the order of NaturalLess of their shown names; names in any encoding. None
// (nullopt) where the folder cannot be opened, which is no folder without subfolders.
std::optional<QStringList> SubfolderNamesOf(const QString& folder);
// Whether folder has a visible subfolder (it stops at the first one found).
bool HasSubfolder(const QString& folder);

// The order of names in file managers: letter case ignored, runs of digits compared by their
// value (IMG_2 before IMG_10, IMG_002 before IMG_10). NaturalCompare returns -1, 0 or 1;
// NaturalLess breaks ties of names that differ only in letter case or leading zeros by their
// characters.
int NaturalCompare(const QString& a, const QString& b);
bool NaturalLess(const QString& a, const QString& b);

}  // namespace Kestrin
