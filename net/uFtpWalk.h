// The FTP folder walk: makes a folder path exist on the server, folder by folder.
#pragma once

#include <QString>

namespace Kestrin {

class TFtpClient;

// Makes sure that path exists on the server and leaves ftp inside it. The path is split at "/"
// only, so blanks belong to the names; elements that are empty or only blanks are skipped. A
// path without a leading "/" starts at the client's current folder (PWD). The whole path is
// entered with one CWD when it exists; otherwise the deepest folder on the way that can be
// entered, and each missing folder below it is made (MKD) and entered (CWD); a folder that
// another client made meanwhile is simply entered. No folder is listed. Afterwards the server's
// current folder (PWD) must be the path, or the walk stops with an error. Errors of the server (a
// file of an element's name, a refused MKD) reach the caller; folders made before them stay.
void ForceFtpDir(TFtpClient& ftp, const QString& path);

}  // namespace Kestrin
