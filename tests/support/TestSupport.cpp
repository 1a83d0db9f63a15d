/*
 * Shared test helpers: a gate that holds reader threads until a test opens it, forked children run
 * under a file size limit, an address space cap, a Python server child whose port is read from its
 * first stdout line, and small image and tooltip helpers. TStuckGate keeps all its state under one
 * mutex and wakes every waiter on each change.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTextDocument>

namespace KestrinTest {

QString SystemPython() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

void TStuckGate::Hold(std::chrono::seconds limit) {
  std::unique_lock held(FLock);
  // The caller is counted in and waiters are woken before the wait, so WaitEntered sees the caller
  // as soon as it arrives.
  ++FEntered;
  FWake.notify_all();
  // The wait ends when Open is called or after limit, and the caller is counted out in both cases.
  FWake.wait_for(held, limit, [this] { return FOpen; });
  ++FEnded;
  FWake.notify_all();
}

void TStuckGate::Open() {
  {
    const std::lock_guard held(FLock);
    FOpen = true;
  }
  FWake.notify_all();
}

int TStuckGate::Entered() const {
  const std::lock_guard held(FLock);
  return FEntered;
}

int TStuckGate::Ended() const {
  const std::lock_guard held(FLock);
  return FEnded;
}

bool TStuckGate::WaitEntered(int count, std::chrono::seconds limit) {
  std::unique_lock held(FLock);
  return FWake.wait_for(held, limit, [&] { return FEntered >= count; });
}

bool TStuckGate::WaitEnded(int count, std::chrono::seconds limit) {
  std::unique_lock held(FLock);
  return FWake.wait_for(held, limit, [&] { return FEnded >= count; });
}

int RunWithFileSizeLimit(long limit, const std::function<int()>& fn) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  // The child sets the soft and hard limits to the same value. It leaves through _exit, so the
  // forked copy runs no exit handlers or static destructors. An exception from fn becomes 100.
  if (child == 0) {
    // A write past the limit then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ::setrlimit(RLIMIT_FSIZE, &size);
    int result = -1;
    try {
      result = fn();
    } catch (...) {
      result = 100;
    }
    ::_exit(result);
  }
  int status = 0;
  // A child ended by a signal gives -1. Otherwise only the low eight bits of fn's result come
  // back.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

rlimit LimitAddressSpace(long long extra) {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The first field of statm is the total size in pages. When it cannot be read, the limit is
    // extra alone. The hard limit is kept so the returned value can be set back.
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlimit was{};
  ::getrlimit(RLIMIT_AS, &was);
  const rlimit tight{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         static_cast<rlim_t>(extra),
                     was.rlim_max};
  ::setrlimit(RLIMIT_AS, &tight);
  return was;
}

QString SupportFile(const QString& name) {
  return QStringLiteral(KESTRIN_TEST_SUPPORT_DIR) + '/' + name;
}

TServerProcess::~TServerProcess() {
  Stop();
}

bool TServerProcess::Start(const QString& script, const QStringList& args) {
  Stop();
  FProcess = std::make_unique<QProcess>();
  FProcess->setProgram(SystemPython());
  // -u makes Python's output unbuffered, so the port line arrives without waiting for a flush.
  FProcess->setArguments(QStringList{QStringLiteral("-u"), script} + args);
  // A test process that dies (a sanitizer's abort, a crash) takes its servers along instead of
  // leaving them listening: the server is sent SIGTERM when the thread that started it ends
  // (the tests start their servers on the main thread). A parent gone already is checked too.
  const pid_t parent = ::getpid();
  FProcess->setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The modifier runs in the child before exec. If the parent died before prctl, no signal would
    // ever come, so the child exits.
    if (::getppid() != parent) ::_exit(1);
  });
  FProcess->start();
  if (!FProcess->waitForStarted(10000)) {
    ADD_FAILURE() << "server did not start: " << script.toStdString();
    return false;
  }
  QElapsedTimer timer;
  timer.start();
  QByteArray out;
  while (timer.elapsed() < 20000) {
    FProcess->waitForReadyRead(200);
    out += FProcess->readAllStandardOutput();
    // Only the first line is examined. A first line without PORT keeps the loop going until time
    // runs out or the server ends. A port that parses as 0 counts as failure.
    const int nl = out.indexOf('\n');
    if (nl >= 0) {
      const QByteArray line = out.left(nl).trimmed();
      if (line.startsWith("PORT ")) {
        FPort = static_cast<quint16>(line.mid(5).toUInt());
        return FPort != 0;
      }
    }
    if (FProcess->state() == QProcess::NotRunning) break;
  }
  ADD_FAILURE() << "server did not report its port: " << script.toStdString() << "\n"
                << FProcess->readAllStandardError().toStdString();
  return false;
}

void TServerProcess::Stop() {
  if (!FProcess) return;
  if (FProcess->state() != QProcess::NotRunning) {
    FProcess->terminate();
    // SIGTERM is sent first, then SIGKILL if the server has not ended after three seconds.
    if (!FProcess->waitForFinished(3000)) {
      FProcess->kill();
      FProcess->waitForFinished(3000);
    }
  }
  // stderr is saved before the process is dropped, so Log still returns it after Stop.
  FLog += QString::fromUtf8(FProcess->readAllStandardError());
  FProcess.reset();
}

QString TServerProcess::Log() {
  if (FProcess) FLog += QString::fromUtf8(FProcess->readAllStandardError());
  return FLog;
}

QImage MakePatternImage(int width, int height, unsigned seed) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // max(1, ...) avoids dividing by zero when the width or height is 1.
      const int r = (x * 255) / std::max(1, width - 1);
      const int g = (y * 255) / std::max(1, height - 1);
      // Blue alternates between 0 and 160 in 16-pixel blocks, plus a seed offset. Seed 1 gives an
      // offset of 37, so block (0, 0) gets 197.
      const int b = static_cast<int>(((x / 16 + y / 16 + seed) % 2) * 160 + seed * 37 % 90);
      line[x] = qRgb(r, g, b & 255);
    }
  }
  return image;
}

void WriteJpeg(const QImage& image, const QString& path, int quality) {
  QImageWriter writer(path, "jpeg");
  writer.setQuality(quality);
  ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
}

QString ShownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

}  // namespace KestrinTest
