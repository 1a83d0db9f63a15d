#include "common/uSettings.h"

#include <pwd.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "common/uErrors.h"

namespace Kestrin {

QString ErrorText(const std::exception& e) {
  if (auto* k = dynamic_cast<const EKestrinError*>(&e)) return k->Text();
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return QStringLiteral("메모리가 부족하여 작업을 완료할 수 없습니다");
  return QString::fromUtf8(e.what());
}

namespace {
QString EnvOr(const char* name, const QString& fallback) {
  const QString v = qEnvironmentVariable(name);
  return v.isEmpty() ? fallback : v;
}
}  // namespace

THostPort ParseHostPort(const QString& text, quint16 defaultPort) {
  THostPort r{text.trimmed(), defaultPort};
  int colon = -1;
  if (r.Host.startsWith('[')) {
    const int close = r.Host.indexOf(']');
    if (close > 0 && close + 1 < r.Host.size() && r.Host[close + 1] == ':') colon = close + 1;
  } else if (r.Host.count(':') == 1) {
    colon = r.Host.indexOf(':');
  }
  if (colon >= 0) {
    bool ok = false;
    const uint port = r.Host.mid(colon + 1).toUInt(&ok);
    if (ok && port > 0 && port < 65536) r.Port = static_cast<quint16>(port);
    r.Host.truncate(colon);
  }
  if (r.Host.startsWith('[') && r.Host.endsWith(']')) r.Host = r.Host.mid(1, r.Host.size() - 2);
  return r;
}

QString WebServer() {
  return EnvOr("KESTRIN_WEB_SERVER", QStringLiteral(KESTRIN_DEFAULT_WEB_SERVER));
}

THostPort FtpServer() {
  return ParseHostPort(EnvOr("KESTRIN_FTP_SERVER", QStringLiteral(KESTRIN_DEFAULT_FTP_SERVER)), 21);
}

QString FtpUser() {
  return QStringLiteral("kestrin_ftp");
}

QString FtpPassword() {
  return EnvOr("KESTRIN_FTP_PASSWORD", QStringLiteral(KESTRIN_DEFAULT_FTP_PASSWORD));
}

QString BrowserProgram() {
  return qEnvironmentVariable("KESTRIN_BROWSER");
}

int NetworkTimeoutSeconds() {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue("KESTRIN_NET_TIMEOUT", &ok);
  return ok && v > 0 ? v : 30;
}

int NetworkTotalTimeoutSeconds() {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue("KESTRIN_NET_TOTAL_TIMEOUT", &ok);
  if (ok && v > 0) return v;
  return std::max(30, NetworkTimeoutSeconds());
}

QString AppDir() {
  QString dir = QCoreApplication::applicationDirPath();
  if (dir.isEmpty()) dir = QDir::currentPath();
  return dir.endsWith('/') ? dir : dir + '/';
}

bool FolderIsWritable(const QString& dir) {
  if (!QFileInfo(dir).isDir()) return false;
  QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".kestrin-write-test-XXXXXX")));
  return probe.open();  // removed again when probe goes
}

bool IsInstalledProgramDir(const QString& appDir) {
  // Through symbolic links (/bin is one to /usr/bin on Debian), as the folder really is.
  QString dir = QFileInfo(appDir).canonicalFilePath();
  if (dir.isEmpty()) dir = QDir::cleanPath(QDir(appDir).absolutePath());
  return dir == QLatin1String("/usr") || dir.startsWith(QLatin1String("/usr/"));
}

namespace {

// The user's home folder: HOME, or where the system's user database puts it when HOME is
// unset or not a full path (a service, "env -i"), rather than "/", the root of the system.
QString HomeFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty() && QDir::isAbsolutePath(home)) return home;
  if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir && *user->pw_dir)
    return QString::fromLocal8Bit(user->pw_dir);
  return QDir::homePath();
}

}  // namespace

QString SettingsFilePath(const QString& fileName, const QString& appDir) {
  // An installed program never writes beside itself, not even run as root, who may: the
  // file would outlive the package. It is not even probed there.
  if (!IsInstalledProgramDir(appDir) && FolderIsWritable(appDir))
    return QDir(appDir).filePath(fileName);
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // XDG's base-directory rules say a relative XDG_CONFIG_HOME is to be ignored.
  if (config.isEmpty() || QDir::isRelativePath(config))
    config = HomeFolder() + QStringLiteral("/.config");
  return QDir(config).filePath(QStringLiteral("kestrin/") + fileName);
}

}  // namespace Kestrin
