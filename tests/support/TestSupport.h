// Helpers shared by the tests: real servers in child processes, test photos, temp folders.
#pragma once

#include <sys/resource.h>

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace KestrinTest {

// Debian's Python, which sees Debian's python3-pyftpdlib.
QString SystemPython();

// A server script run by SystemPython(). The script must print its listening port as the
// first line on stdout ("PORT <n>"); Start() waits for that line (up to 20 s) and fails the
// test otherwise. The process is killed when the object goes.
class TServerProcess {
 public:
  TServerProcess() = default;
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Returns false (and records a test failure) when the server did not come up.
  bool Start(const QString& script, const QStringList& args = {});
  void Stop();
  quint16 Port() const { return FPort; }
  QString HostPort() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
  // Everything the server wrote to stderr so far (its log).
  QString Log();

 private:
  std::unique_ptr<QProcess> FProcess;
  quint16 FPort = 0;
  QString FLog;
};

// Where readers that stand for a file or folder that does not answer (a network share gone
// away) wait: Hold counts its caller in, waits until Open and counts it out. The wait is
// bounded, so that a program that waits for such a reader fails its test rather than hangs it.
class TStuckGate {
 public:
  void Hold(std::chrono::seconds limit = std::chrono::seconds(90));
  void Open();
  int Entered() const;
  int Ended() const;
  // Until count callers have come in (gone out); false after limit.
  bool WaitEntered(int count, std::chrono::seconds limit = std::chrono::seconds(20));
  bool WaitEnded(int count, std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FOpen = false;
  int FEntered = 0, FEnded = 0;
};

// Runs fn in a child process whose files cannot grow past limit bytes, as on a full disk or
// under a quota (root included); returns fn's result, or -1 when the child did not end by
// itself.
int RunWithFileSizeLimit(long limit, const std::function<int()>& fn);

// Limits this process's address space to what it has mapped now and extra bytes more (for a
// child process that is to run out of memory); returns the limit before, to set back.
rlimit LimitAddressSpace(long long extra);

// Path of a file in tests/support.
QString SupportFile(const QString& name);

// A photo with a recognisable pattern (gradients and a few solid blocks), opaque.
QImage MakePatternImage(int width, int height, unsigned seed = 1);
// Writes image as a JPEG (quality 90) to path; fails the test on error.
void WriteJpeg(const QImage& image, const QString& path, int quality = 90);

// The text a tooltip shows: tip as it is, or its text where Qt takes it for rich text.
QString ShownToolTip(const QString& tip);

}  // namespace KestrinTest
