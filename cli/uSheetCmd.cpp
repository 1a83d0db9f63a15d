#include "cli/uSheetCmd.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "common/uErrors.h"
#include "face/uFaceFinder.h"
#include "face/uLandmarks.h"
#include "face/uMatte.h"
#include "face/uPhotoCheck.h"
#include "face/uStraighten.h"
#include "gfx/uPhotoFiles.h"
#include "gfx/uPhotoLoader.h"
#include "sheet/uPhotoTypes.h"
#include "sheet/uSheetImage.h"

namespace Kestrin {

namespace {

// Text for the terminal. A file name in another encoding (CP949, as Windows archives and USB
// sticks bring them) is held with its bytes escaped; each name of a path in the text that has
// such bytes is shown as it reads, rather than as question marks.
QString Readable(const QString& text) {
  QString out;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'/' && !text[i].isSpace()) continue;
    out += DisplayFileName(text.mid(start, i - start));  // UTF-8 names stay as they are
    if (i < text.size()) out += text[i];
    start = i + 1;
  }
  return out;
}

// One message for the terminal. Control characters that a file name may carry (an escape
// sequence that the terminal would carry out, a line feed that would start a false message)
// are shown as '?'; only the message's own line end stays.
void Print(FILE* stream, const QString& text) {
  QString shown = Readable(text);
  const bool lineEnd = shown.endsWith(u'\n');
  if (lineEnd) shown.chop(1);
  for (QChar& c : shown)
    if (c.category() == QChar::Other_Control) c = u'?';
  if (lineEnd) shown += u'\n';
  const QByteArray bytes = shown.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

// Back to the start of the terminal's line, and the line cleared (for the progress line).
void ClearLine(FILE* stream) {
  std::fputs("\r\033[K", stream);
  std::fflush(stream);
}

// A type's name as compared: without blanks, case folded.
QString Compact(QString text) {
  return text.remove(QLatin1Char(' ')).toCaseFolded();
}

// The parts of a type's title "여 권 ( 3.5cm x 4.5cm )": the name and the size.
QString TitleName(const QString& title) {
  return title.section(QLatin1Char('('), 0, 0).trimmed();
}
QString TitleSize(const QString& title) {
  return title.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0).trimmed();
}

// "0".."6", or one of the type's names (SheetTypeNames), or its whole title.
std::optional<int> ParseType(const QString& text) {
  bool ok = false;
  const int n = text.toInt(&ok);
  if (ok) return n >= 0 && n < kPhotoTypeCount ? std::optional<int>(n) : std::nullopt;
  TPhotoTypes types;
  InitPhotoTypes(types);
  const QString wanted = Compact(text);
  for (int i = 0; i < kPhotoTypeCount; ++i) {
    const QStringList names = SheetTypeNames(i) << types[i].Title;
    for (const QString& name : names)
      if (Compact(name) == wanted) return i;
  }
  return std::nullopt;
}

// The columns text takes on a terminal: Hangul, CJK and full-width forms take two.
int TerminalWidth(const QString& text) {
  int width = 0;
  for (const char32_t c : text.toUcs4()) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6);
    width += wide ? 2 : 1;
  }
  return width;
}

// text followed by blanks up to columns terminal columns (at least one blank).
QString PadTo(const QString& text, int columns) {
  return text + QString(std::max(1, columns - TerminalWidth(text)), QLatin1Char(' '));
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

// What an earlier run wrote into a folder that it also read is no photo of this run: besides
// the sheets ("…-sheet", see IsSheetName), a numbered sheet or single photo ("X-sheet-2",
// "X-photo", "X-photo-3") where the folder holds the photo X it was made from. A photo of the
// user's that merely ends so ("id-photo.jpg" with no "id" photo beside it) is kept.
// With `others` (the names of photos found elsewhere in the run), such results of those are
// left out too: the output folder, read as one of the inputs (photos/* -o photos/out/), holds
// the results of the photos beside it.
std::vector<TPhotoFile> WithoutEarlierResults(std::vector<TPhotoFile> files,
                                              const QSet<QString>& others = {}) {
  // Numbered as the runs number a name already taken: from 2, without leading zeros.
  static const QRegularExpression made(
      QStringLiteral("^(.+)-(?:sheet|photo)(?:-(?:[2-9]|[1-9]\\d+))?$"),
      QRegularExpression::CaseInsensitiveOption);
  QSet<QString> bases = others;
  for (const TPhotoFile& f : files) bases.insert(QFileInfo(f.Name).completeBaseName());
  std::erase_if(files, [&](const TPhotoFile& f) {
    const QRegularExpressionMatch m = made.match(QFileInfo(f.Name).completeBaseName());
    return m.hasMatch() && bases.contains(m.captured(1));
  });
  return files;
}

// Writes data to standard output and flushes it; false (errno says why) where not all of it
// went out, a full disk or a closed pipe behind it say.
bool WriteToStdout(const QByteArray& data) {
  return std::fwrite(data.constData(), 1, static_cast<size_t>(data.size()), stdout) ==
             static_cast<size_t>(data.size()) &&
         std::fflush(stdout) == 0;
}

// Why standard output took no more: a closed pipe (the program reading it ended) and a full
// disk in Korean; other causes in the system's words.
QString StdoutErrorText(int error) {
  if (error == EPIPE) return QStringLiteral("받는 쪽이 닫혔습니다");
  if (error == ENOSPC) return QStringLiteral("저장 장치에 빈 공간이 부족합니다");
  return QString::fromLocal8Bit(std::strerror(error));
}

// A symbolic link where a sheet file is to be written is never followed: writing through it
// would turn the file it points to (any file of the user's) into a sheet.
QString LinkProblem(const QString& sheet) {
  if (!QFileInfo(sheet).isSymLink()) return {};
  return QStringLiteral(
             "%1: 심볼릭 링크입니다. 링크가 가리키는 파일을 바꾸지 않도록 이 이름으로는 쓰지 "
             "않습니다")
      .arg(sheet);
}

struct TTask {
  QString Photo;      // empty: nothing to make, only Problem to report
  QString Sheet;      // the file to write
  QString Problem;    // set when the task failed
  QString Note;       // said on standard error although the sheet was made (face fit short)
  QByteArray Report;  // the photo's line of the --report file
  QString Info;       // said on standard error as it is (the quality --max-kb chose)
};

QString LevelName(TCheckLevel level) {
  switch (level) {
    case TCheckLevel::Ok:
      return QStringLiteral("ok");
    case TCheckLevel::Info:
      return QStringLiteral("info");
    case TCheckLevel::Warning:
      return QStringLiteral("warning");
    case TCheckLevel::Refuse:
      return QStringLiteral("refuse");
  }
  return {};
}

QJsonObject Mark(const QPointF& p, bool measured) {
  return {{QStringLiteral("x"), std::round(p.x() * 10) / 10},
          {QStringLiteral("y"), std::round(p.y() * 10) / 10},
          {QStringLiteral("measured"), measured}};
}

// The marks of face (upright photo pixels): the crown and chin on the face's own axis, which
// the roll tilts, the eye centres.
// The marks of face as found on the photo the sheet shows, carried back by `back` onto the
// photo as read (where the sheet's photo was straightened).
QJsonObject FaceMarks(const TFaceResult& face, const QTransform& back) {
  const QPointF eyes((face.LeftEyeX + face.RightEyeX) / 2, (face.LeftEyeY + face.RightEyeY) / 2);
  const double r = face.EyesFound ? face.RollDegrees * M_PI / 180.0 : 0.0;
  const QPointF up(std::sin(r), -std::cos(r));
  const QPointF at(face.EyesFound ? eyes.x() : face.Marks.CentreX, face.Marks.EyeY);
  const QPointF crown = at + ((at.y() - face.Marks.CrownY) / std::cos(r)) * up;
  const QPointF chin = face.Landmarks.Valid ? face.Landmarks.Chin
                                            : at - ((face.Marks.ChinY - at.y()) / std::cos(r)) * up;
  return {{QStringLiteral("crown"), Mark(back.map(crown), face.CrownMeasured)},
          {QStringLiteral("chin"), Mark(back.map(chin), face.ChinMeasured)},
          {QStringLiteral("leftEye"),
           Mark(back.map(QPointF(face.LeftEyeX, face.LeftEyeY)), face.EyesFound)},
          {QStringLiteral("rightEye"),
           Mark(back.map(QPointF(face.RightEyeX, face.RightEyeY)), face.EyesFound)}};
}

// The --report line of one photo: the crop (sheet photo pixels) and its corners on the upright
// photo, the straightening, the face's marks and the photo check with its verdict.
QByteArray ReportLine(const QString& photo, int type, const TRect& crop, const QTransform& map,
                      double degrees, const TFaceResult* face, const TPhotoCheck& check) {
  QJsonObject line{{QStringLiteral("photo"), DisplayPath(photo)},
                   {QStringLiteral("type"), type},
                   {QStringLiteral("typeName"), SheetTypeNames(type).value(0)}};
  line.insert(QStringLiteral("crop"), QJsonArray{crop.Left, crop.Top, crop.Right, crop.Bottom});
  const QTransform back = map.inverted();
  QJsonArray corners;
  for (const QPointF& c : {QPointF(crop.Left, crop.Top), QPointF(crop.Right, crop.Top),
                           QPointF(crop.Right, crop.Bottom), QPointF(crop.Left, crop.Bottom)}) {
    const QPointF p = back.map(c);
    corners.append(QJsonArray{std::round(p.x() * 10) / 10, std::round(p.y() * 10) / 10});
  }
  line.insert(QStringLiteral("corners"), corners);
  line.insert(QStringLiteral("degrees"), std::round(degrees * 100) / 100);
  if (face && face->HasFace()) line.insert(QStringLiteral("marks"), FaceMarks(*face, back));
  QJsonArray lines;
  for (const TCheckItem& item : check.Items)
    lines.append(QJsonObject{{QStringLiteral("level"), LevelName(item.Level)},
                             {QStringLiteral("text"), item.Text}});
  line.insert(QStringLiteral("check"), lines);
  line.insert(QStringLiteral("passes"), check.Passes);
  return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

QByteArray ErrorLine(const QString& photo, int type, QString error) {
  // The line names the photo already, as it reads (a name in another encoding decoded, as
  // in the sheet's name and the messages).
  const QString shown = DisplayPath(photo);
  for (const QString& named : {photo, shown})
    if (error.startsWith(named + QStringLiteral(": "))) {
      error = error.mid(named.size() + 2);
      break;
    }
  return QJsonDocument(QJsonObject{{QStringLiteral("photo"), shown},
                                   {QStringLiteral("type"), type},
                                   {QStringLiteral("typeName"), SheetTypeNames(type).value(0)},
                                   {QStringLiteral("error"), error}})
      .toJson(QJsonDocument::Compact);
}

// What a run makes, in its messages: a photo file for each photo (--single), else a sheet.
QString MadeName(const TSheetJob& job) {
  return job.Single ? QStringLiteral("사진 파일") : QStringLiteral("시트");
}

// MadeName with the topic particle.
QString MadeTopic(const TSheetJob& job) {
  return job.Single ? QStringLiteral("사진 파일은") : QStringLiteral("시트는");
}

// MadeName with the object particle.
QString MadeObject(const TSheetJob& job) {
  return job.Single ? QStringLiteral("사진 파일을") : QStringLiteral("시트를");
}

// A terminal line that shows how far the run is: count, rate and time left.
class TProgress {
 public:
  // what: what the run makes ("시트", "사진 파일").
  TProgress(int total, QString what)
      : FTotal(total), FWhat(std::move(what)), FShown(isatty(STDERR_FILENO) == 1) {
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
    ClearLine(stderr);
    Print(stderr, QStringLiteral("%1 %2/%3 · 초당 %4장 · 남은 시간 %5")
                      .arg(FWhat)
                      .arg(done)
                      .arg(FTotal)
                      .arg(rate, 0, 'f', 1)
                      .arg(left));
  }
  void Clear() {
    if (FShown) ClearLine(stderr);
  }
  double Seconds() const { return FClock.elapsed() / 1000.0; }

 private:
  int FTotal;
  QString FWhat;
  bool FShown;
  QElapsedTimer FClock;
};

void MakeOne(const TSheetJob& job, const PhotoType& type, TTask& task) {
  try {
    TBitmap32 photo;
    photo.SetResampler(TResamplerKind::Draft);  // as the window's photos
    LoadPhotoFromFile(photo, task.Photo);
    // A photo smaller than a tile is refused for its size first, not for a face or a
    // background that the search then fails to find in it.
    SheetCrop(type, photo, std::nullopt, task.Photo);
    if (job.Background) {
      // The person kept, the background replaced, before the crop is fitted and the sheet made.
      TReplacedPhoto replaced =
          ReplacePhotoBackground(photo.Image(), std::nullopt, *job.Background);
      if (replaced.Photo.isNull()) {
        task.Problem = task.Photo + QStringLiteral(": ") + replaced.Problem;
        task.Report = ErrorLine(task.Photo, job.Type, replaced.Problem);
        return;
      }
      photo.SetImage(std::move(replaced.Photo));
    }
    std::optional<TRect> crop = job.Crop;
    const QSize tile = TileSizeOf(type);
    // The face on the sheet's photo and the straightening, for the fit and for the report.
    std::optional<TFaceResult> onSheet;
    QTransform map;
    double degrees = 0;
    if (job.Face) {
      // What the window's "얼굴에 맞추기" does: a tilted head straightened, then the size's
      // standard around the face.
      const TStraightFit one = FitPhotoToFace(photo.Image(), job.Type, tile.width(), tile.height());
      if (!one.Fit.Valid) {
        const QString why = one.Fit.Message.isEmpty()
                                ? QStringLiteral("얼굴에 맞춰 자를 수 없습니다")
                                : one.Fit.Message;
        task.Problem = task.Photo + QStringLiteral(": ") + why;
        task.Report = ErrorLine(task.Photo, job.Type, why);
        return;
      }
      crop = one.Fit.Crop;
      if (!one.Fit.Message.isEmpty())
        task.Note = task.Photo + QStringLiteral(": ") + one.Fit.Message;
      onSheet = one.Face;
      if (one.Turned) {
        photo.SetImage(one.Photo);
        map = one.Map;
        degrees = one.Degrees;
      }
    } else if (!job.Report.isEmpty()) {
      onSheet = FindFaces(photo.Image());
    }
    TRect used;
    // The sheet, or with --single one tile of it.
    const TBitmap32 sheet = job.Single ? MakeSinglePhoto(type, photo, crop, task.Photo, &used)
                                       : MakeOrderImage(type, photo, crop, task.Photo, &used);
    if (!job.Report.isEmpty()) {
      // The check of the photo as the sheet shows it (straightened, its face carried along);
      // the marks the check used, carried back onto the photo read from the file.
      TPhotoCheck check =
          CheckPhoto(photo.Image(), used, job.Type, tile.width(), tile.height(), &*onSheet);
      // As the window's check says it: the customer decides whether an office takes it.
      if (job.Background) check.Items.push_back({TCheckLevel::Warning, ReplacedBackgroundNote()});
      task.Report = ReportLine(task.Photo, job.Type, used, map, degrees, &*onSheet, check);
    }
    photo.SetSize(0, 0);
    QByteArray data;
    if (job.Single) {
      const TEncodedPhoto encoded =
          EncodePhotoFile(sheet, job.Format, static_cast<qint64>(job.MaxKb) * 1024);
      data = encoded.Data;
      if (job.MaxKb > 0)
        task.Info =
            QStringLiteral("%1: 품질 %2, %3")
                .arg(task.Photo, QString::number(encoded.Quality), KilobyteText(data.size()));
    } else {
      data = EncodeSheetCopy(sheet, job.Format);
    }
    if (job.ToStdout) {
      if (!WriteToStdout(data)) {
        task.Problem = QStringLiteral("%1: %2 표준 출력에 쓸 수 없습니다: %3")
                           .arg(task.Photo, MadeObject(job), StdoutErrorText(errno));
        task.Report = ErrorLine(task.Photo, job.Type, task.Problem);
      }
      return;
    }
    // Checked again just before writing: a link made since the run began is not followed
    // either. The report then says why, instead of the check that went before.
    if (const QString link = LinkProblem(task.Sheet); !link.isEmpty()) {
      task.Problem = link;
      task.Report = ErrorLine(task.Photo, job.Type, link);
      return;
    }
    WriteFileAtomically(task.Sheet, data);
  } catch (const std::exception& e) {
    // Every message names the photo, whatever part failed.
    const QString text = ErrorText(e);
    task.Report = ErrorLine(task.Photo, job.Type, text);
    task.Problem = text.contains(task.Photo) ? text : task.Photo + QStringLiteral(": ") + text;
  }
}

// "--cutout": the upright photo at its full size as an RGBA PNG, alpha the person's matte.
int RunCutout(const TSheetJob& job) {
  const QString& photoFile = job.Cutout;
  QString target = job.Output;
  if (QFileInfo(target).suffix().isEmpty()) target += QStringLiteral(".png");
  try {
    if (!PathExists(photoFile)) throw EKestrinError(QStringLiteral("파일을 찾을 수 없습니다"));
    if (const QString link = LinkProblem(target); !link.isEmpty()) {
      Print(stderr, QStringLiteral("kestrin-sheet: %1\n").arg(link));
      return kExitFailed;
    }
    if (SameFile(photoFile, target))
      throw EKestrinError(QStringLiteral("잘라 낸 사진을 사진 파일 위에 저장할 수 없습니다"));
    TBitmap32 photo;
    LoadPhotoFromFile(photo, photoFile);
    const TMatte matte = MattePerson(photo.Image());
    if (!matte.Valid) {
      // The matte's reasons end as the background's replacement says them; here nothing is
      // replaced but the person cut out.
      QString problem = matte.Problem;
      problem.replace(QStringLiteral("배경을 바꿀 수 없습니다"),
                      QStringLiteral("사람을 잘라 낼 수 없습니다"));
      problem.replace(QStringLiteral("배경을 바꾸지 못했습니다"),
                      QStringLiteral("사람을 잘라 내지 못했습니다"));
      throw EKestrinError(problem);
    }
    QImage person = CutOutPerson(photo.Image(), matte);
    if (person.isNull())
      throw EKestrinError(QStringLiteral("메모리가 부족하여 사람을 잘라 내지 못했습니다"));
    WriteFileAtomically(target, EncodePngImage(std::move(person)));
  } catch (const std::exception& e) {
    const QString text = ErrorText(e);
    Print(stderr,
          QStringLiteral("kestrin-sheet: %1\n")
              .arg(text.contains(photoFile) ? text : photoFile + QStringLiteral(": ") + text));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

std::optional<QColor> ParseBackgroundColour(const QString& text) {
  const QString name = text.trimmed().toCaseFolded();
  if (name == QStringLiteral("white") || name == QStringLiteral("흰색")) return BackgroundWhite();
  if (name == QStringLiteral("grey") || name == QStringLiteral("gray") ||
      name == QStringLiteral("연회색"))
    return BackgroundLightGrey();
  if (name == QStringLiteral("blue") || name == QStringLiteral("연하늘색"))
    return BackgroundLightBlue();
  static const QRegularExpression hex(QStringLiteral("^#[0-9a-f]{6}$"));
  if (hex.match(name).hasMatch()) return QColor(name);
  return std::nullopt;
}

namespace {
QString ParseArguments(const QStringList& args, TSheetJob& job);
}  // namespace

QString ParseSheetArguments(const QStringList& args, TSheetJob& job) {
  const QString problem = ParseArguments(args, job);
  if (!problem.isEmpty() || job.Help || job.Version) return problem;
  if (job.MaxKb > 0 && !job.Single) return QStringLiteral("--max-kb 는 --single 과 함께 씁니다");
  if (!job.Single) return {};
  if (!job.Cutout.isEmpty()) return QStringLiteral("--single 과 --cutout 은 함께 쓸 수 없습니다");
  if (job.Format == TSheetFormat::Pdf)
    return QStringLiteral("--single 의 사진 파일은 JPEG(.jpg) 또는 PNG(.png) 파일로 저장합니다");
  if (job.MaxKb > 0 && job.Format != TSheetFormat::Jpeg)
    return QStringLiteral("--max-kb 는 JPEG 파일에만 쓸 수 있습니다");
  return {};
}

namespace {

// Whether arg names one of the command's options (with or without "=value"), or is "--", the
// end of the options: neither is the value of the option before it.
bool IsOptionName(const QString& arg) {
  static const QStringList names{"-h",       "--help",   "--version", "-t",       "--type",
                                 "-o",       "--output", "--crop",    "--report", "--background",
                                 "--cutout", "--single", "--max-kb",  "--face",   "--png",
                                 "--pdf",    "--"};
  return names.contains(arg.section(QLatin1Char('='), 0, 0));
}

QString ParseArguments(const QStringList& args, TSheetJob& job) {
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
      // An option where the value should be means the value was left out ("-o --pdf"):
      // taken as a file name, it would become the output and the option be lost.
      if (i + 1 >= args.size() || IsOptionName(args[i + 1])) return false;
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
    } else if (arg == QStringLiteral("--report")) {
      if (!takeValue(job.Report) || job.Report.isEmpty())
        return QStringLiteral("--report 뒤에 점검 결과를 쓸 파일이 없습니다");
    } else if (arg == QStringLiteral("--background")) {
      QString text;
      if (!takeValue(text)) return QStringLiteral("--background 뒤에 배경색이 없습니다");
      job.Background = ParseBackgroundColour(text);
      if (!job.Background)
        return QStringLiteral("알 수 없는 배경색입니다: %1 (white, grey, blue 또는 #RRGGBB)")
            .arg(text);
    } else if (arg == QStringLiteral("--cutout")) {
      if (!takeValue(job.Cutout) || job.Cutout.isEmpty())
        return QStringLiteral("--cutout 뒤에 사진이 없습니다");
    } else if (arg == QStringLiteral("--single") && !hasValue) {
      job.Single = true;
    } else if (arg == QStringLiteral("--max-kb")) {
      QString text;
      if (!takeValue(text)) return QStringLiteral("--max-kb 뒤에 파일 크기(KB)가 없습니다");
      bool ok = false;
      job.MaxKb = text.trimmed().toInt(&ok);
      if (!ok || job.MaxKb <= 0 || job.MaxKb > 1000000)
        return QStringLiteral("잘못된 파일 크기입니다: %1 (1부터 1000000까지의 KB 수, 예: 200)")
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
  // Sheets and reports are written through names in UTF-8: a folder or file named in another
  // encoding (CP949) would be missed, and the files written under a new, garbled name beside
  // it. Photos are read by any name.
  // A relative name counts with the working folder it lies in.
  for (const QString* target : {&job.Output, &job.Report}) {
    if (target->isEmpty() || *target == QStringLiteral("-")) continue;
    if (QFile::encodeName(*target) != EncodeFileName(*target))
      return QStringLiteral(
                 "%1: 이름이 UTF-8 이 아닌(다른 인코딩의) 폴더나 파일에는 저장할 수 없습니다. "
                 "UTF-8 로 된 이름을 주세요")
          .arg(*target);
    if (const QString full = AbsolutePath(*target); QFile::encodeName(full) != EncodeFileName(full))
      return QStringLiteral(
                 "%1: 지금 폴더(%2)의 이름이 UTF-8 이 아니어서 그 안에는 저장할 수 없습니다. "
                 "UTF-8 로 된 폴더의 전체 경로를 주세요")
          .arg(*target, DisplayPath(CurrentFolder()));
  }
  if (!job.Report.isEmpty() && job.Report != QStringLiteral("-")) {
    // The report replaces what is at its name: never a photo or a sheet, as when "--report"
    // is taken for a switch and the photo after it becomes the report's file.
    const QFileInfo report(job.Report);
    bool photoOfRun = false;
    for (const QString& input : job.Inputs) photoOfRun = photoOfRun || SameFile(input, job.Report);
    if (IsPhotoName(report) || SheetFormatOfFile(job.Report) || photoOfRun ||
        job.Report == job.Output)
      return QStringLiteral(
                 "--report %1: 사진이나 시트 파일의 이름입니다. 점검 결과는 다른 파일(예: "
                 "결과.json)이나 - (표준 출력)로 주세요")
          .arg(job.Report);
    // Nor through a link, which would replace the file it points to (or make one where it
    // points nowhere), as sheets are never written through one.
    if (report.isSymLink())
      return QStringLiteral(
                 "--report %1: 심볼릭 링크입니다. 링크가 가리키는 파일을 바꾸지 않도록 점검 "
                 "결과를 쓰지 않습니다")
          .arg(job.Report);
  }
  if (!job.Cutout.isEmpty()) {
    // The cut-out is its own task: one photo to one transparent PNG.
    if (typeGiven || job.Face || job.Crop || job.Background || pdf || !job.Inputs.isEmpty() ||
        !job.Report.isEmpty())
      return QStringLiteral(
          "--cutout 은 사진 하나와 -o 만 받습니다 (--type, --face, --crop, --background, "
          "--pdf, --report 와 다른 사진은 함께 쓸 수 없습니다)");
    if (job.Output.isEmpty()) return QStringLiteral("저장할 PNG 파일(-o)을 정해 주세요");
    const QString suffix = QFileInfo(job.Output).suffix();
    if (job.Output == QStringLiteral("-") || job.Output.endsWith(QLatin1Char('/')) ||
        QFileInfo(job.Output).isDir() ||
        (!suffix.isEmpty() && suffix.compare(QStringLiteral("png"), Qt::CaseInsensitive) != 0))
      return QStringLiteral(
                 "%1: 잘라 낸 사진은 투명한 배경을 담을 수 있는 PNG 파일로 저장합니다 (예: "
                 "-o 사람.png)")
          .arg(job.Output);
    job.Format = TSheetFormat::Png;
    return {};
  }
  if (png && pdf) return QStringLiteral("--png 와 --pdf 는 함께 쓸 수 없습니다");
  if (job.Face && job.Crop) return QStringLiteral("--face 와 --crop 은 함께 쓸 수 없습니다");
  if (!typeGiven) return QStringLiteral("증명사진 종류(--type)를 정해 주세요");
  if (job.Inputs.isEmpty()) return QStringLiteral("사진이나 폴더를 하나 이상 주세요");
  if (job.Output.isEmpty()) return QStringLiteral("저장할 곳(-o)을 정해 주세요");
  if (job.Crop) {
    // The editor's rules: the tile's shape and at least half a tile.
    TPhotoTypes types;
    InitPhotoTypes(types);
    const QString problem = CropRuleProblem(*job.Crop, TileSizeOf(types[job.Type]));
    if (!problem.isEmpty()) return QStringLiteral("--crop: %1").arg(problem);
  }
  job.Format = png ? TSheetFormat::Png : pdf ? TSheetFormat::Pdf : TSheetFormat::Jpeg;

  // Several photos, or the photos of a folder, have one sheet each: they need a folder.
  // (A folder is known by its name's bytes: one named in another encoding is a folder too.)
  bool several = job.Inputs.size() > 1;
  for (const QString& input : job.Inputs) several = several || IsFolder(input);
  // A single photo's file has no PDF form.
  const QString kinds =
      job.Single ? QStringLiteral(".jpg(.jpeg), .png") : QStringLiteral(".jpg(.jpeg), .png, .pdf");
  if (job.Output == QStringLiteral("-")) {
    if (several)
      return QStringLiteral(
                 "표준 출력(-o -)에는 %1 한 장만 쓸 수 있습니다. 여러 사진의 %2 폴더에 "
                 "저장합니다")
          .arg(MadeName(job), MadeTopic(job));
    job.ToStdout = true;
    return {};
  }
  const QFileInfo output(job.Output);
  job.ToFolder = several || output.isDir() || job.Output.endsWith(QLatin1Char('/'));
  if (job.ToFolder) {
    const QFileInfo folder(QDir::cleanPath(job.Output));
    if (folder.isDir()) return {};
    if (folder.exists() || folder.isSymLink())
      return QStringLiteral("%1 폴더에 저장합니다. %2 은(는) 폴더가 아닙니다")
          .arg(MadeTopic(job), job.Output);
    // A name that reads as a file ("out.jpg") is not taken for a new folder.
    if (!job.Output.endsWith(QLatin1Char('/')) &&
        (SheetFormatOfFile(job.Output) || IsPhotoName(output)))
      return QStringLiteral(
                 "여러 사진의 %1 폴더에 저장합니다. %2 은(는) 파일 이름입니다: 폴더를 "
                 "주세요")
          .arg(MadeTopic(job), job.Output);
    return {};
  }
  // One sheet file: its suffix names the format, or none is given and the format's is added.
  const auto byName = SheetFormatOfFile(job.Output);
  if (!byName && !output.suffix().isEmpty())
    return QStringLiteral("%1: .%2 파일로는 저장할 수 없습니다. %3 %4 로 저장합니다")
        .arg(job.Output, output.suffix(), MadeTopic(job), kinds);
  if (byName && (png || pdf) && *byName != job.Format)
    return QStringLiteral("저장할 파일 이름 %1 이(가) %2 형식과 맞지 않습니다")
        .arg(job.Output, png ? QStringLiteral("PNG") : QStringLiteral("PDF"));
  if (byName) job.Format = *byName;
  return {};
}

}  // namespace

QStringList SheetTypeNames(int index) {
  QStringList names;
  if (index < 0 || index >= kPhotoTypeCount) return names;
  TPhotoTypes types;
  InitPhotoTypes(types);
  for (QString name : {PhotoTypeCaption(index), TitleName(types[index].Title)}) {
    name.remove(QLatin1Char(' '));
    if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive)) names << name;
  }
  return names;
}

QString SheetHelpText() {
  TPhotoTypes types;
  InitPhotoTypes(types);
  QString typeLines = QStringLiteral("  ") + PadTo(QStringLiteral("번호"), 6) +
                      PadTo(QStringLiteral("이름"), 18) + PadTo(QStringLiteral("크기"), 15) +
                      PadTo(QStringLiteral("칸(화소)"), 11) + QStringLiteral("장 수\n");
  for (int i = 0; i < kPhotoTypeCount; ++i) {
    const QSize tile = TileSizeOf(types[i]);
    typeLines += QStringLiteral("  ") + PadTo(QString::number(i), 6) +
                 PadTo(SheetTypeNames(i).join(QStringLiteral(", ")), 18) +
                 PadTo(TitleSize(types[i].Title), 15) +
                 PadTo(QStringLiteral("%1x%2").arg(tile.width()).arg(tile.height()), 11) +
                 QString::number(types[i].Cols * types[i].Rows) + QLatin1Char('\n');
  }
  return QStringLiteral(
             "사용법: kestrin-sheet --type 종류 [선택 사항] 사진 -o 시트.jpg\n"
             "        kestrin-sheet --type 종류 [선택 사항] 사진|폴더 ... -o 폴더\n"
             "        kestrin-sheet --cutout 사진 -o 사람.png\n"
             "\n"
             "사진으로 증명사진 인화 시트(1500 x 2100 화소, 300 ppi 에서 5 x 7 인치)를\n"
             "만듭니다. 창을 띄우지 않으므로 화면이 없어도 됩니다. 시트는 프로그램 창에서\n"
             "주문할 때와 같은 화소로 만들어집니다.\n"
             "\n"
             "선택 사항:\n"
             "  -t, --type 종류       증명사진 종류: 아래 표의 번호나 이름\n"
             "  -o, --output 경로     시트 파일(.jpg .jpeg .png .pdf), 표준 출력(-), 또는\n"
             "                        시트를 넣을 폴더(없으면 만듭니다). 사진이 여럿이거나\n"
             "                        폴더를 주면 폴더여야 합니다\n"
             "      --crop 왼,위,오른,아래\n"
             "                        사진에서 쓸 영역(사진의 화소, 오른쪽과 아래는\n"
             "                        포함하지 않음). 편집 창과 같은 규칙으로, 칸과 같은\n"
             "                        모양(2 화소까지의 차이는 괜찮음)에 가로와 세로가\n"
             "                        칸의 절반 이상이어야 합니다. 없으면 칸 모양으로\n"
             "                        가장 크게 가운데를 자릅니다\n"
             "      --face            얼굴을 찾아 1도 넘게 기울어진 머리를 바로 세우고\n"
             "                        종류의 규격(머리 크기, 정수리 위치)에 맞춰\n"
             "                        자릅니다. 얼굴이 없는 사진은 실패로 알립니다\n"
             "      --report 파일     사진마다 한 줄의 JSON 으로 자르기 영역, 기울기 보정,\n"
             "                        얼굴 표시점(측정/추정)과 사진 점검 결과를 씁니다\n"
             "                        (- 는 표준 출력)\n"
             "      --background 색   사진의 배경을 단색으로 바꾼 뒤 시트를 만듭니다:\n"
             "                        white(흰색), grey(연회색), blue(연하늘색) 또는\n"
             "                        #RRGGBB. 사람(머리카락, 어깨, 옷)은 그대로 두고\n"
             "                        가장자리의 옛 배경 빛깔도 걷어 냅니다. 얼굴이 없거나\n"
             "                        여럿인 사진, 배경이 거의 없거나 사람과 색이 같은\n"
             "                        배경의 사진은 실패로 알립니다\n"
             "      --cutout 사진     사진의 사람만 남긴 투명 배경 PNG(RGBA)를 -o 에\n"
             "                        씁니다. 바로 세운 사진의 원래 크기 그대로이며(기울기\n"
             "                        보정이나 자르기 없음), 알파는 사람의 매트입니다\n"
             "      --single          시트 대신 증명사진 한 장(칸 하나, 300 ppi)을\n"
             "                        저장합니다. 온라인 제출용 사진 파일입니다. 폴더에는\n"
             "                        \"사진이름-photo.jpg\" 로 저장합니다\n"
             "      --max-kb 크기     --single 의 JPEG 파일을 크기(KB, 1024 바이트) 이하로:\n"
             "                        맞는 가장 높은 품질을 골라 알립니다. 품질 100 에서\n"
             "                        50 까지 어느 것으로도 크면 실패로 알립니다\n"
             "      --png             PNG 로 저장 (300 ppi, sRGB)\n"
             "      --pdf             PDF 로 저장 (5 x 7 인치 한 쪽, 집에서 인쇄용)\n"
             "  -h, --help            이 도움말\n"
             "      --version         버전\n"
             "\n"
             "기본 형식은 JPEG 입니다(품질 100, 300 ppi, sRGB 프로파일 포함). 파일 이름이\n"
             ".png 나 .pdf 로 끝나면 그 형식으로 저장하고, 확장자가 없으면 붙입니다. 다른\n"
             "확장자(.tif 등)의 파일로는 저장하지 않습니다. -o - 는 시트 한 장을 표준\n"
             "출력으로 보냅니다(터미널이 아닐 때).\n"
             "\n"
             "폴더를 주면 그 안의 사진(.jpg .jpeg .png .heic .heif)을 모두 처리하되,\n"
             "이름이 \"-sheet\" 로 끝나는 파일(이미 만든 시트)과, 폴더에 사진 X 가 함께\n"
             "있는 \"X-photo\", \"X-photo-2\", \"X-sheet-2\" 같은 파일(이미 만든 사진\n"
             "파일과 시트)은 건너뜁니다. 폴더에 저장하는 시트의 이름은\n"
             "\"사진이름-sheet.jpg\" 입니다. 그 이름이 이미 다른 사진의 시트에 쓰였거나\n"
             "이번에 처리하는 사진의 이름이면 \"-2\", \"-3\" 을 붙이고 표준 오류에\n"
             "알립니다. 심볼릭 링크인 시트 파일에는 쓰지 않습니다.\n"
             "여러 장은 모든 CPU 코어로 함께 만들고, 터미널에서는 진행 상황(장 수, 속도,\n"
             "남은 시간)을 보여 줍니다. 파일은 임시 파일에 다 쓴 뒤 이름을 바꾸므로 반쯤\n"
             "쓰인 시트가 남지 않습니다.\n"
             "\n"
             "증명사진 종류(--type 에는 번호나 이름, 이름의 빈칸과 대소문자는 상관없음):\n") +
         typeLines +
         QStringLiteral(
             "\n"
             "종료 상태: 0 모두 만듦, 1 하나 이상 실패(실패한 파일은 표준 오류에 나오고\n"
             "나머지는 만들어짐), 2 잘못된 인수, 130 Ctrl-C 로 중단(만들던 시트는 마저\n"
             "쓰고, 시작하지 않은 사진은 건너뜀).\n"
             "\n"
             "예: kestrin-sheet --type 1 가족/민수.jpg -o 민수-반명함.jpg\n"
             "    kestrin-sheet -t 여권 --pdf 접수/ -o 인쇄/\n"
             "    kestrin-sheet -t Wallet 민수.jpg -o - | lp\n"
             "    kestrin-sheet -t 여권 --face --background white 민수.jpg -o 여권.jpg\n"
             "    kestrin-sheet --cutout 민수.jpg -o 민수-사람.png\n");
}

namespace {

// Set by Ctrl-C or a termination signal: the sheets being made are finished and written (no
// temporary file stays behind in the output folder), the others are not started. A second
// signal ends the program at once, as usual.
std::atomic<bool> StopRequested{false};

extern "C" void RequestStop(int signal) {
  StopRequested.store(true);
  std::signal(signal, SIG_DFL);
}

// The same photo given twice (a.jpg and ./a.jpg, a folder and a photo in it, a link to it)
// is made once: known by its file, not its name, so that names in any encoding count too.
void DropRepeatedPhotos(std::vector<TTask>& tasks) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<TTask> once;
  int repeated = 0;
  for (TTask& t : tasks) {
    const auto id = t.Photo.isEmpty() ? std::nullopt : FileIdentity(t.Photo);
    if (id && !seen.insert(*id).second) {
      ++repeated;
      continue;
    }
    once.push_back(std::move(t));
  }
  if (repeated > 0)
    Print(stderr, QStringLiteral("kestrin-sheet: 주의: 같은 사진을 두 번 이상 주었습니다. "
                                 "사진마다 한 번만 만듭니다 (%1장 건너뜀)\n")
                      .arg(repeated));
  tasks = std::move(once);
}

// The photos of a run, one task each: files as given, folders by their photo files in name
// order; a task with only its Problem where an input gave no photo.
std::vector<TTask> PhotoTasks(const TSheetJob& job) {
  // The output folder, where it is one of the inputs, is looked at once all others are
  // known.
  std::vector<TTask> tasks;
  const auto outputFolder = job.ToFolder ? FileIdentity(job.Output) : std::nullopt;
  struct TOutputListing {
    std::size_t At;  // where its photos go among the tasks
    std::vector<TPhotoFile> Files;
  };
  std::vector<TOutputListing> outputListings;
  for (const QString& input : job.Inputs) {
    if (IsFolder(input)) {
      // The output folder without photos is no failure: it holds results, if anything.
      const bool isOutput = outputFolder && FileIdentity(input) == outputFolder;
      // The window's listing and order: names in any encoding, opened by their bytes.
      int readError = 0;
      std::vector<TPhotoFile> files = WithoutEarlierResults(FilesOf(
          input,
          [](const QString& name) {
            const QFileInfo entry(name);
            return IsPhotoName(entry) && !IsSheetName(entry);
          },
          {}, &readError));
      // A folder read only in part: the photos found are made, and the run says that the
      // rest may be missing rather than ending as if it had made them all.
      if (readError != 0) {
        const QString why =
            QStringLiteral("폴더를 끝까지 읽지 못했습니다: %1").arg(ReadErrorText(readError));
        tasks.push_back({{},
                         {},
                         QStringLiteral("%1: %2").arg(input, why),
                         {},
                         ErrorLine(input, job.Type, why)});
      } else if (files.empty() && !isOutput) {
        // A folder that could not be opened at all is not one without photos.
        const int error = FolderOpenError(input);
        const QString why =
            error != 0 ? QStringLiteral("폴더를 열 수 없습니다: %1").arg(ReadErrorText(error))
                       : QStringLiteral("폴더에 사진이 없습니다");
        tasks.push_back({{},
                         {},
                         QStringLiteral("%1: %2").arg(input, why),
                         {},
                         ErrorLine(input, job.Type, why)});
      }
      if (isOutput)
        outputListings.push_back({tasks.size(), std::move(files)});
      else
        for (const TPhotoFile& file : files) tasks.push_back({file.Path, {}, {}});
    } else if (!PathExists(input)) {
      tasks.push_back({{},
                       {},
                       QStringLiteral("%1: 파일을 찾을 수 없습니다").arg(input),
                       {},
                       ErrorLine(input, job.Type, QStringLiteral("파일을 찾을 수 없습니다"))});
    } else {
      tasks.push_back({input, {}, {}});
    }
  }
  if (!outputListings.empty()) {
    QSet<QString> others;
    for (const TTask& t : tasks)
      if (!t.Photo.isEmpty()) others.insert(QFileInfo(t.Photo).completeBaseName());
    // From the last, so that the places of the earlier ones stay where they were.
    for (auto listing = outputListings.rbegin(); listing != outputListings.rend(); ++listing) {
      std::vector<TTask> photos;
      for (const TPhotoFile& file : WithoutEarlierResults(std::move(listing->Files), others))
        photos.push_back({file.Path, {}, {}});
      tasks.insert(tasks.begin() + static_cast<std::ptrdiff_t>(listing->At),
                   std::make_move_iterator(photos.begin()), std::make_move_iterator(photos.end()));
    }
  }
  DropRepeatedPhotos(tasks);
  return tasks;
}

}  // namespace

int RunSheetCommand(const QStringList& args) {
  TSheetJob job;
  const QString argError = ParseSheetArguments(args, job);
  if (!argError.isEmpty()) {
    Print(stderr, QStringLiteral("kestrin-sheet: %1\n").arg(argError));
    Print(stderr, QStringLiteral("사용법은 kestrin-sheet --help 로 볼 수 있습니다.\n"));
    return kExitBadArguments;
  }
  // The help and the version go to standard output whole, or the command says why not: a
  // script that reads them from a closed pipe or a full disk would take nothing for success.
  const auto printOut = [](const QString& text, const QString& what) {
    if (WriteToStdout(text.toUtf8())) return kExitOk;
    Print(stderr, QStringLiteral("kestrin-sheet: %1 표준 출력에 쓸 수 없습니다: %2\n")
                      .arg(what, StdoutErrorText(errno)));
    return kExitFailed;
  };
  if (job.Help) return printOut(SheetHelpText(), QStringLiteral("도움말을"));
  if (job.Version)
    return printOut(QStringLiteral("kestrin-sheet %1\n").arg(QStringLiteral(KESTRIN_VERSION)),
                    QStringLiteral("버전을"));
  if (job.ToStdout && job.Report == QStringLiteral("-")) {
    Print(stderr, QStringLiteral("kestrin-sheet: %1 표준 출력으로 보낼 때는 --report 를 "
                                 "파일로 주세요\n")
                      .arg(MadeObject(job)));
    return kExitBadArguments;
  }
  if (job.Cutout.isEmpty() && job.ToStdout && isatty(STDOUT_FILENO) == 1) {
    Print(stderr,
          QStringLiteral("kestrin-sheet: 표준 출력이 터미널입니다. -o - 의 %1 파일이나 "
                         "파이프로 보내 주세요 (예: -o - > %2.jpg)\n")
              .arg(MadeTopic(job), job.Single ? QStringLiteral("사진") : QStringLiteral("시트")));
    return kExitBadArguments;
  }
  // The face's parts, once the arguments stand.
  const bool findsFaces = job.Face || job.Background || !job.Cutout.isEmpty();
  if (findsFaces) {
    // Without the cascade files no photo can be fitted: say so once, before any work.
    QString problem;
    if (!FaceFinderAvailable(&problem)) {
      const QString option = !job.Cutout.isEmpty() ? QStringLiteral("--cutout")
                             : job.Face            ? QStringLiteral("--face")
                                                   : QStringLiteral("--background");
      Print(stderr, QStringLiteral("kestrin-sheet: %1: %2\n").arg(option, problem));
      return kExitFailed;
    }
  }
  if (findsFaces || !job.Report.isEmpty()) {
    // Without the landmark model the face is measured by the older estimates: the work goes
    // on, and the run says once why its fits and checks are less exact.
    QString problem;
    if (!LoadLandmarkModel(&problem))
      Print(stderr, QStringLiteral("kestrin-sheet: 주의: %1\n").arg(problem));
  }
  if (!job.Cutout.isEmpty()) return RunCutout(job);

  std::vector<TTask> tasks = PhotoTasks(job);

  // Where the sheets go: one file, standard output, or a folder with one sheet per photo.
  // Several sheets never go to one file, where each would replace the one before.
  if (!job.ToFolder && tasks.size() > 1) {
    Print(stderr, QStringLiteral("kestrin-sheet: 사진이 여럿입니다. 여러 사진의 %1 폴더에 "
                                 "저장합니다: -o 에 폴더를 주세요\n")
                      .arg(MadeTopic(job)));
    return kExitBadArguments;
  }
  if (job.ToFolder) {
    if (!QFileInfo(job.Output).isDir() && !QDir().mkpath(job.Output)) {
      Print(stderr, QStringLiteral("kestrin-sheet: %1: %2 저장할 폴더를 만들 수 없습니다\n")
                        .arg(job.Output, MadeObject(job)));
      return kExitFailed;
    }
    // The photos of this run, by their files: a sheet never takes the place of one.
    std::set<std::pair<dev_t, ino_t>> photos;
    for (const TTask& t : tasks)
      if (const auto id = t.Photo.isEmpty() ? std::nullopt : FileIdentity(t.Photo))
        photos.insert(*id);
    const auto isPhoto = [&](const QString& path) {
      const auto id = FileIdentity(path);
      return id && photos.count(*id) > 0;
    };
    const QString suffix = SheetFormatSuffix(job.Format);
    // The names given out so far, as a folder that ignores letter case sees them (a USB
    // stick, a Windows share): "Kim-sheet.jpg" and "kim-sheet.jpg" would be one file there.
    QSet<QString> used;
    const auto key = [](const QString& name) {
      return name.normalized(QString::NormalizationForm_C).toCaseFolded();
    };
    for (TTask& t : tasks) {
      if (t.Photo.isEmpty()) continue;
      // Two photos of the same name (a.jpg and a.heic, or from two folders) get two sheets,
      // and a sheet name that is a photo of this run is passed over; either is said.
      const auto fileName = [&job](const QString& photo, const QString& end) {
        return job.Single ? SinglePhotoFileName(photo, end) : SheetFileName(photo, end);
      };
      const QString first = fileName(t.Photo, suffix);
      QString name = first;
      // The reason said is the first name's: another sheet's, or else a photo of the run.
      const bool firstIsSheet = used.contains(key(first));
      for (int n = 2;; ++n) {
        const bool taken = used.contains(key(name));
        if (!taken && !isPhoto(QDir(job.Output).filePath(name))) break;
        name = fileName(t.Photo, QStringLiteral("-%1%2").arg(n).arg(suffix));
      }
      used.insert(key(name));
      t.Sheet = QDir(job.Output).filePath(name);
      if (name != first)
        Print(stderr,
              QStringLiteral("kestrin-sheet: 주의: %1 의 %2 %3 (으)로 저장합니다. %4 은(는) %5\n")
                  .arg(t.Photo, MadeObject(job), name, first,
                       firstIsSheet ? QStringLiteral("다른 사진의 %1 이름입니다").arg(MadeName(job))
                                    : QStringLiteral("이번에 처리하는 사진입니다")));
    }
  } else if (!job.ToStdout) {
    QString file = job.Output;
    if (!SheetFormatOfFile(file)) file += SheetFormatSuffix(job.Format);
    for (TTask& t : tasks) t.Sheet = file;
  }
  for (TTask& t : tasks) {
    if (t.Photo.isEmpty() || !t.Problem.isEmpty() || job.ToStdout) continue;
    // Never write through a symbolic link, and never replace a photo of this run.
    t.Problem = LinkProblem(t.Sheet);
    if (t.Problem.isEmpty() && SameFile(t.Photo, t.Sheet))
      t.Problem =
          QStringLiteral("%1: 사진 위에 %2 저장할 수 없습니다").arg(t.Photo, MadeObject(job));
    // A photo refused here has its line in the report too.
    if (!t.Problem.isEmpty()) t.Report = ErrorLine(t.Photo, job.Type, t.Problem);
  }

  TPhotoTypes types;
  InitPhotoTypes(types);
  const PhotoType& type = types[job.Type];
  const int total = static_cast<int>(tasks.size());
  const QString made = MadeName(job);
  TProgress progress(total, made);

  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> next{0};
  int done = 0;
  int working = 0;            // workers not ended yet
  std::vector<int> finished;  // indexes of tasks done since the last report
  std::vector<char> reached(static_cast<size_t>(total), 0);  // tasks a worker has taken
  const auto worker = [&] {
    for (;;) {
      const int i = StopRequested.load() ? total : next.fetch_add(1);
      if (i >= total) {
        std::lock_guard<std::mutex> guard(lock);
        --working;
        changed.notify_one();
        return;
      }
      TTask& t = tasks[static_cast<size_t>(i)];
      if (t.Problem.isEmpty()) MakeOne(job, type, t);
      std::lock_guard<std::mutex> guard(lock);
      ++done;
      reached[static_cast<size_t>(i)] = 1;
      finished.push_back(i);
      changed.notify_one();
    }
  };
  StopRequested.store(false);
  for (const int signal : {SIGINT, SIGTERM}) {
    // One the command was started to ignore (nohup, a job started in the background by a
    // script) stays ignored.
    if (std::signal(signal, RequestStop) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
  const int threads = std::max(1, std::min(QThread::idealThreadCount(), total));
  std::vector<std::thread> pool;
  try {
    for (int i = 0; i < threads; ++i) {
      {
        std::lock_guard<std::mutex> guard(lock);
        ++working;
      }
      pool.emplace_back(worker);
    }
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> guard(lock);
      --working;  // the one that did not start
    }
    // At the system's thread limit the threads already started do the work; with none
    // started, this thread makes the sheets itself before it reports.
    if (pool.empty()) {
      {
        std::lock_guard<std::mutex> guard(lock);
        ++working;
      }
      worker();
    }
  }

  // This thread reports: each failure as it comes, and the progress line on a terminal.
  int failed = 0;
  {
    std::unique_lock<std::mutex> guard(lock);
    int reported = 0;
    progress.Draw(0);
    // Until every task is reported, or, once stopped, until the workers have finished the
    // sheets they were making.
    while (reported < total && !(working == 0 && finished.empty())) {
      changed.wait_for(guard, std::chrono::milliseconds(250));
      for (int i : finished) {
        const TTask& t = tasks[static_cast<size_t>(i)];
        if (!t.Note.isEmpty()) {
          progress.Clear();
          Print(stderr, QStringLiteral("kestrin-sheet: 주의: %1\n").arg(t.Note));
        }
        // The quality --max-kb chose, once the photo file is written with it.
        if (!t.Info.isEmpty() && t.Problem.isEmpty()) {
          progress.Clear();
          Print(stderr, QStringLiteral("kestrin-sheet: %1\n").arg(t.Info));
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
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  const bool stopped = done < total;
  // Stopped: what failed before any work (a missing photo, an empty folder) is said and
  // counted as the workers would have, and each photo not reached has its report line too.
  int notMade = 0;
  if (stopped) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      TTask& t = tasks[i];
      if (reached[i]) continue;
      if (!t.Problem.isEmpty()) {
        ++failed;
        progress.Clear();
        Print(stderr, QStringLiteral("kestrin-sheet: %1\n").arg(t.Problem));
      } else {
        ++notMade;
        t.Report = ErrorLine(t.Photo, job.Type, QStringLiteral("중단되어 만들지 않았습니다"));
      }
    }
  }
  bool reportFailed = false;
  if (!job.Report.isEmpty()) {
    QByteArray lines;
    for (const TTask& t : tasks)
      if (!t.Report.isEmpty()) lines += t.Report + '\n';
    if (job.Report == QStringLiteral("-")) {
      if (!WriteToStdout(lines)) {
        Print(stderr, QStringLiteral("kestrin-sheet: 점검 결과를 표준 출력에 쓸 수 없습니다: %1\n")
                          .arg(StdoutErrorText(errno)));
        reportFailed = true;
      }
    } else {
      // Written whole or not at all: an earlier report is replaced only by a complete one.
      try {
        WriteFileAtomically(job.Report, lines);
      } catch (const EKestrinError& e) {
        Print(stderr, QStringLiteral("kestrin-sheet: %1: 점검 결과를 쓸 수 없습니다: %2\n")
                          .arg(job.Report, e.Text()));
        reportFailed = true;
      }
    }
  }
  if (stopped) {
    progress.Clear();
    Print(stderr, QStringLiteral("kestrin-sheet: 중단했습니다. %1 %2장 만듦, %3장 실패, "
                                 "%4장은 만들지 않음\n")
                      .arg(made)
                      .arg(total - notMade - failed)
                      .arg(failed)
                      .arg(notMade));
    return kExitInterrupted;
  }
  if (progress.Shown()) {
    progress.Clear();
    Print(stderr, QStringLiteral("%1 %2장 만듦, %3장 실패 (%4초)\n")
                      .arg(made)
                      .arg(total - failed)
                      .arg(failed)
                      .arg(progress.Seconds(), 0, 'f', 1));
  }
  return failed == 0 && !reportFailed ? kExitOk : kExitFailed;
}

}  // namespace Kestrin
