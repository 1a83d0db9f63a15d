// Start-up: the time from the program's start to the main window's first paint, with a
// desktop folder that holds no photo and one that holds FILES photos (links to 24 MP camera
// photos made by bench_browser, or small ones made here when those are missing).
//
//   bench_startup [FILES]      (default 1000)
//
// Each measurement runs in a fresh process (this program started again with --child), so
// that the time includes the application's own start.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <cstdio>

#include "app/uLook.h"
#include "app/uMain.h"

using namespace Kestrin;

namespace {

// The first paint of the window ends the measurement and the process.
struct TFirstPaint : QObject {
  QElapsedTimer* Clock;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      std::printf("%.1f\n", Clock->nsecsElapsed() / 1e6);
      std::fflush(stdout);
      std::_Exit(0);
    }
    return false;
  }
};

int Child(int argc, char** argv, QElapsedTimer& clock) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrin 증명사진"));
  ApplyLook(app);
  TKestrin_Index window;
  window.FCommandLine = {QStringLiteral("KestrinIndex"), QStringLiteral("X")};
  TFirstPaint spy;
  spy.Clock = &clock;
  window.installEventFilter(&spy);
  window.show();
  return app.exec();
}

QString MakeHome(int files) {
  const QString home = QStringLiteral("/tmp/kestrin-bench-startup/home-%1").arg(files);
  const QString desktop = home + QStringLiteral("/Desktop");
  QDir().mkpath(desktop);
  const QString source = QStringLiteral("/tmp/kestrin-bench-browser/camera24mp-src/S00.jpg");
  QString target = source;
  if (!QFileInfo::exists(source)) {
    target = QStringLiteral("/tmp/kestrin-bench-startup/small.jpg");
    QImage img(1200, 900, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    img.save(target, "JPEG");
  }
  for (int i = 0; i < files; ++i) {
    const QString link = desktop + QStringLiteral("/IMG_%1.jpg").arg(i + 1, 4, 10, QChar('0'));
    if (!QFileInfo::exists(link)) QFile::link(target, link);
  }
  return home;
}

double Measure(const QString& self, const QString& home, bool banner) {
  QProcess proc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
  if (!banner) env.insert(QStringLiteral("KESTRIN_NO_BANNER"), QStringLiteral("1"));
  proc.setProcessEnvironment(env);
  proc.start(self, {QStringLiteral("--child")});
  proc.waitForFinished(60000);
  return proc.readAllStandardOutput().trimmed().toDouble();
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  if (argc > 1 && QByteArray(argv[1]) == "--child") return Child(argc, argv, clock);
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  QCoreApplication app(argc, argv);
  const QString self = QCoreApplication::applicationFilePath();
  for (const bool banner : {false, true})
    for (const int n : {0, files}) {
      const QString home = MakeHome(n);
      std::vector<double> t;
      for (int i = 0; i < 5; ++i) t.push_back(Measure(self, home, banner));
      std::sort(t.begin(), t.end());
      std::printf(
          "desktop with %4d photos, banner %-3s: window painted %.1f ms after start "
          "(median of 5)\n",
          n, banner ? "on" : "off", t[2]);
    }
  return 0;
}
