// How long the window's event loop stands still while the network works. A QTimer at 5 ms
// notes the longest gap between two of its turns (max_gap_ms) and how many gaps were longer
// than 50 ms (gaps_over_50ms):
// - during a whole order through the real upload dialog over a slow FTP link: the test FTP
//   server reading the data at 200 KB/s behind bench/ftp_delay_proxy.py (50 ms each way);
// - during a login through the real login dialog against a web server that answers one byte
//   per second (bench/slow_http_server.py), which ends after the overall limit of web requests
//   (KESTRIN_NET_TOTAL_TIMEOUT, set to 8 s here) with the time-out message.
// total_s is the time the dialog was open.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchMain.h"
#include "gfx/GR32.h"
#include "order/LoginFrm.h"
#include "order/uUploadForm.h"
#include "ui/uMessages.h"

using namespace Kestrin;

namespace {

QTemporaryDir& Temp() {
  static QTemporaryDir dir;
  return dir;
}

QString SourceFile(const QString& relative) {
  return QStringLiteral(KESTRIN_SOURCE_DIR "/") + relative;
}

// A helper server started with /usr/bin/python3; the port it announces ("PORT <n>"), or 0.
struct THelper {
  QProcess Process;
  quint16 Port = 0;
  THelper(const QString& script, const QStringList& args) {
    Process.setProgram(QStringLiteral("/usr/bin/python3"));
    Process.setArguments(QStringList{SourceFile(script)} + args);
    Process.setStandardErrorFile(QProcess::nullDevice());
    Process.start();
    Process.waitForStarted();
    for (int i = 0; i < 100 && Port == 0; ++i) {
      Process.waitForReadyRead(200);
      const QByteArray line = Process.readLine().trimmed();
      if (line.startsWith("PORT ")) Port = static_cast<quint16>(line.mid(5).toUInt());
    }
  }
  ~THelper() {
    Process.terminate();
    Process.waitForFinished(3000);
  }
};

// Notes the gaps between the turns of a 5 ms timer.
class TGapMeter {
 public:
  TGapMeter() {
    FTimer.setInterval(5);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Turn(); });
  }
  void Start() {
    FClock.start();
    FLast = 0;
    FMaxGap = 0;
    FOver50 = 0;
    FTimer.start();
  }
  void Stop() {
    Turn();
    FTimer.stop();
  }
  qint64 MaxGap() const { return FMaxGap; }
  int Over50() const { return FOver50; }
  double Seconds() const { return FLast / 1000.0; }

 private:
  void Turn() {
    const qint64 now = FClock.elapsed();
    const qint64 gap = now - FLast;
    FMaxGap = std::max(FMaxGap, gap);
    if (gap > 50) ++FOver50;
    FLast = now;
  }
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = 0, FMaxGap = 0;
  int FOver50 = 0;
};

// A sheet with a photo's entropy, so that its JPEG has a real order's size (about 1.5 MB).
TBitmap32 MakeSheet() {
  TBitmap32 b(1500, 2100);
  b.Clear(clWhite32);
  quint32 noise = 12345;
  for (int y = 60; y < 2040; ++y)
    for (int x = 60; x < 1440; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>((noise >> 24) & 15) - 8;
      const int r = std::clamp(200 - y / 12 + n, 0, 255);
      const int g = std::clamp(150 + x / 10 - y / 20 + n, 0, 255);
      const int bl = std::clamp(120 + (x + y) / 30 + n, 0, 255);
      b.SetPixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | bl);
    }
  return b;
}

void Report(benchmark::State& state, const TGapMeter& meter, const QStringList& boxes) {
  state.counters["max_gap_ms"] = static_cast<double>(meter.MaxGap());
  state.counters["gaps_over_50ms"] = meter.Over50();
  state.counters["total_s"] = meter.Seconds();
  for (const QString& text : boxes) fprintf(stderr, "  message: %s\n", qPrintable(text));
}

void BM_EventLoopDuringOrderOverSlowLink(benchmark::State& state) {
  const QString root = Temp().filePath(QStringLiteral("ftp-root"));
  THelper ftp(QStringLiteral("tests/support/ftp_test_server.py"),
              {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--root"), root,
               QStringLiteral("--throttle"), QString::number(200 * 1024)});
  THelper proxy(QStringLiteral("bench/ftp_delay_proxy.py"),
                {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(ftp.Port),
                 QStringLiteral("--delay-ms"), QStringLiteral("50")});
  THelper web(QStringLiteral("tests/support/stamp_server.py"),
              {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--advance-every"),
               QStringLiteral("1")});
  if (ftp.Port == 0 || proxy.Port == 0 || web.Port == 0) {
    state.SkipWithError("a helper server did not start");
    return;
  }
  qputenv("KESTRIN_FTP_SERVER", QStringLiteral("127.0.0.2:%1").arg(proxy.Port).toUtf8());
  qputenv("KESTRIN_WEB_SERVER", QStringLiteral("127.0.0.1:%1").arg(web.Port).toUtf8());
  qputenv("KESTRIN_BROWSER", "/bin/true");
  const TBitmap32 sheet = MakeSheet();
  QStringList boxes;
  SetMessageHook([&](const TMessageBoxRequest& r) {
    boxes << r.Text;
    return QMessageBox::Ok;
  });
  TGapMeter meter;
  int result = 0;
  for (auto _ : state) {
    TUploadForm form;
    form.FUserID = QStringLiteral("guest");
    form.FSheet = &sheet;
    form.FCartFormat = QStringLiteral("7");
    form.FItemName = QStringLiteral("Index");
    form.FHttpApp = QStringLiteral("3");
    QTimer::singleShot(0, &form, [&] {
      form.txtQty->SetText(QStringLiteral("1"));
      meter.Start();
      form.btnStart->click();
    });
    result = form.exec();
    meter.Stop();
  }
  SetMessageHook(nullptr);
  if (result != 1) state.SkipWithError("the order was not sent");
  Report(state, meter, boxes);
}
BENCHMARK(BM_EventLoopDuringOrderOverSlowLink)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EventLoopDuringLoginAgainstOneBytePerSecond(benchmark::State& state) {
  THelper web(QStringLiteral("bench/slow_http_server.py"),
              {QStringLiteral("--port"), QStringLiteral("0")});
  if (web.Port == 0) {
    state.SkipWithError("the slow web server did not start");
    return;
  }
  qputenv("KESTRIN_NET_TOTAL_TIMEOUT", "8");
  QStringList boxes;
  TGapMeter meter;
  for (auto _ : state) {
    TfrmLogin dlg(nullptr);
    dlg.httpLogin.SetServer(QStringLiteral("127.0.0.1:%1").arg(web.Port));
    dlg.FCfgFile = Temp().filePath(QStringLiteral("Kestrin.cfg"));
    // The error box ends the run: the dialog is closed once the box has been answered.
    SetMessageHook([&](const TMessageBoxRequest& r) {
      boxes << r.Text;
      meter.Stop();
      QTimer::singleShot(0, &dlg, [&dlg] { dlg.reject(); });
      return QMessageBox::Ok;
    });
    QTimer::singleShot(0, &dlg, [&] {
      dlg.edtID->setText(QStringLiteral("abc"));
      dlg.edtPW->setText(QStringLiteral("secret"));
      meter.Start();
      dlg.btnLogin->click();
    });
    dlg.exec();
  }
  SetMessageHook(nullptr);
  qunsetenv("KESTRIN_NET_TOTAL_TIMEOUT");
  Report(state, meter, boxes);
}
BENCHMARK(BM_EventLoopDuringLoginAgainstOneBytePerSecond)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return KestrinBench::RunWidgetBenchmarks(argc, argv);
}
