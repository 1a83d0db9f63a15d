// Order upload speed: encoding the 1500 x 2100 sheet as the order JPEG beside cjpeg on the same
// pixels, and one whole order (sheet JPEG, thumbnail, both folder walks, three stores under
// temporary names, the free-name checks and the renames) against the demo FTP server on loopback
// beside curl uploading the same three files in active mode; the same order through a link with
// 50 ms of delay each way beside curl.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "common/uErrors.h"
#include "export/uJpegEncoder.h"
#include "gfx/GR32.h"
#include "net/uFtpClient.h"
#include "order/uUtils.h"
#include "sheet/uUtils.h"

using namespace Kestrin;

namespace {

constexpr int kSheetWidth = 1500;
constexpr int kSheetHeight = 2100;

// A sheet like the ones ordered: white paper with a grid of photo tiles (gradients and some
// noise, so that the file has a photo's entropy).
const TBitmap32& Sheet() {
  static TBitmap32 sheet = [] {
    TBitmap32 b(kSheetWidth, kSheetHeight);
    b.Clear(clWhite32);
    quint32 noise = 12345;
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 3; ++col) {
        const int left = 60 + col * 470, top = 60 + row * 500;
        for (int y = 0; y < 450; ++y)
          for (int x = 0; x < 420; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = static_cast<int>((noise >> 24) & 15) - 8;
            const int r = std::clamp(200 - y / 3 + n, 0, 255);
            const int g = std::clamp(150 + x / 5 - y / 6 + n, 0, 255);
            const int bl = std::clamp(120 + (x + y) / 8 + n, 0, 255);
            b.SetPixel(left + x, top + y, 0xFF000000u | (r << 16) | (g << 8) | bl);
          }
      }
    return b;
  }();
  return sheet;
}

QTemporaryDir& Temp() {
  static QTemporaryDir dir;
  return dir;
}

QString SheetPpm() {
  const QString path = Temp().filePath("sheet.ppm");
  if (!QFile::exists(path)) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("P6\n%1 %2\n255\n").arg(kSheetWidth).arg(kSheetHeight).toLatin1());
    QByteArray row(kSheetWidth * 3, 0);
    for (int y = 0; y < kSheetHeight; ++y) {
      const TColor32* s = Sheet().ScanLine(y);
      for (int x = 0; x < kSheetWidth; ++x) {
        row[3 * x] = static_cast<char>((s[x] >> 16) & 0xFF);
        row[3 * x + 1] = static_cast<char>((s[x] >> 8) & 0xFF);
        row[3 * x + 2] = static_cast<char>(s[x] & 0xFF);
      }
      f.write(row);
    }
  }
  return path;
}

void BM_BitmapToJpegStream(benchmark::State& state) {
  qint64 size = 0;
  for (auto _ : state) {
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    BitmapToJpegStream(Sheet(), stream);
    size = stream.size();
  }
  state.counters["jpeg_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BitmapToJpegStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CjpegProcess(benchmark::State& state) {
  const QString ppm = SheetPpm();
  qint64 size = 0;
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("100"), ppm});
    p.waitForFinished(60000);
    size = p.readAllStandardOutput().size();
  }
  state.counters["jpeg_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CjpegProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The demo FTP server, started once on a free loopback port (or the test server with extra
// options, such as a throttled link).
// Starts a helper server and returns the port it announces on its first line ("PORT <n>"),
// or 0 when none comes within 20 s.
quint16 StartAndReadPort(QProcess& process) {
  process.start();
  process.waitForStarted();
  for (int i = 0; i < 100; ++i) {
    process.waitForReadyRead(200);
    const QByteArray line = process.readLine().trimmed();
    if (line.startsWith("PORT ")) return static_cast<quint16>(line.mid(5).toUInt());
  }
  return 0;
}

struct TDemoFtp {
  QProcess Process;
  quint16 Port = 0;
  QString Root;
  explicit TDemoFtp(const QString& script = QStringLiteral("tools/demo-shop/ftp_server.py"),
                    const QStringList& extra = {},
                    const QString& root = QStringLiteral("ftp-root")) {
    Root = Temp().filePath(root);
    Process.setProgram(QStringLiteral("/usr/bin/python3"));
    Process.setArguments(QStringList{QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
                                         QStringLiteral("/../") + script,
                                     QStringLiteral("--port"), QStringLiteral("0"),
                                     QStringLiteral("--root"), Root} +
                         extra);
    Process.setProcessChannelMode(QProcess::SeparateChannels);
    Process.setStandardErrorFile(QProcess::nullDevice());
    Port = StartAndReadPort(Process);
  }
  ~TDemoFtp() {
    Process.terminate();
    Process.waitForFinished(3000);
  }
};

TDemoFtp& DemoFtp() {
  static TDemoFtp server;
  return server;
}

TBitmap32 MakeThumbnail(const TBitmap32& sheet) {
  TBitmap32 thumb(96, 96);
  thumb.Clear(clWhite32);
  TRect fit;
  FitRect(sheet.BoundsRect(), thumb.BoundsRect(), fit);
  BlitImage(thumb.Image(), fit.Left, fit.Top,
            ScaleImagePart(sheet.Image(), sheet.BoundsRect(), fit.Width(), fit.Height(),
                           TResamplerKind::Nearest),
            thumb.BoundsRect());
  return thumb;
}

const QString kSheetName = QStringLiteral("20261211153000_guest_Index.jpg");
const QString kCartName = QStringLiteral("guest[20261211153000]_CartInfo.txt");
const QByteArray kCart = "20261211153000_guest_Index.jpg:0:0:0:0:0:0:1:0:0:0:Y:N:N:Y:N:N:N";

void SendOneOrder(const QString& host, quint16 port, const QString& user);

void BM_WholeOrderOverFtp(benchmark::State& state) {
  TDemoFtp& server = DemoFtp();
  if (server.Port == 0) {
    state.SkipWithError("demo FTP server did not start");
    return;
  }
  for (auto _ : state) {
    // The order's JPEGs are made here, as the dialog makes them for every order.
    QBuffer sheet;
    BitmapToJpegStream(Sheet(), sheet);
    QBuffer thumb;
    BitmapToJpegStream(MakeThumbnail(Sheet()), thumb);
    benchmark::DoNotOptimize(sheet.size() + thumb.size());
    SendOneOrder(QStringLiteral("127.0.0.1"), server.Port, QStringLiteral("guest"));
  }
}
BENCHMARK(BM_WholeOrderOverFtp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sheet over a slow link (the test server reads 100 KB per second through a small
// receive buffer): how far the progress the dialog shows runs ahead of the bytes the server
// has really received. lead_max_kb is the largest difference seen at a work event;
// gauge_100_s the time at which the gauge first showed 100 %, done_s the end of the store.
void BM_SheetOverSlowLink(benchmark::State& state) {
  static TDemoFtp server(QStringLiteral("tests/support/ftp_test_server.py"),
                         {QStringLiteral("--throttle"), QString::number(state.range(0))},
                         QStringLiteral("slow-root"));
  if (server.Port == 0) {
    state.SkipWithError("test FTP server did not start");
    return;
  }
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  BitmapToJpegStream(Sheet(), stream);
  const qint64 size = stream.size();
  const QString stored = server.Root + QStringLiteral("/slow.jpg");
  double leadMax = 0, gaugeFull = 0, done = 0, leadAtHalf = -1;
  for (auto _ : state) {
    QFile::remove(stored);
    TFtpClient ftp;
    ftp.Host = QStringLiteral("127.0.0.1");
    ftp.Port = server.Port;
    ftp.Connect();
    QElapsedTimer clock;
    clock.start();
    gaugeFull = 0;
    ftp.OnWork = [&](TWorkMode, qint64 count) {
      const qint64 onServer = QFileInfo(stored).size();
      leadMax = std::max(leadMax, static_cast<double>(count - onServer));
      if (leadAtHalf < 0 && count * 2 >= size) leadAtHalf = static_cast<double>(count - onServer);
      if (count >= size && gaugeFull == 0) gaugeFull = clock.elapsed() / 1000.0;
    };
    ftp.Put(stream, QStringLiteral("slow.jpg"));
    done = clock.elapsed() / 1000.0;
    ftp.Disconnect();
  }
  state.counters["sheet_kb"] = size / 1024.0;
  state.counters["lead_max_kb"] = leadMax / 1024.0;
  state.counters["lead_at_50pct_kb"] = leadAtHalf / 1024.0;
  state.counters["gauge_100_s"] = gaugeFull;
  state.counters["done_s"] = done;
}
BENCHMARK(BM_SheetOverSlowLink)
    ->Arg(100 * 1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct TOrderBytes {
  QByteArray Sheet, Thumb;
};

const TOrderBytes& OrderBytes() {
  static const TOrderBytes bytes = [] {
    TOrderBytes b;
    QBuffer sheet;
    BitmapToJpegStream(Sheet(), sheet);
    b.Sheet = sheet.data();
    QBuffer thumb;
    BitmapToJpegStream(MakeThumbnail(Sheet()), thumb);
    b.Thumb = thumb.data();
    return b;
  }();
  return bytes;
}

// The order's three files written once into dir, for curl to send.
struct TCurlFiles {
  QString Sheet, Thumb, Cart;
};

TCurlFiles WriteCurlFiles(const QString& dir) {
  QDir().mkpath(dir);
  const auto save = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir + '/' + name);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
  };
  return {save(QStringLiteral("sheet.jpg"), OrderBytes().Sheet),
          save(QStringLiteral("thumb.jpg"), OrderBytes().Thumb),
          save(QStringLiteral("cart.txt"), kCart)};
}

// curl's arguments for one order of user with stamp to the server at base ("ftp://…"),
// creating the folders as needed; active: the server connects back (--ftp-port -).
QStringList CurlOrderArgs(const TCurlFiles& files, const QString& base, const QString& user,
                          const QString& stamp, bool active) {
  QStringList args{QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--ftp-create-dirs")};
  if (active) args << QStringLiteral("--ftp-port") << QStringLiteral("-");
  const QString sheet = stamp + '_' + user + QStringLiteral("_Index.jpg");
  args << QStringLiteral("-T") << files.Sheet
       << base + QStringLiteral("/test_images/20261211/") + user + '/' + sheet
       << QStringLiteral("-T") << files.Thumb
       << base + QStringLiteral("/images/thumbs/20261211/") + user + '/' + sheet
       << QStringLiteral("-T") << files.Cart
       << base + QStringLiteral("/test_images/20261211/") + user + '/' + user +
              QStringLiteral("%5B") + stamp + QStringLiteral("%5D_CartInfo.txt");
  return args;
}

// The same three files (made once) with curl in active mode, creating the folders as needed.
void BM_CurlActiveUpload(benchmark::State& state) {
  TDemoFtp& server = DemoFtp();
  if (server.Port == 0) {
    state.SkipWithError("demo FTP server did not start");
    return;
  }
  const TCurlFiles files = WriteCurlFiles(Temp().filePath("curl-files"));
  const QString base = QStringLiteral("ftp://kestrin_ftp:Kq7demo@127.0.0.1:%1").arg(server.Port);
  const QStringList args =
      CurlOrderArgs(files, base, QStringLiteral("guest"), QStringLiteral("20261211153000"), true);
  for (auto _ : state) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    curl.waitForFinished(60000);
    if (curl.exitCode() != 0) {
      state.SkipWithError(curl.readAllStandardError().constData());
      return;
    }
  }
}
BENCHMARK(BM_CurlActiveUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- One order over a link with 50 ms of delay each way ---------------------------------------
//
// The test FTP server (with its record of commands) behind bench/ftp_delay_proxy.py, which
// delays every byte of the control and the data connections by 50 ms in each direction. Our
// order (both folder walks, three stores under temporary names, the free-name checks and the
// renames) beside curl storing the same three files with --ftp-create-dirs. The JPEGs are
// made beforehand for both; the stamp request to the web server is left out. Argument 0: the
// folders exist (every order of a day but the first); 1: the user's folders are new.
// commands = FTP commands per order as the server received them.

constexpr int kDelayMs = 50;

struct TDelayedFtp {
  TDemoFtp Server{QStringLiteral("tests/support/ftp_test_server.py"),
                  {QStringLiteral("--log-commands"), Temp().filePath("delay-commands.log")},
                  QStringLiteral("delay-root")};
  QProcess Proxy;
  quint16 Port = 0;
  TDelayedFtp() {
    if (Server.Port == 0) return;
    Proxy.setProgram(QStringLiteral("/usr/bin/python3"));
    Proxy.setArguments(
        {QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/ftp_delay_proxy.py"),
         QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(Server.Port),
         QStringLiteral("--delay-ms"), QString::number(kDelayMs)});
    Proxy.setStandardErrorFile(QProcess::nullDevice());
    Port = StartAndReadPort(Proxy);
  }
  ~TDelayedFtp() {
    Proxy.terminate();
    Proxy.waitForFinished(3000);
  }
  qint64 Commands() const {
    QFile log(Temp().filePath("delay-commands.log"));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    return log.readAll().count('\n');
  }
};

TDelayedFtp& DelayedFtp() {
  static TDelayedFtp link;
  return link;
}

int gOrderNumber = 0;

void SendOneOrder(const QString& host, quint16 port, const QString& user) {
  TFtpClient ftp;
  ftp.Host = host;
  ftp.Port = port;
  ftp.Connect();
  TOrderStoreHooks hooks;
  // A new second for every order, so that no order finds its names taken.
  hooks.FetchStamp = [] {
    return QStringLiteral("20261211%1").arg(++gOrderNumber, 6, 10, QLatin1Char('0'));
  };
  hooks.Layout = [&](const QString& stamp) {
    const QString day = stamp.left(8);
    const QString thumbs = QStringLiteral("/images/thumbs/") + day + '/' + user;
    const QString folder = QStringLiteral("/test_images/") + day + '/' + user;
    const QString sheet = stamp + '_' + user + QStringLiteral("_Index.jpg");
    const QString cart = user + '[' + stamp + QStringLiteral("]_CartInfo.txt");
    TOrderLayout layout;
    layout.Stamp = stamp;
    layout.Folders = {thumbs, folder};
    layout.Files = {{folder + '/' + sheet, OrderBytes().Sheet, QStringLiteral("sheet")},
                    {thumbs + '/' + sheet, OrderBytes().Thumb, QStringLiteral("thumbnail")},
                    {folder + '/' + cart, sheet.toUtf8() + kCart.mid(30), QStringLiteral("cart")}};
    return layout;
  };
  StoreOrderFiles(ftp, hooks);
  ftp.Disconnect();
}

void BM_OrderAt50msDelay(benchmark::State& state) {
  TDelayedFtp& link = DelayedFtp();
  if (link.Port == 0) {
    state.SkipWithError("test FTP server or delay proxy did not start");
    return;
  }
  const bool newFolders = state.range(0) == 1;
  try {
    SendOneOrder(QStringLiteral("127.0.0.2"), link.Port,
                 QStringLiteral("guest"));  // the day's folders exist afterwards
  } catch (const EKestrinError& e) {
    QFile log(Temp().filePath("delay-commands.log"));
    log.open(QIODevice::ReadOnly);
    fprintf(stderr, "%s\n", log.readAll().right(600).constData());
    state.SkipWithError(e.Text().toStdString().c_str());
    return;
  }
  const qint64 before = link.Commands();
  int n = 0;
  for (auto _ : state) {
    try {
      SendOneOrder(QStringLiteral("127.0.0.2"), link.Port,
                   newFolders ? QStringLiteral("ours%1").arg(++n) : QStringLiteral("guest"));
    } catch (const EKestrinError& e) {
      QFile log(Temp().filePath("delay-commands.log"));
      log.open(QIODevice::ReadOnly);
      fprintf(stderr, "%s\n", log.readAll().right(600).constData());
      state.SkipWithError(e.Text().toStdString().c_str());
      return;
    }
  }
  state.counters["commands"] =
      static_cast<double>(link.Commands() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OrderAt50msDelay)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same order sent with the command sequence the upload used before: every folder level
// listed (LIST), entered (CWD) and checked (PWD) from the root, the three files stored straight
// under their final names. For the before/after comparison only.
void BM_ListingWalkOrderAt50msDelay(benchmark::State& state) {
  TDelayedFtp& link = DelayedFtp();
  if (link.Port == 0) {
    state.SkipWithError("test FTP server or delay proxy did not start");
    return;
  }
  const auto walk = [](TFtpClient& ftp, const QString& path) {
    ftp.ChangeDir(QStringLiteral("/"));
    ftp.CurrentDir();
    for (const QString& element : path.split('/', Qt::SkipEmptyParts)) {
      if (!ftp.List().contains(element)) ftp.MakeDir(element);
      ftp.ChangeDir(element);
      ftp.CurrentDir();
    }
  };
  const qint64 before = link.Commands();
  for (auto _ : state) {
    const QString stamp = QStringLiteral("20261211%1").arg(++gOrderNumber, 6, 10, QLatin1Char('0'));
    const QString sheet = stamp + QStringLiteral("_guest_Index.jpg");
    TFtpClient ftp;
    ftp.Host = QStringLiteral("127.0.0.2");
    ftp.Port = link.Port;
    ftp.Connect();
    walk(ftp, QStringLiteral("/images/thumbs/20261211/guest"));
    walk(ftp, QStringLiteral("/test_images/20261211/guest"));
    QBuffer stream;
    stream.setData(OrderBytes().Sheet);
    stream.open(QIODevice::ReadOnly);
    ftp.Put(stream, sheet);
    stream.close();
    stream.setData(OrderBytes().Thumb);
    stream.open(QIODevice::ReadOnly);
    ftp.Put(stream, QStringLiteral("/images/thumbs/20261211/guest/") + sheet);
    stream.close();
    stream.setData(sheet.toUtf8() + kCart.mid(30));
    stream.open(QIODevice::ReadOnly);
    ftp.Put(stream, QStringLiteral("guest[") + stamp + QStringLiteral("]_CartInfo.txt"));
    ftp.Disconnect();
  }
  state.counters["commands"] =
      static_cast<double>(link.Commands() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListingWalkOrderAt50msDelay)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// curl with the same three files: range(0) as above, range(1) 1 = active mode (--ftp-port -),
// 0 = passive (curl's default).
void BM_CurlAt50msDelay(benchmark::State& state) {
  TDelayedFtp& link = DelayedFtp();
  if (link.Port == 0) {
    state.SkipWithError("test FTP server or delay proxy did not start");
    return;
  }
  const TCurlFiles files = WriteCurlFiles(Temp().filePath("curl-delay"));
  const QString base = QStringLiteral("ftp://kestrin_ftp:Kq7demo@127.0.0.2:%1").arg(link.Port);
  const bool newFolders = state.range(0) == 1;
  const bool active = state.range(1) == 1;
  int n = 0;
  auto upload = [&](const QString& user, const QString& stamp) {
    const QStringList args = CurlOrderArgs(files, base, user, stamp, active);
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    curl.waitForFinished(120000);
    return curl.exitCode() == 0 ? QByteArray() : curl.readAllStandardError();
  };
  upload(QStringLiteral("guest"), QStringLiteral("20261211999999"));
  const qint64 before = link.Commands();
  for (auto _ : state) {
    ++n;
    const QString user =
        newFolders ? QStringLiteral("curl%1%2").arg(active).arg(n) : QStringLiteral("guest");
    const QByteArray error =
        upload(user, QStringLiteral("20261211%1").arg(900000 + 10 * n + active));
    if (!error.isEmpty()) {
      state.SkipWithError(error.constData());
      return;
    }
  }
  state.counters["commands"] =
      static_cast<double>(link.Commands() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CurlAt50msDelay)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
