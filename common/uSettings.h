// Fixed properties of the program: the shop's servers and the FTP account. Each has a
// compiled-in default (the local demo shop) that an environment variable overrides.
#pragma once

#include <QString>

namespace Kestrin {

struct THostPort {
  QString Host;
  quint16 Port = 0;
};

// Splits "host[:port]" (also "[v6addr]:port"); the default port applies without one.
THostPort ParseHostPort(const QString& text, quint16 defaultPort);

QString WebServer();          // KESTRIN_WEB_SERVER, host[:port], default port 80
THostPort FtpServer();        // KESTRIN_FTP_SERVER, host[:port], default port 21
QString FtpUser();            // "kestrin_ftp"
QString FtpPassword();        // KESTRIN_FTP_PASSWORD
QString BrowserProgram();     // KESTRIN_BROWSER, empty: find Chrome/Chromium, else default
int NetworkTimeoutSeconds();  // KESTRIN_NET_TIMEOUT (seconds without progress), default 30
// The longest a whole web request may take, however steadily its answer trickles in:
// KESTRIN_NET_TOTAL_TIMEOUT, default 30 (at least NetworkTimeoutSeconds()).
int NetworkTotalTimeoutSeconds();

// Folder of the running executable, ending in "/".
QString AppDir();

// True when a file can be created in dir (tried, not guessed from permission bits: a
// read-only mount or a system folder says no even where the bits would allow it).
bool FolderIsWritable(const QString& dir);

// True when appDir (symbolic links resolved) is /usr or a folder under it: the program is
// installed there (by a package or `make install`), not run from a build tree or a copy.
bool IsInstalledProgramDir(const QString& appDir);

// Where the settings file fileName lives: for an installed program (IsInstalledProgramDir)
// always in the user's configuration folder, $XDG_CONFIG_HOME/kestrin/ (by default
// ~/.config/kestrin/), whoever runs it; otherwise (a build tree, a portable copy) in appDir
// when files can be created there, else in that configuration folder as well. The folder is
// not created here.
QString SettingsFilePath(const QString& fileName, const QString& appDir);

}  // namespace Kestrin
