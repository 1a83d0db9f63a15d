#include "cli/uSheetCmd.h"

#include <unistd.h>

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/uErrors.h"
#include "face/uFaceFinder.h"
#include "gfx/uPhotoLoader.h"
#include "sheet/uPhotoTypes.h"
#include "sheet/uSheetImage.h"

namespace Kestrin {

namespace {

void Print(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

QString Compact(QString text) {
  return text.remove(QLatin1Char(' '));
}

// "0".."6", or a type's button caption with or without its blanks ("반명함", "증 명").
std::optional<int> ParseType(const QString& text) {
  bool ok = false;
  const int n = text.toInt(&ok);
  if (ok) return n >= 0 && n < kPhotoTypeCount ? std::optional<int>(n) : std::nullopt;
  for (int i = 0; i < kPhotoTypeCount; ++i)
    if (Compact(PhotoTypeCaption(i)) == Compact(text)) return i;
  return std::nullopt;
}

std::optional<TRect> ParseCrop(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4) return std::nullopt;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
  }
  const TRect r{v[0], v[1], v[2], v[3]};
  if (r.IsEmpty() || r.Left < 0 || r.Top < 0) return std::nullopt;
  return r;
}

// Photos taken from a folder: the photo browser's kinds, and PNG files as well.
bool IsPhotoName(const QFileInfo& info) {
  return IsPhotoFileName(info.fileName()) ||
         info.suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0;
}

// A sheet made by an earlier run ("…-sheet.jpg") is not a photo to make a sheet of.
bool IsSheetName(const QFileInfo& info) {
  return info.completeBaseName().endsWith(QStringLiteral("-sheet"), Qt::CaseInsensitive);
}

struct TTask {
  QString Photo;    // empty: nothing to make, only Problem to report
  QString Sheet;    // the file to write
  QString Problem;  // set when the task failed
  QString Note;     // said on standard error although the sheet was made (face fit short)
};

// A terminal line that shows how far the run is: count, rate and time left.
class TProgress {
 public:
  explicit TProgress(int total) : FTotal(total), FShown(isatty(STDERR_FILENO) == 1) {
    FClock.start();
  }
  bool Shown() const { return FShown; }
  void Draw(int done) {
    if (!FShown) return;
    const double seconds = FClock.elapsed() / 1000.0;
    const double rate = seconds > 0 && done > 0 ? done / seconds : 0;
    QString left = QStringLiteral("--:--");
    if (rate > 0) {
      const int s = static_cast<int>((FTotal - done) / rate + 0.5);
      left = QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    Print(stderr, QStringLiteral("\r\033[K시트 %1/%2 · 초당 %3장 · 남은 시간 %4")
                      .arg(done)
                      .arg(FTotal)
                      .arg(rate, 0, 'f', 1)
                      .arg(left));
  }
  void Clear() {
    if (FShown) Print(stderr, QStringLiteral("\r\033[K"));
  }
  double Seconds() const { return FClock.elapsed() / 1000.0; }

 private:
  int FTotal;
  bool FShown;
  QElapsedTimer FClock;
};

void MakeOne(const TSheetJob& job, const PhotoType& type, TTask& task) {
  try {
    TBitmap32 photo;
    photo.SetResampler(TResamplerKind::Draft);  // as the window's photos
    LoadPhotoFromFile(photo, task.Photo);
    std::optional<TRect> crop = job.Crop;
    if (job.Face) {
      // The crop the window's "얼굴에 맞추기" gives: the size's standard around the face.
      const QSize tile = TileSizeOf(type);
      const TFaceFit fit = FitPhotoToFace(photo.Image(), job.Type, tile.width(), tile.height());
      if (!fit.Valid) {
        task.Problem =
            task.Photo + QStringLiteral(": ") +
            (fit.Message.isEmpty() ? QStringLiteral("얼굴에 맞춰 자를 수 없습니다") : fit.Message);
        return;
      }
      crop = fit.Crop;
      if (!fit.Message.isEmpty()) task.Note = task.Photo + QStringLiteral(": ") + fit.Message;
    }
    const TBitmap32 sheet = MakeOrderImage(type, photo, crop, task.Photo);
    photo.SetSize(0, 0);
    SaveSheetCopy(sheet, task.Sheet, job.Format);
  } catch (const std::exception& e) {
    // Every message names the photo, whatever part failed.
    const QString text = ErrorText(e);
    task.Problem = text.contains(task.Photo) ? text : task.Photo + QStringLiteral(": ") + text;
  }
}

}  // namespace

QString ParseSheetArguments(const QStringList& args, TSheetJob& job) {
  bool png = false, pdf = false, typeGiven = false;
  bool options = true;
  for (int i = 0; i < args.size(); ++i) {
    QString arg = args[i];
    QString value;
    bool hasValue = false;
    if (options && arg.startsWith(QStringLiteral("--")) && arg.contains(QLatin1Char('='))) {
      value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
      arg = arg.left(arg.indexOf(QLatin1Char('=')));
      hasValue = true;
    }
    const auto takeValue = [&](QString& out) -> bool {
      if (hasValue) {
        out = value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (!options || !arg.startsWith(QLatin1Char('-')) || arg == QStringLiteral("-")) {
      job.Inputs << args[i];
    } else if (arg == QStringLiteral("--")) {
      options = false;
    } else if (arg == QStringLiteral("-h") || arg == QStringLiteral("--help")) {
      job.Help = true;
    } else if (arg == QStringLiteral("--version")) {
      job.Version = true;
    } else if (arg == QStringLiteral("-t") || arg == QStringLiteral("--type")) {
      QString text;
      if (!takeValue(text)) return QStringLiteral("%1 뒤에 증명사진 종류가 없습니다").arg(arg);
      const std::optional<int> type = ParseType(text);
      if (!type)
        return QStringLiteral("알 수 없는 증명사진 종류입니다: %1 (0부터 6까지의 번호나 이름)")
            .arg(text);
      job.Type = *type;
      typeGiven = true;
    } else if (arg == QStringLiteral("-o") || arg == QStringLiteral("--output")) {
      if (!takeValue(job.Output) || job.Output.isEmpty())
        return QStringLiteral("%1 뒤에 저장할 파일이나 폴더가 없습니다").arg(arg);
    } else if (arg == QStringLiteral("--crop")) {
      QString text;
      if (!takeValue(text)) return QStringLiteral("--crop 뒤에 자르기 영역이 없습니다");
      job.Crop = ParseCrop(text);
      if (!job.Crop)
        return QStringLiteral(
                   "잘못된 자르기 영역입니다: %1 (왼쪽,위,오른쪽,아래 화소, 예: 100,50,700,770)")
            .arg(text);
    } else if (arg == QStringLiteral("--face") && !hasValue) {
      job.Face = true;
    } else if (arg == QStringLiteral("--png") && !hasValue) {
      png = true;
    } else if (arg == QStringLiteral("--pdf") && !hasValue) {
      pdf = true;
    } else {
      return QStringLiteral("알 수 없는 옵션입니다: %1").arg(args[i]);
    }
  }
  if (job.Help || job.Version) return {};
  if (png && pdf) return QStringLiteral("--png 와 --pdf 는 함께 쓸 수 없습니다");
  if (job.Face && job.Crop) return QStringLiteral("--face 와 --crop 은 함께 쓸 수 없습니다");
  if (!typeGiven) return QStringLiteral("증명사진 종류(--type)를 정해 주세요");
  if (job.Inputs.isEmpty()) return QStringLiteral("사진이나 폴더를 하나 이상 주세요");
  if (job.Output.isEmpty()) return QStringLiteral("저장할 곳(-o)을 정해 주세요");
  job.Format = png ? TSheetFormat::Png : pdf ? TSheetFormat::Pdf : TSheetFormat::Jpeg;
  if (!png && !pdf) {
    // A single sheet file may name its format by its suffix.
    if (const auto byName = SheetFormatOfFile(job.Output); byName && !QFileInfo(job.Output).isDir())
      job.Format = *byName;
  } else if (const auto byName = SheetFormatOfFile(job.Output);
             byName && *byName != job.Format && !QFileInfo(job.Output).isDir()) {
    return QStringLiteral("저장할 파일 이름 %1 이(가) %2 형식과 맞지 않습니다")
        .arg(job.Output, png ? QStringLiteral("PNG") : QStringLiteral("PDF"));
  }
  return {};
}

QString SheetHelpText() {
  TPhotoTypes types;
  InitPhotoTypes(types);
  QString typeLines;
  for (int i = 0; i < kPhotoTypeCount; ++i)
    typeLines += QStringLiteral("  %1  %2  %3장\n")
                     .arg(i)
                     .arg(types[i].Title)
                     .arg(types[i].Cols * types[i].Rows);
  return QStringLiteral(
             "사용법: kestrin-sheet --type 종류 [선택 사항] 사진 -o 시트.jpg\n"
             "        kestrin-sheet --type 종류 [선택 사항] 사진|폴더 ... -o 폴더\n"
             "\n"
             "사진으로 증명사진 인화 시트를 만듭니다: 1500 x 2100 화소, 300 ppi 에서 5 x 7 인치.\n"
             "창을 띄우지 않으므로 화면이 없어도 됩니다. 시트는 프로그램 창에서 주문할 때와 같은\n"
             "화소로 만들어집니다.\n"
             "\n"
             "선택 사항:\n"
             "  -t, --type 종류          증명사진 종류: 아래 표의 번호나 이름\n"
             "  -o, --output 경로        시트 파일, 또는 사진이 여럿이거나 폴더일 때 시트를 넣을\n"
             "                           폴더(없으면 만듭니다)\n"
             "      --crop 왼,위,오른,아래\n"
             "                           사진에서 쓸 영역(사진의 화소, 오른쪽과 아래는 포함하지\n"
             "                           않음). 없으면 칸 모양으로 가장 크게 가운데를 자릅니다\n"
             "      --face               얼굴을 찾아 종류의 규격(머리 크기, 정수리 위치)에 맞춰\n"
             "                           자릅니다. 얼굴이 없는 사진은 실패로 알립니다\n"
             "      --png                PNG 로 저장 (300 ppi, sRGB)\n"
             "      --pdf                PDF 로 저장 (5 x 7 인치 한 쪽, 집에서 인쇄용)\n"
             "  -h, --help               이 도움말\n"
             "      --version            버전\n"
             "\n"
             "기본 형식은 JPEG 입니다(품질 100, 300 ppi, sRGB 프로파일 포함). 파일 이름이\n"
             ".png 나 .pdf 로 끝나면 그 형식으로 저장합니다.\n"
             "폴더를 주면 그 안의 사진(.jpg .jpeg .png .heic .heif)을 모두 처리하되, 이름이\n"
             "\"-sheet\" 로 끝나는 파일(이미 만든 시트)은 건너뜁니다. 폴더에 저장하는 시트의\n"
             "이름은 \"사진이름-sheet.jpg\" 입니다. 여러 장은 모든 CPU 코어로 함께 만들고,\n"
             "터미널에서는 진행 상황(장 수, 속도, 남은 시간)을 보여 줍니다. 파일은 임시 파일에\n"
             "다 쓴 뒤 이름을 바꾸므로 반쯤 쓰인 시트가 남지 않습니다.\n"
             "\n"
             "증명사진 종류:\n") +
         typeLines +
         QStringLiteral(
             "\n"
             "종료 상태: 0 모두 만듦, 1 하나 이상 실패(실패한 파일은 표준 오류에 나오고 나머지는\n"
             "만들어짐), 2 잘못된 인수.\n"
             "\n"
             "예: kestrin-sheet --type 1 가족/민수.jpg -o 민수-반명함.jpg\n"
             "    kestrin-sheet -t 여권 --pdf 접수/ -o 인쇄/\n");
}

int RunSheetCommand(const QStringList& args) {
  TSheetJob job;
  const QString argError = ParseSheetArguments(args, job);
  if (!argError.isEmpty()) {
    Print(stderr,
          QStringLiteral("kestrin-sheet: %1\n사용법은 kestrin-sheet --help 로 볼 수 있습니다.\n")
              .arg(argError));
    return kExitBadArguments;
  }
  if (job.Help) {
    Print(stdout, SheetHelpText());
    return kExitOk;
  }
  if (job.Face && !job.Version) {
    // Without the cascade files no photo can be fitted: say so once, before any work.
    QString problem;
    if (!FaceFinderAvailable(&problem)) {
      Print(stderr, QStringLiteral("kestrin-sheet: --face: %1\n").arg(problem));
      return kExitFailed;
    }
  }
  if (job.Version) {
    Print(stdout, QStringLiteral("kestrin-sheet %1\n").arg(QStringLiteral(KESTRIN_VERSION)));
    return kExitOk;
  }

  // The photos: files as given, folders by their photo files in name order.
  std::vector<TTask> tasks;
  bool anyFolder = false;
  for (const QString& input : job.Inputs) {
    const QFileInfo info(input);
    if (info.isDir()) {
      anyFolder = true;
      QStringList names;
      for (const QFileInfo& entry :
           QDir(input).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort))
        if (entry.isFile() && IsPhotoName(entry) && !IsSheetName(entry)) names << entry.filePath();
      QCollator collator;
      collator.setNumericMode(true);
      std::sort(names.begin(), names.end(), collator);
      if (names.isEmpty())
        tasks.push_back({{}, {}, QStringLiteral("%1: 폴더에 사진이 없습니다").arg(input)});
      for (const QString& name : names) tasks.push_back({name, {}, {}});
    } else if (!info.exists()) {
      tasks.push_back({{}, {}, QStringLiteral("%1: 파일을 찾을 수 없습니다").arg(input)});
    } else {
      tasks.push_back({input, {}, {}});
    }
  }

  // Where the sheets go: one file, or a folder with one sheet per photo.
  const bool toFolder = anyFolder || job.Inputs.size() > 1 || QFileInfo(job.Output).isDir() ||
                        job.Output.endsWith(QLatin1Char('/'));
  if (toFolder) {
    if (!QFileInfo(job.Output).isDir() && !QDir().mkpath(job.Output)) {
      Print(stderr, QStringLiteral("kestrin-sheet: %1: 시트를 저장할 폴더를 만들 수 없습니다\n")
                        .arg(job.Output));
      return kExitFailed;
    }
    const QString suffix = SheetFormatSuffix(job.Format);
    QSet<QString> used;
    for (TTask& t : tasks) {
      if (t.Photo.isEmpty()) continue;
      // Two photos of the same name (a.jpg and a.heic, or from two folders) get two sheets.
      QString name = SheetFileName(t.Photo, suffix);
      for (int n = 2; used.contains(name); ++n)
        name = SheetFileName(t.Photo, QStringLiteral("-%1%2").arg(n).arg(suffix));
      used.insert(name);
      t.Sheet = QDir(job.Output).filePath(name);
    }
  } else {
    QString file = job.Output;
    if (!SheetFormatOfFile(file)) file += SheetFormatSuffix(job.Format);
    for (TTask& t : tasks) t.Sheet = file;
  }
  // Never replace a photo of this run with a sheet.
  for (TTask& t : tasks) {
    if (t.Photo.isEmpty() || !t.Problem.isEmpty()) continue;
    const QFileInfo photo(t.Photo), sheet(t.Sheet);
    if (sheet.exists() && photo.canonicalFilePath() == sheet.canonicalFilePath())
      t.Problem = QStringLiteral("%1: 시트를 사진 파일 위에 저장할 수 없습니다").arg(t.Photo);
  }

  TPhotoTypes types;
  InitPhotoTypes(types);
  const PhotoType& type = types[job.Type];
  const int total = static_cast<int>(tasks.size());
  TProgress progress(total);

  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> next{0};
  int done = 0;
  std::vector<int> finished;  // indexes of tasks done since the last report
  const auto worker = [&] {
    for (;;) {
      const int i = next.fetch_add(1);
      if (i >= total) return;
      TTask& t = tasks[static_cast<size_t>(i)];
      if (t.Problem.isEmpty()) MakeOne(job, type, t);
      std::lock_guard<std::mutex> guard(lock);
      ++done;
      finished.push_back(i);
      changed.notify_one();
    }
  };
  const int threads = std::max(1, std::min(QThread::idealThreadCount(), total));
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(worker);

  // This thread reports: each failure as it comes, and the progress line on a terminal.
  int failed = 0;
  {
    std::unique_lock<std::mutex> guard(lock);
    int reported = 0;
    progress.Draw(0);
    while (reported < total) {
      changed.wait_for(guard, std::chrono::milliseconds(250));
      for (int i : finished) {
        const TTask& t = tasks[static_cast<size_t>(i)];
        if (!t.Note.isEmpty()) {
          progress.Clear();
          Print(stderr, QStringLiteral("kestrin-sheet: 주의: %1\n").arg(t.Note));
        }
        if (t.Problem.isEmpty()) continue;
        ++failed;
        progress.Clear();
        Print(stderr, QStringLiteral("kestrin-sheet: %1\n").arg(t.Problem));
      }
      reported += static_cast<int>(finished.size());
      finished.clear();
      progress.Draw(done);
    }
  }
  for (std::thread& t : pool) t.join();
  if (progress.Shown()) {
    progress.Clear();
    Print(stderr, QStringLiteral("시트 %1장 만듦, %2장 실패 (%3초)\n")
                      .arg(total - failed)
                      .arg(failed)
                      .arg(progress.Seconds(), 0, 'f', 1));
  }
  return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace Kestrin
