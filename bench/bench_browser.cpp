// Photo browser speed and memory, beside djpeg (1/8 DCT scaling) and vipsthumbnail on the
// same files in the same run:
//   - all thumbnails of a folder of phone-style 12 MP JPEGs that carry an EXIF thumbnail
//     (orientation 6, as phones store portraits), and of a folder of 24 MP camera JPEGs
//     without one, through the thumbnail list as the program fills it (worker threads);
//     djpeg runs two processes at a time on the two cores, vipsthumbnail one process for
//     all files;
//   - the time from selecting the folder to its entries and captions being painted;
//   - the longest gap of the event loop while the thumbnails arrive;
//   - the memory the finished thumbnails take, and the process's growth;
//   - the full-size load of one 24 MP camera photo and of one 12 MP phone photo stored turned,
//     beside djpeg's full decode, with the load's peak memory.
// Besides wall-clock times it reports CPU times (all threads, all processes of a tool),
// which other work on a shared machine does not stretch.
//
//   bench_browser [FILES]      (FILES per folder, default 1000)
//   bench_browser load         (the full-size loads only)
//
// The photos are made once into /tmp/kestrin-bench-browser (twenty distinct pictures per
// kind; the folders hold links to them under FILES names) and reused by later runs.
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

#include "BenchMain.h"
#include "app/uImageSelector.h"
#include "gfx/uPhotoLoader.h"
#include "tests/support/ExifBlock.h"

using namespace Kestrin;

namespace {

constexpr int kDistinct = 20;

QString BenchDir() {
  return QStringLiteral("/tmp/kestrin-bench-browser");
}

// A camera-like picture: smooth gradients, shapes and sensor-like noise, so that the file
// has the size and entropy of a real photo.
QImage MakeCameraPicture(int width, int height, int seed) {
  QImage img(width, height, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 90, 235));
  sky.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 160, 90));
  p.fillRect(img.rect(), sky);
  QRandomGenerator rng(seed);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 60; ++i) {
    p.setBrush(QColor::fromHsv(rng.bounded(360), 40 + rng.bounded(200), 40 + rng.bounded(200)));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(rng.bounded(width), rng.bounded(height)),
                  width / 60 + rng.bounded(width / 7), height / 40 + rng.bounded(height / 6));
  }
  p.end();
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int n = static_cast<int>(rng.bounded(25)) - 12;
      const QRgb c = line[x];
      line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                     std::clamp(qBlue(c) + n, 0, 255));
    }
  }
  return img;
}

QByteArray JpegBytes(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);  // baseline, 4:2:0: the JPEG writer's defaults
  if (!writer.write(image)) qFatal("cannot encode a bench photo");
  return bytes;
}

struct TKind {
  const char* Name;
  int Width, Height;
  bool PhoneExif;
};
const TKind kPhone{"phone12mp", 4032, 3024, true};
const TKind kCamera{"camera24mp", 6000, 4000, false};

QString SourcePath(const TKind& kind, int i) {
  return QStringLiteral("%1/%2-src/S%3.jpg").arg(BenchDir(), kind.Name).arg(i, 2, 10, QChar('0'));
}

// The folder of count names (IMG_0001.jpg ...), links to the twenty distinct files.
QString MakeFolderOnce(const TKind& kind, int count) {
  QDir().mkpath(BenchDir() + QStringLiteral("/%1-src").arg(kind.Name));
  for (int i = 0; i < kDistinct; ++i) {
    const QString path = SourcePath(kind, i);
    if (QFileInfo(path).size() > 0) continue;
    std::fprintf(stderr, "making %s\n", qPrintable(path));
    const QImage picture = MakeCameraPicture(kind.Width, kind.Height, i + 1);
    QByteArray bytes = JpegBytes(picture, 90);
    if (kind.PhoneExif)
      bytes = KestrinTest::InsertExifBlock(  // as a phone writes it: turned, orientation 6
          bytes, 6,
          JpegBytes(picture.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85));
    QFile f(path + QStringLiteral(".part"));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write");
    f.close();
    QFile::rename(path + QStringLiteral(".part"), path);
  }
  const QString folder = BenchDir() + QStringLiteral("/%1-%2").arg(kind.Name).arg(count);
  QDir().mkpath(folder);
  for (int i = 0; i < count; ++i) {
    const QString link = folder + QStringLiteral("/IMG_%1.jpg").arg(i + 1, 4, 10, QChar('0'));
    if (!QFileInfo::exists(link)) QFile::link(SourcePath(kind, i % kDistinct), link);
  }
  return folder;
}

// CPU time (user and system, all threads) of this process or of its finished children, in ms.
double CpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU time of the calling thread, in ms.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double ResidentMB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * 4096 / 1e6 : 0;
}

struct TRun {
  double WallMs = 0;
  double CpuMs = 0;
};

struct TListing {
  double ListedMs = 0;         // folder selected -> its entries in the list
  double FirstPaintMs = 0;     // folder selected -> entries and captions painted
  TRun All;                    // folder selected -> every thumbnail in the list
  double LongestGapMs = 0;     // longest time the event loop did not turn meanwhile
  double LongestGapCpuMs = 0;  // CPU time of the window's thread within that gap
  double ThumbsMB = 0;
  double RssGrowthMB = 0;
};

// A paint of the list's viewport after the listing counts as its first paint.
class TPaintSpy : public QObject {
 public:
  bool Painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) Painted = true;
    return false;
  }
};

TListing ListThroughTheProgram(const QString& folder, int count) {
  TImageSelector list;
  list.resize(170, 420);
  list.show();
  QCoreApplication::processEvents();
  const double rssBefore = ResidentMB();
  TListing r;
  TPaintSpy spy;
  list.viewport()->installEventFilter(&spy);
  const double cpuBefore = CpuMs(RUSAGE_SELF);
  QElapsedTimer clock;
  clock.start();
  list.ListFolder(folder);
  // Waiting runs the event loop as the program does: it sleeps until something happens.
  // (processEvents with a time limit would spin and take a core from the workers.)
  const auto runUntil = [](const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (done()) loop.quit();
    });
    check.start(1);
    if (!done()) loop.exec();
  };
  // The folder is read on a thread of its own.
  runUntil([&] { return !list.Listing(); });
  r.ListedMs = clock.nsecsElapsed() / 1e6;
  if (list.Model()->Count() != count) qFatal("wrong number of entries");
  spy.Painted = false;  // a paint while the folder was read showed no entries yet
  runUntil([&] { return spy.Painted; });
  r.FirstPaintMs = clock.nsecsElapsed() / 1e6;
  // The event loop's pulse: a 2 ms timer; a turn of the loop that comes late shows as a
  // longer interval.
  // Beside the gap, the CPU time this thread spent in it: near the gap, the window's own
  // work was the cause; near zero, the thread was waiting for a core.
  qint64 last = clock.nsecsElapsed();
  double lastCpu = ThreadCpuMs();
  QTimer pulse;
  pulse.setTimerType(Qt::PreciseTimer);
  pulse.setInterval(2);
  QObject::connect(&pulse, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double cpu = ThreadCpuMs();
    if ((now - last) / 1e6 > r.LongestGapMs) {
      r.LongestGapMs = (now - last) / 1e6;
      r.LongestGapCpuMs = cpu - lastCpu;
    }
    last = now;
    lastCpu = cpu;
  });
  pulse.start();
  runUntil([&] { return list.PendingThumbnails() == 0; });
  r.All = {clock.nsecsElapsed() / 1e6, CpuMs(RUSAGE_SELF) - cpuBefore};
  pulse.stop();
  qint64 bytes = 0;
  for (int i = 0; i < list.Model()->Count(); ++i)
    bytes += list.Model()->Entry(i).Thumb.sizeInBytes();
  r.ThumbsMB = static_cast<double>(bytes) / 1e6;
  r.RssGrowthMB = ResidentMB() - rssBefore;
  return r;
}

// The decoder alone on two threads, without the list.
TRun DecoderTwoThreads(const QStringList& files) {
  const double cpuBefore = CpuMs(RUSAGE_SELF);
  QElapsedTimer clock;
  clock.start();
  std::atomic<qsizetype> next{0};
  auto work = [&] {
    for (qsizetype i; (i = next++) < files.size();)
      DecodeThumbnail(files[i], kThumbWidth, kThumbHeight);
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  return {clock.nsecsElapsed() / 1e6, CpuMs(RUSAGE_SELF) - cpuBefore};
}

// djpeg -scale 1/8 on every file, two processes at a time.
TRun DjpegTwoAtATime(const QStringList& files) {
  const double cpuBefore = CpuMs(RUSAGE_CHILDREN);
  QElapsedTimer clock;
  clock.start();
  qsizetype next = 0;
  QProcess procs[2];
  bool busy[2] = {false, false};
  while (next < files.size() || busy[0] || busy[1]) {
    for (int k = 0; k < 2; ++k) {
      if (busy[k] && procs[k].waitForFinished(1)) busy[k] = false;
      if (!busy[k] && next < files.size()) {
        procs[k].start(QStringLiteral("djpeg"),
                       {QStringLiteral("-scale"), QStringLiteral("1/8"), QStringLiteral("-outfile"),
                        QStringLiteral("/dev/null"), files[next++]});
        busy[k] = procs[k].waitForStarted();
      }
    }
  }
  return {clock.nsecsElapsed() / 1e6, CpuMs(RUSAGE_CHILDREN) - cpuBefore};
}

// One vipsthumbnail process for all files.
TRun VipsthumbnailOneProcess(const QStringList& files) {
  const QString out = BenchDir() + QStringLiteral("/vips-out");
  QDir().mkpath(out);
  QStringList args = files;
  args << QStringLiteral("-s") << QStringLiteral("130") << QStringLiteral("-o")
       << out + QStringLiteral("/%s.jpg");
  const double cpuBefore = CpuMs(RUSAGE_CHILDREN);
  QElapsedTimer clock;
  clock.start();
  QProcess proc;
  proc.start(QStringLiteral("vipsthumbnail"), args);
  if (!proc.waitForStarted(5000)) return {-1, -1};
  proc.waitForFinished(-1);
  return {clock.nsecsElapsed() / 1e6, CpuMs(RUSAGE_CHILDREN) - cpuBefore};
}

void PrintRun(const char* what, const TRun& run, int count, const TRun* ours) {
  std::printf("  %-34s %8.0f ms %7.2f ms/file, CPU %7.2f ms/file", what, run.WallMs,
              run.WallMs / count, run.CpuMs / count);
  if (ours)
    std::printf("; the list is %.2fx as fast (CPU %.2fx)", run.WallMs / ours->WallMs,
                run.CpuMs / ours->CpuMs);
  std::printf("\n");
}

void Folder(const TKind& kind, int count) {
  const QString folder = MakeFolderOnce(kind, count);
  QStringList files;
  for (const TPhotoFile& file : PhotoFilesOf(folder)) files << file.Path;
  // Warm the page cache for everyone alike.
  for (int i = 0; i < kDistinct; ++i) {
    QFile f(SourcePath(kind, i));
    if (f.open(QIODevice::ReadOnly)) f.readAll();
  }
  const TListing ours = ListThroughTheProgram(folder, count);
  const TRun bare = DecoderTwoThreads(files);
  const TRun djpeg = DjpegTwoAtATime(files);
  const TRun vips = VipsthumbnailOneProcess(files);
  std::printf("\n%s, %d files (%s EXIF thumbnail)\n", kind.Name, count,
              kind.PhoneExif ? "with" : "without");
  std::printf(
      "  folder read in %.1f ms (on its own thread); entries and captions painted %.1f ms "
      "after selecting the folder\n",
      ours.ListedMs, ours.FirstPaintMs);
  PrintRun("all thumbnails, the list", ours.All, count, nullptr);
  PrintRun("the decoder alone, two threads", bare, count, &ours.All);
  PrintRun("djpeg -scale 1/8, two at a time", djpeg, count, &ours.All);
  if (vips.WallMs >= 0) PrintRun("vipsthumbnail, one process", vips, count, &ours.All);
  std::printf("  longest event-loop gap %.1f ms (the window's thread ran %.1f ms of it)\n",
              ours.LongestGapMs, ours.LongestGapCpuMs);
  std::printf("  thumbnails in memory %.1f MB (%.1f kB each); the process grew %.1f MB\n",
              ours.ThumbsMB, ours.ThumbsMB * 1000 / count, ours.RssGrowthMB);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The full-size load of one photo, beside djpeg decoding the same file, and the memory the
// process took at the load's peak (in photo-sized bitmaps): a 24 MP camera photo, and a 12 MP
// phone photo stored turned (EXIF orientation 6), which comes out upright.
void FullSizeLoad(const TKind& kind) {
  MakeFolderOnce(kind, 1);
  const QString photo = SourcePath(kind, 0);
  std::vector<double> ours, djpeg;
  double peak = 0;
  for (int i = 0; i < 7; ++i) {
    malloc_trim(0);
    const long base = KestrinBench::StatusKb("VmRSS:");
    const bool reset = KestrinBench::ResetPeakMemory();
    QElapsedTimer clock;
    clock.start();
    {
      TBitmap32 bitmap;
      LoadPhotoFromFile(bitmap, photo);
      ours.push_back(clock.nsecsElapsed() / 1e6);
      const double bitmapKb = static_cast<double>(bitmap.Width()) * bitmap.Height() * 4 / 1024;
      if (reset && base > 0)
        peak = std::max(peak, (KestrinBench::StatusKb("VmHWM:") - base) / bitmapKb);
    }
    clock.restart();
    QProcess proc;
    proc.start(QStringLiteral("djpeg"),
               {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), photo});
    proc.waitForFinished(-1);
    djpeg.push_back(clock.nsecsElapsed() / 1e6);
  }
  std::printf("\nfull-size load of one %d x %d photo%s (median of 7)\n", kind.Width, kind.Height,
              kind.PhoneExif ? " stored turned (orientation 6)" : "");
  std::printf(
      "  program %.1f ms, djpeg %.1f ms: %.2f x djpeg; peak memory %.2f photo-sized "
      "bitmaps (file bytes included)\n",
      Median(ours), Median(djpeg), Median(ours) / Median(djpeg), peak);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // "load" times the full-size loads only.
  const bool loadOnly = argc > 1 && std::strcmp(argv[1], "load") == 0;
  const int count = argc > 1 && !loadOnly ? std::max(1, std::atoi(argv[1])) : 1000;
  if (!loadOnly) {
    Folder(kPhone, count);
    Folder(kCamera, count);
  }
  FullSizeLoad(kCamera);
  FullSizeLoad(kPhone);
  return 0;
}
