// Sheets without the window: the kestrin-sheet program run as a real process, compared pixel
// for pixel with what the main window renders for the same photo, type and crop; its bad-input
// handling; the sheet copies (JPEG, PNG, PDF); "시트 저장" in the main window; the cut-out and
// the replaced background.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <set>
#include <tuple>
#include <utility>

#include <QtConcurrent>

#include "ExifBlock.h"
#include "FacePortrait.h"
#include "JpegDecode.h"
#include "MatteSet.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "app/uFaceAssist.h"
#include "app/uMain.h"
#include "app/uNoticeBar.h"
#include "app/uPhotoFileForm.h"
#include "cli/uSheetCmd.h"
#include "common/uErrors.h"
#include "export/uJpegEncoder.h"
#include "export/uSheetFiles.h"
#include "face/uLandmarks.h"
#include "face/uMatte.h"
#include "sheet/uPhotoTypes.h"
#include "sheet/uSheetImage.h"
#include "sheet/uUtils.h"
#include "ui/uMessages.h"

using namespace Kestrin;
using KestrinTest::MakePatternImage;
using KestrinTest::TWindowTest;
using KestrinTest::WriteJpeg;

namespace {

struct TRun {
  int Exit = -1;
  QString Out, Err;
  QByteArray OutBytes;  // standard output as it came
};

TRun RunSheet(const QStringList& args,
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
              const QString& workingDir = QString()) {
  QProcess p;
  p.setProcessEnvironment(env);
  if (!workingDir.isEmpty()) p.setWorkingDirectory(workingDir);
  p.start(QStringLiteral(KESTRIN_SHEET_EXE), args);
  EXPECT_TRUE(p.waitForFinished(120000));
  const QByteArray out = p.readAllStandardOutput();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(out),
          QString::fromUtf8(p.readAllStandardError()), out};
}

// The file dialog while one is shown, or null.
QFileDialog* ShownFileDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// The run ended with status exit, its message says reason, and nothing was written at output.
::testing::AssertionResult Refused(const TRun& run, int exit, const QString& reason,
                                   const QString& output) {
  if (run.Exit != exit)
    return ::testing::AssertionFailure()
           << "exit " << run.Exit << ", not " << exit << ": " << run.Err.toStdString();
  if (!run.Err.contains(reason))
    return ::testing::AssertionFailure()
           << "no \"" << reason.toStdString() << "\" in: " << run.Err.toStdString();
  if (QFile::exists(output))
    return ::testing::AssertionFailure() << output.toStdString() << " was written";
  return ::testing::AssertionSuccess();
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage Rgb(const QImage& image) {
  return image.convertToFormat(QImage::Format_RGB32);
}

// Same size and the same colour in every pixel (alpha and colour-space tags aside).
bool SamePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return false;
  const QImage x = Rgb(a), y = Rgb(b);
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col)
      if ((p[col] & 0xFFFFFF) != (q[col] & 0xFFFFFF)) return false;
  }
  return true;
}

// The JPEG's segments before the image data: marker code -> count; also the JFIF density.
struct TJpegMarkers {
  int App2Icc = 0;
  int DensityUnit = -1, XDensity = 0, YDensity = 0;
  QByteArray FromFirstTable;  // everything from the first quantisation table on
};

TJpegMarkers ReadMarkers(const QByteArray& jpeg) {
  TJpegMarkers m;
  qsizetype i = 2;
  while (i + 4 <= jpeg.size() && static_cast<uchar>(jpeg[i]) == 0xFF) {
    const uchar code = static_cast<uchar>(jpeg[i + 1]);
    const int len = (static_cast<uchar>(jpeg[i + 2]) << 8) | static_cast<uchar>(jpeg[i + 3]);
    const QByteArray body = jpeg.mid(i + 4, len - 2);
    if (code == 0xE0 && body.startsWith("JFIF")) {
      m.DensityUnit = static_cast<uchar>(body[7]);
      m.XDensity = (static_cast<uchar>(body[8]) << 8) | static_cast<uchar>(body[9]);
      m.YDensity = (static_cast<uchar>(body[10]) << 8) | static_cast<uchar>(body[11]);
    }
    if (code == 0xE2 && body.startsWith("ICC_PROFILE")) ++m.App2Icc;
    if (code == 0xDB) {
      m.FromFirstTable = jpeg.mid(i);
      break;
    }
    i += 2 + len;
  }
  return m;
}

class SheetCommandTest : public TWindowTest {
 protected:
  QString Photo(const QString& name, int w, int h, unsigned seed = 1) {
    const QString path = FPhotos.filePath(name);
    WriteJpeg(MakePatternImage(w, h, seed), path);
    return path;
  }

  // The window's order image for a photo chosen in the browser, type and optional crop (set
  // as the editor's OK sets it).
  QImage WindowSheet(const QString& photoFolder, int type, const std::optional<TRect>& crop) {
    QTest::mouseClick(W->btnTypes[type], Qt::LeftButton);
    SelectFolder(photoFolder);
    ChoosePhoto(0);
    TTileLayer* layer = W->CurrentTileLayer();
    EXPECT_FALSE(layer->FPhoto().Empty());
    if (crop) layer->SetCropRect(*crop);
    return W->OrderImage().Image().copy();
  }

  KestrinTest::TBoxes FBoxes;
};

// The command's sheet and the window's order image are the same pixels: through the lossless
// PNG compared directly, and the JPEG is the order encoder's output byte for byte from the
// quantisation tables on; only the header adds 300 ppi and the sRGB profile.
TEST_F(SheetCommandTest, CommandMakesTheWindowsOrderImagePixelForPixel) {
  StartWindow();
  struct TCase {
    int Type;
    QSize Size;
    std::optional<TRect> Crop;
  };
  const TCase cases[] = {
      {0, {3000, 2000}, std::nullopt},              // landscape photo, automatic crop
      {2, {900, 1300}, std::nullopt},               // the type with unequal margins
      {6, {1600, 1800}, TRect{100, 50, 700, 850}},  // a crop that enlarges into the cells
      {4, {1200, 1000}, TRect{0, 40, 1200, 1000}},  // the photo's full width, landscape
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    const QString folder = FPhotos.filePath(QStringLiteral("in%1").arg(n));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString photo = folder + QStringLiteral("/photo.jpg");
    WriteJpeg(MakePatternImage(c.Size.width(), c.Size.height(), 7 + n), photo);
    const QImage window = WindowSheet(folder, c.Type, c.Crop);
    ASSERT_EQ(window.size(), QSize(1500, 2100));

    QStringList args = {QStringLiteral("--type"), QString::number(c.Type), photo};
    if (c.Crop)
      args << QStringLiteral("--crop")
           << QStringLiteral("%1,%2,%3,%4")
                  .arg(c.Crop->Left)
                  .arg(c.Crop->Top)
                  .arg(c.Crop->Right)
                  .arg(c.Crop->Bottom);
    const QString png = FPhotos.filePath(QStringLiteral("s%1.png").arg(n));
    const QString jpg = FPhotos.filePath(QStringLiteral("s%1.jpg").arg(n));
    TRun run = RunSheet(args + QStringList{QStringLiteral("--png"), QStringLiteral("-o"), png});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();  // no progress off a terminal
    EXPECT_TRUE(SamePixels(QImage(png), window));
    run = RunSheet(args + QStringList{QStringLiteral("-o"), jpg});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();

    QBuffer order;
    TBitmap32 bitmap;
    bitmap.SetImage(window);
    BitmapToJpegStream(bitmap, order);
    const TJpegMarkers copy = ReadMarkers(ReadAll(jpg));
    const TJpegMarkers sent = ReadMarkers(order.data());
    EXPECT_FALSE(copy.FromFirstTable.isEmpty());
    EXPECT_TRUE(copy.FromFirstTable == sent.FromFirstTable);
    EXPECT_EQ(copy.DensityUnit, 1);
    EXPECT_EQ(copy.XDensity, 300);
    EXPECT_EQ(copy.YDensity, 300);
    EXPECT_EQ(copy.App2Icc, 1);
    // The order JPEG itself stays as it always was: no resolution, no profile.
    EXPECT_EQ(sent.DensityUnit, 0);
    EXPECT_EQ(sent.App2Icc, 0);
    EXPECT_TRUE(SamePixels(KestrinTest::DecodeJpegPlain(ReadAll(jpg)),
                           KestrinTest::DecodeJpegPlain(order.data())));
    ++n;
  }
}

// Several photos and a folder go into a folder, one sheet per photo; what cannot be made is
// named on standard error and the rest is still made. Exit status 1 then, 2 for a wrong
// command line, 0 when everything was made.
// A folder that cannot be read to its end (a failing USB stick, a share that went away
// part-way through): the photos read before are made, and the run ends with status 1, saying
// that the folder was not read whole, in its report too.
TEST_F(SheetCommandTest, AFolderReadOnlyInPartIsSaid) {
  const QString in = QDir::cleanPath(FPhotos.filePath(QStringLiteral("in")));
  ASSERT_TRUE(QDir().mkpath(in));
  for (int i = 1; i <= 6; ++i)
    WriteJpeg(MakePatternImage(800, 1000, static_cast<unsigned>(i)),
              in + QStringLiteral("/p%1.jpg").arg(i));
  const QString out = FPhotos.filePath(QStringLiteral("out"));
  const QString report = FPhotos.filePath(QStringLiteral("r.jsonl"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTRIN_READDIR_FAILS));
  env.insert(QStringLiteral("KESTRIN_READDIR_FAIL_IN"), in);
  // Under the address sanitizer, its runtime then no longer comes first; that is meant here.
  env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                 QStringLiteral(":verify_asan_link_order=0"));
  const TRun run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), in, QStringLiteral("-o"),
                             out, QStringLiteral("--report"), report},
                            env);
  EXPECT_EQ(run.Exit, 1) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(in + QStringLiteral(": 폴더를 끝까지 읽지 못했습니다")))
      << run.Err.toStdString();
  const QStringList made = QDir(out).entryList(QDir::Files);
  EXPECT_LT(made.size(), 6);
  EXPECT_TRUE(ReadAll(report).contains("폴더를 끝까지 읽지 못했습니다"));
  // Read whole, the same folder makes all six.
  EXPECT_EQ(
      RunSheet({QStringLiteral("-t"), QStringLiteral("0"), in, QStringLiteral("-o"), out}).Exit, 0);
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 6);
}

// A photo named in CP949 (as Windows archives and USB sticks bring them) is made into a sheet
// like the others, from its folder and by its name; the sheet is named as the photo reads.
TEST_F(SheetCommandTest, PhotosNamedInAnyEncodingAreMadeNotSkipped) {
  const QString in = FPhotos.filePath(QStringLiteral("in"));
  ASSERT_TRUE(QDir().mkpath(in));
  WriteJpeg(MakePatternImage(800, 1000, 1), in + QStringLiteral("/tmp.jpg"));
  const QByteArray cp949 = QFile::encodeName(in) + '/' + QByteArray::fromHex("c1f5b8edbbe7c1f8") +
                           ".jpg";  // 증명사진.jpg
  ASSERT_EQ(
      ::rename(QFile::encodeName(in + QStringLiteral("/tmp.jpg")).constData(), cp949.constData()),
      0);
  const QString out = FPhotos.filePath(QStringLiteral("out"));
  const QString report = FPhotos.filePath(QStringLiteral("r.jsonl"));
  TRun run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), in, QStringLiteral("-o"), out,
                       QStringLiteral("--report"), report});
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_TRUE(QFile::exists(out + QStringLiteral("/증명사진-sheet.jpg")))
      << QDir(out).entryList().join(' ').toStdString();
  // The report names the photo as it reads, as the sheet's name does.
  EXPECT_EQ(QJsonDocument::fromJson(ReadAll(report)).object().value("photo").toString(),
            in + QStringLiteral("/증명사진.jpg"));

  // Named on the command line by its bytes (through the shell, as a user types it).
  QProcess shell;
  const QString one = FPhotos.filePath(QStringLiteral("one.jpg"));
  shell.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"),
               QStringLiteral("exec \"$0\" -t 0 \"$(printf '%s/\\301\\365\\270\\355\\273\\347"
                              "\\301\\370.jpg' \"$1\")\" -o \"$2\""),
               QStringLiteral(KESTRIN_SHEET_EXE), in, one});
  ASSERT_TRUE(shell.waitForFinished(120000));
  EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(one));
  ::unlink(cp949.constData());  // the temporary folder removes files by UTF-8 names

  // One too small for the type is named on standard error as it reads.
  WriteJpeg(MakePatternImage(200, 200, 2), in + QStringLiteral("/tmp.jpg"));
  ASSERT_EQ(
      ::rename(QFile::encodeName(in + QStringLiteral("/tmp.jpg")).constData(), cp949.constData()),
      0);
  run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), in, QStringLiteral("-o"), out});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(run.Err.contains(QStringLiteral("/증명사진.jpg: 이미지의 크기가")))
      << run.Err.toStdString();
  ::unlink(cp949.constData());

  // A folder named in CP949 with two photos is a folder too: its sheets are not all written
  // to one file given by -o (each replacing the one before), and go into a folder one each.
  const QByteArray folder =
      QFile::encodeName(FPhotos.path()) + '/' + QByteArray::fromHex("c1f8b1e2");  // 진기
  ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
  for (int i = 1; i <= 2; ++i) {
    const QString tmp = FPhotos.filePath(QStringLiteral("tmp%1.jpg").arg(i));
    WriteJpeg(MakePatternImage(800, 1000, i), tmp);
    ASSERT_EQ(::rename(QFile::encodeName(tmp).constData(),
                       (folder + "/p" + QByteArray::number(i) + ".jpg").constData()),
              0);
  }
  // The folder named by its bytes through the shell: with its full path, or (relative) by its
  // name alone from within its parent, as typed after a "cd".
  const auto runOnFolder = [&](const QString& output, bool relative = false) {
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"),
              relative ? QStringLiteral("cd \"$1\" && exec \"$0\" -t 0 "
                                        "\"$(printf '\\301\\370\\261\\342')\" -o \"$2\"")
                       : QStringLiteral("exec \"$0\" -t 0 \"$(printf '%s/\\301\\370\\261\\342' "
                                        "\"$1\")\" -o \"$2\""),
              QStringLiteral(KESTRIN_SHEET_EXE), FPhotos.path(), output});
    EXPECT_TRUE(sh.waitForFinished(120000));
    return std::make_pair(sh.exitCode(), QString::fromUtf8(sh.readAllStandardError()));
  };
  const QString sheetFile = FPhotos.filePath(QStringLiteral("both.jpg"));
  auto [exit, said] = runOnFolder(sheetFile);
  EXPECT_EQ(exit, 2) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("폴더"))) << said.toStdString();
  EXPECT_FALSE(QFile::exists(sheetFile));
  const QString sheets = FPhotos.filePath(QStringLiteral("sheets"));
  std::tie(exit, said) = runOnFolder(sheets);
  EXPECT_EQ(exit, 0) << said.toStdString();
  EXPECT_EQ(QDir(sheets).entryList(QDir::Files), QStringList({"p1-sheet.jpg", "p2-sheet.jpg"}));
  const QString relative = FPhotos.filePath(QStringLiteral("relative"));
  std::tie(exit, said) = runOnFolder(relative, true);
  EXPECT_EQ(exit, 0) << said.toStdString();
  EXPECT_EQ(QDir(relative).entryList(QDir::Files), QStringList({"p1-sheet.jpg", "p2-sheet.jpg"}));
  // Run from within the folder: "." is its photos; a relative output there would lie in a
  // folder named in CP949, refused as such, with nothing made.
  const auto runInside = [&](const QString& output) {
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"),
              QStringLiteral("cd \"$(printf '%s/\\301\\370\\261\\342' \"$1\")\" && "
                             "exec \"$0\" -t 0 . -o \"$2\""),
              QStringLiteral(KESTRIN_SHEET_EXE), FPhotos.path(), output});
    EXPECT_TRUE(sh.waitForFinished(120000));
    return std::make_pair(sh.exitCode(), QString::fromUtf8(sh.readAllStandardError()));
  };
  const QString inside = FPhotos.filePath(QStringLiteral("inside"));
  std::tie(exit, said) = runInside(inside);
  EXPECT_EQ(exit, 0) << said.toStdString();
  EXPECT_EQ(QDir(inside).entryList(QDir::Files), QStringList({"p1-sheet.jpg", "p2-sheet.jpg"}));
  std::tie(exit, said) = runInside(QStringLiteral("here/"));
  EXPECT_EQ(exit, 2) << said.toStdString();
  // The working folder is named as the reason, as it reads (CP949 decoded).
  EXPECT_TRUE(said.contains(QStringLiteral("지금 폴더(%1)의 이름이 UTF-8 이 아니어서")
                                .arg(FPhotos.filePath(QStringLiteral("진기")))))
      << said.toStdString();
  EXPECT_NE(::access((folder + "/here").constData(), F_OK), 0);
  for (int i = 1; i <= 2; ++i)
    ::unlink((folder + "/p" + QByteArray::number(i) + ".jpg").constData());
  ::rmdir(folder.constData());
}

// A folder, sheet or report named in CP949 as the place to write to: the command refuses it
// (the files would be written under a garbled name, or into a new folder beside the one
// meant) and makes nothing anywhere.
TEST_F(SheetCommandTest, OutputsNamedInAnotherEncodingAreRefusedNotGarbled) {
  const QString photo = Photo(QStringLiteral("p.jpg"), 800, 1000);
  const QByteArray base = QFile::encodeName(FPhotos.path());
  ASSERT_EQ(::mkdir((base + '/' + QByteArray::fromHex("c1f8b1e2")).constData(), 0755), 0);  // 진기
  const auto entries = [&] {
    std::set<QByteArray> names;
    DIR* dir = ::opendir(base.constData());
    while (const dirent* e = dir ? ::readdir(dir) : nullptr) names.insert(QByteArray(e->d_name));
    if (dir) ::closedir(dir);
    return names;
  };
  const std::set<QByteArray> before = entries();
  // What follows the photo, with the CP949 name's bytes as printf escapes.
  const char* const cases[] = {
      "\"$0\" -o \"$(printf '%s/\\301\\370\\261\\342' \"$1\")\"",            // the folder 진기
      "-o \"$(printf '%s/\\301\\370\\261\\342.jpg' \"$1\")\"",               // 진기.jpg
      "--report \"$(printf '%s/\\260\\341.json' \"$1\")\" -o \"$1/s.jpg\"",  // 결.json
  };
  for (const char* c : cases) {
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"),
              QStringLiteral("exec \"$2\" -t 0 \"$0\" %1").arg(QString::fromLatin1(c)), photo,
              FPhotos.path(), QStringLiteral(KESTRIN_SHEET_EXE)});
    ASSERT_TRUE(sh.waitForFinished(120000));
    const QString said = QString::fromUtf8(sh.readAllStandardError());
    EXPECT_EQ(sh.exitCode(), 2) << c << ": " << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("UTF-8"))) << said.toStdString();
    EXPECT_EQ(entries(), before) << c;
  }
  ::rmdir((base + '/' + QByteArray::fromHex("c1f8b1e2")).constData());
}

// File names with control characters (an escape sequence, a line feed followed by a false
// message) are shown with '?' in their place: the terminal carries out nothing, and each
// message is one line.
TEST_F(SheetCommandTest, ControlCharactersInNamesAreNotPassedToTheTerminal) {
  const QString in = FPhotos.filePath(QStringLiteral("in"));
  ASSERT_TRUE(QDir().mkpath(in));
  for (const QString& name :
       {QStringLiteral("y\x1b]0;title\x07.jpg"), QStringLiteral("a\nkestrin-sheet: fake.jpg")}) {
    QFile f(in + '/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  const TRun run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), in, QStringLiteral("-o"),
                             FPhotos.filePath(QStringLiteral("out"))});
  EXPECT_EQ(run.Exit, 1) << run.Err.toStdString();
  for (const QChar c : run.Err)
    EXPECT_TRUE(c == u'\n' || c.category() != QChar::Other_Control)
        << "control character " << int{c.unicode()} << " in: " << run.Err.toStdString();
  const QStringList lines = run.Err.split(u'\n', Qt::SkipEmptyParts);
  EXPECT_EQ(lines.size(), 2) << run.Err.toStdString();
  for (const QString& line : lines)
    EXPECT_TRUE(line.startsWith(QStringLiteral("kestrin-sheet: ") + in)) << line.toStdString();
}

TEST_F(SheetCommandTest, BadInputIsNamedAndTheOtherSheetsAreStillMade) {
  const QString in = FPhotos.filePath(QStringLiteral("in"));
  ASSERT_TRUE(QDir().mkpath(in));
  for (int i = 1; i <= 3; ++i)
    WriteJpeg(MakePatternImage(800, 1000, i), in + QStringLiteral("/good%1.jpg").arg(i));
  // A name with "%1" in it, as a downloaded file's may have: named as it is, the sizes in
  // their places.
  WriteJpeg(MakePatternImage(200, 200, 4), in + QStringLiteral("/small%1.jpg"));
  {
    QFile f(in + QStringLiteral("/broken.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  WriteJpeg(MakePatternImage(800, 1000, 5), in + QStringLiteral("/old-sheet.jpg"));  // skipped
  const QString empty = FPhotos.filePath(QStringLiteral("empty"));
  ASSERT_TRUE(QDir().mkpath(empty));
  const QString out = FPhotos.filePath(QStringLiteral("out/sub"));  // made by the command

  TRun run = RunSheet({QStringLiteral("-t"), QStringLiteral("반명함"), in, empty,
                       FPhotos.filePath(QStringLiteral("missing.jpg")), QStringLiteral("-o"), out});
  EXPECT_EQ(run.Exit, 1);
  for (const char* named : {"small%1.jpg", "broken.jpg", "missing.jpg", "empty"})
    EXPECT_TRUE(run.Err.contains(QString::fromUtf8(named))) << named << run.Err.toStdString();
  EXPECT_TRUE(
      run.Err.contains(QStringLiteral("small%1.jpg: 이미지의 크기가 최소 요구 크기보다 "
                                      "작습니다 (200 x 200, 최소 ")))
      << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(QStringLiteral("폴더에 사진이 없습니다")));
  EXPECT_EQ(run.Err.count('\n'), 4) << run.Err.toStdString();
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden),
            QStringList({"good1-sheet.jpg", "good2-sheet.jpg", "good3-sheet.jpg"}));
  // With a report, the folder without photos has its line there too, saying why.
  const QString report = FPhotos.filePath(QStringLiteral("empty.jsonl"));
  run = RunSheet({QStringLiteral("-t"), QStringLiteral("1"), empty, QStringLiteral("-o"), out,
                  QStringLiteral("--report"), report});
  EXPECT_EQ(run.Exit, 1);
  const QList<QByteArray> lines = ReadAll(report).trimmed().split('\n');
  ASSERT_EQ(lines.size(), 1) << ReadAll(report).toStdString();
  const QJsonObject line = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(line.value(QStringLiteral("photo")).toString(), empty);
  EXPECT_EQ(line.value(QStringLiteral("error")).toString(),
            QStringLiteral("폴더에 사진이 없습니다"));

  // A reader of standard output that stops early ("| head"): the sheet's write fails with a
  // Korean reason, and the report is still written with that line.
  const QString piped = FPhotos.filePath(QStringLiteral("piped.jsonl"));
  QProcess shell;
  shell.start(
      QStringLiteral("sh"),
      {QStringLiteral("-c"),
       QStringLiteral("{ \"$0\" -t 1 \"$1\" -o - --report \"$2\"; echo \"exit $?\" >&2; } | "
                      "head -c 100 > /dev/null"),
       QStringLiteral(KESTRIN_SHEET_EXE), in + QStringLiteral("/good1.jpg"), piped});
  ASSERT_TRUE(shell.waitForFinished(120000));
  const QString shellErr = QString::fromUtf8(shell.readAllStandardError());
  EXPECT_TRUE(
      shellErr.contains(QStringLiteral("시트를 표준 출력에 쓸 수 없습니다: 받는 쪽이 닫혔습니다")))
      << shellErr.toStdString();
  EXPECT_TRUE(shellErr.contains(QStringLiteral("exit 1"))) << shellErr.toStdString();
  const QJsonObject pipedLine = QJsonDocument::fromJson(ReadAll(piped).trimmed()).object();
  EXPECT_TRUE(pipedLine.value(QStringLiteral("error"))
                  .toString()
                  .contains(QStringLiteral("받는 쪽이 닫혔습니다")))
      << ReadAll(piped).toStdString();

  // A crop outside a photo fails that photo only; nothing is written for it.
  WriteJpeg(MakePatternImage(2000, 2400, 6), in + QStringLiteral("/large.jpg"));
  const QString out2 = FPhotos.filePath(QStringLiteral("out2"));
  run = RunSheet({QStringLiteral("--type=1"), QStringLiteral("--crop=0,0,1500,2000"),
                  in + QStringLiteral("/large.jpg"), in + QStringLiteral("/good1.jpg"),
                  QStringLiteral("-o"), out2});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(run.Err.contains(QStringLiteral("good1.jpg"))) << run.Err.toStdString();
  EXPECT_FALSE(run.Err.contains(QStringLiteral("large.jpg"))) << run.Err.toStdString();
  EXPECT_EQ(QDir(out2).entryList(QDir::Files | QDir::Hidden), QStringList({"large-sheet.jpg"}));

  // An output that cannot be written: the older file stays whole and no temporary file is
  // left. (A name too long for the temporary file beside it fails even for root.)
  const QString longName = FPhotos.filePath(QString(250, QChar('k')) + QStringLiteral(".jpg"));
  {
    QFile old(longName);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old sheet");
  }
  const int filesBefore = static_cast<int>(QDir(FPhotos.path()).entryList(QDir::Files).size());
  run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), in + QStringLiteral("/good1.jpg"),
                  QStringLiteral("-o"), longName});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(run.Err.contains(QStringLiteral("저장할 수 없습니다: 파일 이름이 너무 깁니다")))
      << run.Err.toStdString();
  EXPECT_EQ(ReadAll(longName), QByteArray("old sheet"));
  EXPECT_EQ(QDir(FPhotos.path()).entryList(QDir::Files).size(), filesBefore);
  // A folder standing where a sheet file should go is left alone; the other sheet is made.
  const QString out3 = FPhotos.filePath(QStringLiteral("out3"));
  ASSERT_TRUE(QDir().mkpath(out3 + QStringLiteral("/good1-sheet.jpg/keep")));
  run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), in + QStringLiteral("/good1.jpg"),
                  in + QStringLiteral("/good2.jpg"), QStringLiteral("-o"), out3});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(run.Err.contains(QStringLiteral("good1-sheet.jpg"))) << run.Err.toStdString();
  EXPECT_TRUE(QFileInfo(out3 + QStringLiteral("/good1-sheet.jpg/keep")).isDir());
  EXPECT_TRUE(QFileInfo(out3 + QStringLiteral("/good2-sheet.jpg")).isFile());

  // Wrong command lines: status 2, a Korean reason, nothing made.
  const QString one = in + QStringLiteral("/good1.jpg");
  const QString dest = FPhotos.filePath(QStringLiteral("never.jpg"));
  const QStringList bad[] = {
      {QStringLiteral("--type"), QStringLiteral("7"), one, QStringLiteral("-o"), dest},
      {QStringLiteral("--type"), QStringLiteral("여권사진"), one, QStringLiteral("-o"), dest},
      {one, QStringLiteral("-o"), dest},
      {QStringLiteral("-t"), QStringLiteral("0"), one},
      {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-o"), dest},
      {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--face"),
       QStringLiteral("--crop"), QStringLiteral("0,0,400,500"), one, QStringLiteral("-o"), dest},
      {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--crop"),
       QStringLiteral("10,10,5,20"), one, QStringLiteral("-o"), dest},
      {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--crop"), QStringLiteral("1,2,3"),
       one, QStringLiteral("-o"), dest},
      {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--png"), QStringLiteral("--pdf"),
       one, QStringLiteral("-o"), dest},
      {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--pdf"), one,
       QStringLiteral("-o"), FPhotos.filePath(QStringLiteral("x.png"))},
      {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--bogus"), one,
       QStringLiteral("-o"), dest},
      // An option where a value belongs: the value was left out, not named "--pdf".
      {QStringLiteral("-t"), QStringLiteral("0"), one, QStringLiteral("-o"),
       QStringLiteral("--pdf")},
      {QStringLiteral("-t"), QStringLiteral("0"), one, QStringLiteral("--report"),
       QStringLiteral("--face"), QStringLiteral("-o"), dest},
  };
  for (const QStringList& args : bad) {
    SCOPED_TRACE(args.join(' ').toStdString());
    run = RunSheet(args);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("kestrin-sheet --help"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QRegularExpression(QStringLiteral("[가-힣]"))));
  }
  EXPECT_FALSE(QFile::exists(dest));
  EXPECT_FALSE(QFile::exists(QStringLiteral("--pdf.jpg")));
  EXPECT_FALSE(QFile::exists(QStringLiteral("--face")));

  run = RunSheet({QStringLiteral("--help")});
  EXPECT_EQ(run.Exit, 0);
  EXPECT_TRUE(run.Out.contains(QStringLiteral("사용법")));
  run = RunSheet({QStringLiteral("--version")});
  EXPECT_EQ(run.Exit, 0);
  EXPECT_TRUE(run.Out.startsWith(QStringLiteral("kestrin-sheet 1."))) << run.Out.toStdString();
  // Onto a standard output that takes nothing, neither is said to have gone out.
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    QProcess full;
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(QStringLiteral(KESTRIN_SHEET_EXE), {QString::fromUtf8(option)});
    ASSERT_TRUE(full.waitForFinished(120000));
    EXPECT_EQ(full.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(full.readAllStandardError())
                    .contains(QStringLiteral("표준 출력에 쓸 수 없습니다")));
  }
}

// Columns on a terminal: Hangul, CJK and full-width forms take two.
int Columns(const QString& line) {
  int n = 0;
  for (const char32_t c : line.toUcs4())
    n += (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
                 (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF00 && c <= 0xFF60)
             ? 2
             : 1;
  return n;
}

std::optional<int> TypeOfName(const QString& name) {
  TSheetJob job;
  const QString error = ParseSheetArguments({QStringLiteral("-t"), name, QStringLiteral("a.jpg"),
                                             QStringLiteral("-o"), QStringLiteral("a-sheet.jpg")},
                                            job);
  return error.isEmpty() ? std::optional<int>(job.Type) : std::nullopt;
}

// The help fits a terminal of 80 columns and lists the names --type takes: every name in its
// table is accepted for its row's type, as are the window's captions with their blanks and
// the titles; every type has a row.
TEST(SheetArgumentsTest, HelpFitsEightyColumnsAndTypeTakesEveryNameItLists) {
  const TRun run = RunSheet({QStringLiteral("--help")});
  ASSERT_EQ(run.Exit, 0);
  const QStringList lines = run.Out.split(QLatin1Char('\n'));
  for (const QString& line : lines) EXPECT_LE(Columns(line), 80) << line.toStdString();

  // The table's rows: number, names (", " between them), size, tile, count.
  const qsizetype header = lines.indexOf(QRegularExpression(QStringLiteral("  번호 .*")));
  ASSERT_GT(header, 0) << run.Out.toStdString();
  std::set<int> rows;
  for (qsizetype i = header + 1; i < lines.size() && !lines[i].trimmed().isEmpty(); ++i) {
    SCOPED_TRACE(lines[i].toStdString());
    const QStringList fields =
        lines[i].trimmed().split(QRegularExpression(QStringLiteral("\\s{2,}")));
    ASSERT_EQ(fields.size(), 5);
    const int type = fields[0].toInt();
    rows.insert(type);
    for (const QString& name : fields[1].split(QStringLiteral(", "))) {
      EXPECT_EQ(TypeOfName(name), type) << name.toStdString();
      EXPECT_EQ(TypeOfName(name.toUpper()), type) << name.toStdString();
    }
    EXPECT_EQ(TypeOfName(fields[0]), type);
  }
  EXPECT_EQ(rows, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
  // As the window writes them: the buttons and the title above the sheet.
  TPhotoTypes types;
  InitPhotoTypes(types);
  for (int i = 0; i < kPhotoTypeCount; ++i) {
    EXPECT_EQ(TypeOfName(PhotoTypeCaption(i)), i) << i;
    EXPECT_EQ(TypeOfName(types[i].Title), i) << i;
  }
  EXPECT_EQ(TypeOfName(QStringLiteral("wallet")), 6);
  EXPECT_EQ(TypeOfName(QStringLiteral("지갑형")), 6);
  for (const char* wrong : {"여권사진", "7", "-1", "Wall", ""})
    EXPECT_EQ(TypeOfName(QString::fromUtf8(wrong)), std::nullopt) << wrong;
}

// --crop follows the editor's rules: the tile's shape (give or take the 2 pixels of rounding
// the frame to whole pixels) and at least half a tile; anything else is refused with the
// reason before any work. The crops the window makes itself always pass.
TEST(SheetArgumentsTest, CropFollowsTheEditorsRules) {
  struct TCase {
    int Type;
    TRect Crop;
    const char* Refusal;  // part of the reason, nullptr: accepted
  };
  const TCase cases[] = {
      {0, {0, 0, 295, 354}, nullptr},        // one tile, 295 x 354
      {0, {10, 10, 307, 366}, nullptr},      // 297 x 356: off the shape by rounding only
      {0, {0, 0, 147, 177}, nullptr},        // the smallest frame the editor gives back
      {0, {0, 0, 300, 354}, "칸의 모양"},    // 5 pixels too wide
      {0, {0, 0, 400, 400}, "칸의 모양"},    // square
      {0, {0, 0, 146, 175}, "칸의 절반"},    // the shape, below half a tile
      {4, {0, 40, 1200, 1000}, nullptr},     // 590 x 472: landscape 5 : 4
      {4, {0, 0, 1200, 1000}, "칸의 모양"},  // 6 : 5
      {6, {100, 50, 700, 850}, nullptr},     // 708 x 944: 3 : 4
      {6, {0, 0, 353, 471}, "칸의 절반"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(QStringLiteral("type %1 crop %2,%3,%4,%5")
                     .arg(c.Type)
                     .arg(c.Crop.Left)
                     .arg(c.Crop.Top)
                     .arg(c.Crop.Right)
                     .arg(c.Crop.Bottom)
                     .toStdString());
    TSheetJob job;
    const QString error = ParseSheetArguments(
        {QStringLiteral("-t"), QString::number(c.Type), QStringLiteral("--crop"),
         QStringLiteral("%1,%2,%3,%4")
             .arg(c.Crop.Left)
             .arg(c.Crop.Top)
             .arg(c.Crop.Right)
             .arg(c.Crop.Bottom),
         QStringLiteral("a.jpg"), QStringLiteral("-o"), QStringLiteral("a-sheet.jpg")},
        job);
    if (c.Refusal)
      EXPECT_TRUE(error.contains(QString::fromUtf8(c.Refusal))) << error.toStdString();
    else
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  }
  // The automatic crop of any photo, for every type, is a crop the rules take.
  TPhotoTypes types;
  InitPhotoTypes(types);
  for (int t = 0; t < kPhotoTypeCount; ++t) {
    const QSize tile = TileSizeOf(types[t]);
    for (const QSize photo : {QSize(3000, 2000), QSize(1001, 1999), QSize(777, 3333),
                              QSize(tile.width() + 1, tile.height() + 7)}) {
      TRect crop;
      FitRect({0, 0, tile.width(), tile.height()}, {0, 0, photo.width(), photo.height()}, crop);
      EXPECT_EQ(CropRuleProblem(crop, tile), QString())
          << t << " " << photo.width() << "x" << photo.height();
    }
  }
  // Through the program: status 2, the reason, nothing written.
  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("p.jpg"));
  WriteJpeg(MakePatternImage(900, 1200, 2), photo);
  const TRun run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--crop"),
                             QStringLiteral("0,0,600,600"), photo, QStringLiteral("-o"),
                             dir.filePath(QStringLiteral("s.jpg"))});
  EXPECT_TRUE(Refused(run, 2, QStringLiteral("칸의 모양"), dir.filePath(QStringLiteral("s.jpg"))));
}

// A sheet file that is there already and read-only is left as it is, with a Korean reason
// (the system's words were English), and a photo that may not be read is said in Korean too.
// Root may read and write any file: as root the command runs as "nobody", which setpriv starts
// where the build is open to other users.
TEST_F(SheetCommandTest, FilesThatMayNotBeTouchedAreSaidInKorean) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                   QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                   QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  const auto readable = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
  ASSERT_TRUE(QFile::setPermissions(dir.path(), all));
  const QString photo = dir.filePath(QStringLiteral("a.jpg"));
  WriteJpeg(MakePatternImage(800, 1000, 1), photo);
  ASSERT_TRUE(QFile::setPermissions(photo, readable));
  const QString sheet = dir.filePath(QStringLiteral("a-sheet.jpg"));
  {
    QFile old(sheet);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("kept");
  }
  ASSERT_TRUE(QFile::setPermissions(sheet, readable));
  QString program = QStringLiteral(KESTRIN_SHEET_EXE);
  QStringList args{QStringLiteral("-t"), QStringLiteral("1"), photo, QStringLiteral("-o"), sheet};
  if (::geteuid() == 0) {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const QStringList asNobody{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                               QStringLiteral("--clear-groups"), program};
    QProcess probe;
    probe.start(setpriv, asNobody + QStringList{QStringLiteral("--version")});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
      GTEST_SKIP() << "the build is not open to other users";
    program = setpriv;
    args = asNobody + args;
  }
  QProcess run;
  run.start(program, args);
  ASSERT_TRUE(run.waitForFinished(120000));
  const QString err = QString::fromUtf8(run.readAllStandardError());
  EXPECT_EQ(run.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("이미 있는 파일이 읽기 전용이어서 바꿀 수 없습니다")))
      << err.toStdString();
  EXPECT_EQ(ReadAll(sheet), QByteArray("kept"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

  // A photo that may not be read says so in Korean too, not in the system's words.
  ASSERT_TRUE(QFile::setPermissions(photo, QFileDevice::ReadOwner));
  args.replace(args.indexOf(sheet), dir.filePath(QStringLiteral("b-sheet.jpg")));
  run.start(program, args);
  ASSERT_TRUE(run.waitForFinished(120000));
  const QString unread = QString::fromUtf8(run.readAllStandardError());
  EXPECT_EQ(run.exitCode(), 1) << unread.toStdString();
  EXPECT_TRUE(unread.contains(QStringLiteral("파일을 읽을 수 없습니다")) &&
              unread.contains(QStringLiteral("읽을 권한이 없습니다")))
      << unread.toStdString();

  // A folder that may not be opened is not one without photos.
  const QString closed = dir.filePath(QStringLiteral("closed"));
  ASSERT_TRUE(QDir().mkpath(closed));
  WriteJpeg(MakePatternImage(800, 1000, 2), closed + QStringLiteral("/c.jpg"));
  ASSERT_TRUE(QFile::setPermissions(
      closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const QString out = dir.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(out));
  ASSERT_TRUE(QFile::setPermissions(out, all));
  args.replace(args.indexOf(photo), closed);
  args.replace(args.indexOf(dir.filePath(QStringLiteral("b-sheet.jpg"))), out);
  run.start(program, args);
  ASSERT_TRUE(run.waitForFinished(120000));
  const QString shut = QString::fromUtf8(run.readAllStandardError());
  EXPECT_EQ(run.exitCode(), 1) << shut.toStdString();
  EXPECT_TRUE(
      shut.contains(closed + QStringLiteral(": 폴더를 열 수 없습니다: 읽을 권한이 없습니다")))
      << shut.toStdString();
}

// A photo smaller than a tile is refused for its size, also when a face fit or a new
// background is asked for (the face search would otherwise speak first, of no face).
TEST_F(SheetCommandTest, APhotoSmallerThanATileIsRefusedForItsSizeWhateverIsAsked) {
  const QString small = FPhotos.filePath(QStringLiteral("small.jpg"));
  WriteJpeg(MakePatternImage(120, 150, 4), small);
  const QString out = FPhotos.filePath(QStringLiteral("small-sheet.jpg"));
  for (const QStringList& asked :
       {QStringList{}, QStringList{QStringLiteral("--face")},
        QStringList{QStringLiteral("--background"), QStringLiteral("white")}}) {
    SCOPED_TRACE(asked.join(' ').toStdString());
    const TRun run = RunSheet(QStringList{QStringLiteral("-t"), QStringLiteral("2")} + asked +
                              QStringList{small, QStringLiteral("-o"), out});
    EXPECT_TRUE(Refused(run, 1, QStringLiteral("최소 요구 크기"), out));
  }
}

// Ctrl-C during a run of many photos: the sheets being made are finished and written, the
// rest are not started, the run ends with 130 and says so, and no temporary file stays in the
// output folder. (Were the run done before the signal came, every sheet is there, whole.)
TEST_F(SheetCommandTest, CtrlCLeavesOnlyWholeSheets) {
  const QString in = FPhotos.filePath(QStringLiteral("many"));
  const QString out = FPhotos.filePath(QStringLiteral("many-out"));
  ASSERT_TRUE(QDir().mkpath(in));
  ASSERT_TRUE(QDir().mkpath(out));
  constexpr int kPhotos = 16;
  for (int i = 0; i < kPhotos; ++i)
    WriteJpeg(MakePatternImage(3000, 4000, static_cast<unsigned>(i + 1)),
              in + QStringLiteral("/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
  // With a photo that is not there after the folder, and a report: a run stopped before it
  // still says that failure, and the report has a line for every photo.
  const QString report = FPhotos.filePath(QStringLiteral("many.jsonl"));
  QProcess run;
  run.start(
      QStringLiteral(KESTRIN_SHEET_EXE),
      {QStringLiteral("-t"), QStringLiteral("0"), in, FPhotos.filePath(QStringLiteral("gone.jpg")),
       QStringLiteral("-o"), out, QStringLiteral("--report"), report});
  ASSERT_TRUE(run.waitForStarted());
  const auto sheets = [&] {
    return QDir(out).entryList({QStringLiteral("*-sheet.jpg")}, QDir::Files);
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !sheets().isEmpty() || run.state() == QProcess::NotRunning; }, 120000));
  // Only to the command while it runs: a pid of 0 would be the test's own process group.
  const QDateTime killedAt = QDateTime::currentDateTime();
  if (const qint64 pid = run.processId(); run.state() == QProcess::Running && pid > 0)
    ::kill(static_cast<pid_t>(pid), SIGINT);
  ASSERT_TRUE(run.waitForFinished(120000));
  const QString err = QString::fromUtf8(run.readAllStandardError());
  const QStringList made = sheets();
  if (run.exitStatus() == QProcess::CrashExit) {
    // Ctrl-C came after the last sheet, once the command had left it to the system again.
    EXPECT_EQ(run.exitCode(), SIGINT);
    EXPECT_EQ(made.size(), kPhotos) << err.toStdString();
  } else if (run.exitCode() == 1) {
    // All made, the missing photo failed: the run had ended before the signal came, so every
    // sheet was written before it (a command that ignored Ctrl-C would go on writing).
    EXPECT_EQ(made.size(), kPhotos);
    for (const QString& name : made)
      EXPECT_LE(QFileInfo(out + QLatin1Char('/') + name).lastModified(), killedAt)
          << name.toStdString();
  } else {
    EXPECT_EQ(run.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("gone.jpg: 파일을 찾을 수 없습니다")))
        << err.toStdString();
    const QList<QByteArray> lines = ReadAll(report).trimmed().split('\n');
    EXPECT_EQ(lines.size(), kPhotos + 1);
    const qsizetype notMade = ReadAll(report).count("중단되어 만들지 않았습니다");
    EXPECT_EQ(notMade, kPhotos - made.size());
    EXPECT_TRUE(
        err.contains(QStringLiteral("중단했습니다. 시트 %1장 만듦, 1장 실패, %2장은 만들지 않음")
                         .arg(made.size())
                         .arg(notMade)))
        << err.toStdString();
  }
  // Only whole sheets: no temporary file beside them, and each decodes at the sheet's size.
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), made);
  for (const QString& name : made)
    EXPECT_EQ(QImage(out + QLatin1Char('/') + name).size(), QSize(1500, 2100))
        << name.toStdString();

  // Started to ignore Ctrl-C (nohup, a script's job in the background), it makes every sheet.
  ASSERT_TRUE(QDir(out).removeRecursively());
  QProcess ignoring;
  ignoring.setChildProcessModifier([] { std::signal(SIGINT, SIG_IGN); });
  ignoring.start(QStringLiteral(KESTRIN_SHEET_EXE),
                 {QStringLiteral("-t"), QStringLiteral("0"), in, QStringLiteral("-o"), out});
  ASSERT_TRUE(ignoring.waitForStarted());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !sheets().isEmpty() || ignoring.state() == QProcess::NotRunning; }, 120000));
  if (const qint64 pid = ignoring.processId(); ignoring.state() == QProcess::Running && pid > 0)
    ::kill(static_cast<pid_t>(pid), SIGINT);
  ASSERT_TRUE(ignoring.waitForFinished(120000));
  EXPECT_EQ(ignoring.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(ignoring.exitCode(), 0) << ignoring.readAllStandardError().toStdString();
  EXPECT_EQ(sheets().size(), kPhotos);
}

// The output folder inside the folder of photos, given with them as the shell spells
// "photos/*": a second run after a photo changed writes the same names again, with the new
// photo's result under the first name, and takes none of the earlier results for photos.
TEST_F(SheetCommandTest, AnOutputFolderAmongTheInputsHoldsNoPhotosOfItsOwnResults) {
  const struct {
    const char* Name;
    QStringList Options;
    QStringList Photos;
  } cases[] = {
      {"single", {QStringLiteral("--single")}, {QStringLiteral("p1.jpg")}},
      {"sheets", {}, {QStringLiteral("p1.jpg"), QStringLiteral("p1.png")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString dir = FPhotos.filePath(QString::fromLatin1(c.Name));
    const QString out = dir + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    QStringList firstNames;
    QByteArray firstResult;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      for (const QString& photo : c.Photos)
        ASSERT_TRUE(MakePatternImage(800, 1000, static_cast<unsigned>(round + 1))
                        .save(dir + QLatin1Char('/') + photo));
      QStringList inputs;
      for (const QString& entry :
           QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        inputs << dir + QLatin1Char('/') + entry;
      const TRun run = RunSheet(QStringList{QStringLiteral("-t"), QStringLiteral("0")} + c.Options +
                                inputs + QStringList{QStringLiteral("-o"), out});
      EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
      const QStringList names = QDir(out).entryList(QDir::Files, QDir::Name);
      const QByteArray result = ReadAll(out + QLatin1Char('/') + names.value(0));
      if (round == 0) {
        EXPECT_EQ(names.size(), c.Photos.size());
        firstNames = names;
        firstResult = result;
      } else {
        EXPECT_EQ(names, firstNames) << run.Err.toStdString();
        EXPECT_NE(result, firstResult);
      }
    }
  }
}

// The same photo given twice, by another spelling, through its folder or through a link, is
// made once: one sheet and one report line for each photo, and no word of another photo.
TEST_F(SheetCommandTest, ThePhotoGivenTwiceIsMadeOnce) {
  const QString in = FPhotos.filePath(QStringLiteral("twice"));
  ASSERT_TRUE(QDir().mkpath(in));
  WriteJpeg(MakePatternImage(800, 1000, 1), in + QStringLiteral("/a.jpg"));
  WriteJpeg(MakePatternImage(800, 1000, 2), in + QStringLiteral("/b.jpg"));
  const QString linked = FPhotos.filePath(QStringLiteral("linked.jpg"));
  ASSERT_TRUE(QFile::link(in + QStringLiteral("/a.jpg"), linked));
  const struct {
    QStringList Inputs;
    int Photos;
  } cases[] = {
      {{QStringLiteral("twice/a.jpg"), QStringLiteral("./twice/a.jpg")}, 1},
      {{QStringLiteral("twice"), QStringLiteral("twice/")}, 2},
      {{QStringLiteral("twice"), QStringLiteral("twice/a.jpg"), QStringLiteral("linked.jpg")}, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Inputs.join(' ').toStdString());
    const QString out = FPhotos.filePath(QStringLiteral("out%1").arg(++n));
    const QString report = FPhotos.filePath(QStringLiteral("twice%1.jsonl").arg(n));
    const TRun run =
        RunSheet(QStringList{QStringLiteral("-t"), QStringLiteral("0")} + c.Inputs +
                     QStringList{QStringLiteral("-o"), out, QStringLiteral("--report"), report},
                 QProcessEnvironment::systemEnvironment(), FPhotos.path());
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), c.Photos) << run.Err.toStdString();
    EXPECT_EQ(ReadAll(report).trimmed().split('\n').size(), c.Photos);
    EXPECT_FALSE(run.Err.contains(QStringLiteral("다른 사진"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("같은 사진을 두 번 이상 주었습니다")))
        << run.Err.toStdString();
  }
}

// Where the sheets go: never through a symbolic link; "-" is standard output; a file only
// with a suffix the command writes; several photos only into a folder; a sheet name taken by
// another sheet or by a photo of the run gets "-2", "-3", said on standard error, and a photo
// of the run is never written over.
TEST_F(SheetCommandTest, OutputNeverReplacesWhatItShouldNot) {
  const QString in = FPhotos.filePath(QStringLiteral("in"));
  ASSERT_TRUE(QDir().mkpath(in + QStringLiteral("/more")));
  const QString a = in + QStringLiteral("/a.jpg");
  WriteJpeg(MakePatternImage(800, 1000, 1), a);
  WriteJpeg(MakePatternImage(800, 1000, 2), in + QStringLiteral("/b.jpg"));
  const QString keep = FPhotos.filePath(QStringLiteral("keep.txt"));
  {
    QFile f(keep);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("someone's file");
  }
  const auto t0 = QStringList{QStringLiteral("-t"), QStringLiteral("0")};

  // A link where the sheet would go, whether named by -o, made in a folder or dangling: the
  // link is named, left as it is, and what it points to is untouched.
  const QString link = FPhotos.filePath(QStringLiteral("link.jpg"));
  ASSERT_TRUE(QFile::link(keep, link));
  TRun run = RunSheet(t0 + QStringList{a, QStringLiteral("-o"), link});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(run.Err.contains(link) && run.Err.contains(QStringLiteral("심볼릭 링크")))
      << run.Err.toStdString();
  EXPECT_EQ(ReadAll(keep), QByteArray("someone's file"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  // With a report, the refused photo has its line there, saying why.
  const QString report = FPhotos.filePath(QStringLiteral("refused.jsonl"));
  run =
      RunSheet(t0 + QStringList{a, QStringLiteral("-o"), link, QStringLiteral("--report"), report});
  EXPECT_EQ(run.Exit, 1);
  const QList<QByteArray> lines = ReadAll(report).trimmed().split('\n');
  ASSERT_EQ(lines.size(), 1) << ReadAll(report).toStdString();
  const QJsonObject refused = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(refused.value(QStringLiteral("photo")).toString(), a);
  EXPECT_TRUE(
      refused.value(QStringLiteral("error")).toString().contains(QStringLiteral("심볼릭 링크")))
      << lines[0].toStdString();
  const QString dangling = FPhotos.filePath(QStringLiteral("dangling.jpg"));
  ASSERT_TRUE(QFile::link(FPhotos.filePath(QStringLiteral("nowhere.jpg")), dangling));
  run = RunSheet(t0 + QStringList{a, QStringLiteral("-o"), dangling});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(run.Err.contains(dangling)) << run.Err.toStdString();
  EXPECT_FALSE(QFile::exists(FPhotos.filePath(QStringLiteral("nowhere.jpg"))));
  // Nor is the report written through a link, to a file or to nowhere: refused before any
  // sheet is made.
  const QString reportLink = FPhotos.filePath(QStringLiteral("report-link"));
  const QString reportNowhere = FPhotos.filePath(QStringLiteral("report-nowhere"));
  ASSERT_TRUE(QFile::link(keep, reportLink));
  ASSERT_TRUE(QFile::link(FPhotos.filePath(QStringLiteral("nowhere.json")), reportNowhere));
  for (const QString& r : {reportLink, reportNowhere}) {
    const QString out = FPhotos.filePath(QStringLiteral("via-report-link.jpg"));
    run = RunSheet(t0 + QStringList{a, QStringLiteral("-o"), out, QStringLiteral("--report"), r});
    EXPECT_NE(run.Exit, 0);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("심볼릭 링크"))) << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
  }
  EXPECT_EQ(ReadAll(keep), QByteArray("someone's file"));
  EXPECT_FALSE(QFile::exists(FPhotos.filePath(QStringLiteral("nowhere.json"))));
  const QString linked = FPhotos.filePath(QStringLiteral("linked"));
  ASSERT_TRUE(QDir().mkpath(linked));
  ASSERT_TRUE(QFile::link(keep, linked + QStringLiteral("/a-sheet.jpg")));
  run = RunSheet(t0 + QStringList{a, in + QStringLiteral("/b.jpg"), QStringLiteral("-o"), linked});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(run.Err.contains(QStringLiteral("a-sheet.jpg"))) << run.Err.toStdString();
  EXPECT_EQ(ReadAll(keep), QByteArray("someone's file"));
  EXPECT_TRUE(QFileInfo(linked + QStringLiteral("/b-sheet.jpg")).isFile());

  // "-": the sheet on standard output, the same bytes as the file; PNG when asked.
  const QString file = FPhotos.filePath(QStringLiteral("a1.jpg"));
  ASSERT_EQ(RunSheet(t0 + QStringList{a, QStringLiteral("-o"), file}).Exit, 0);
  run = RunSheet(t0 + QStringList{a, QStringLiteral("-o"), QStringLiteral("-")});
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.OutBytes == ReadAll(file));
  EXPECT_FALSE(QFile::exists(QStringLiteral("-.jpg")));
  const QString png = FPhotos.filePath(QStringLiteral("a1.png"));
  ASSERT_EQ(RunSheet(t0 + QStringList{a, QStringLiteral("-o"), png}).Exit, 0);
  run = RunSheet(
      t0 + QStringList{QStringLiteral("--png"), a, QStringLiteral("-o"), QStringLiteral("-")});
  EXPECT_EQ(run.Exit, 0);
  EXPECT_TRUE(run.OutBytes.startsWith("\x89PNG"));
  EXPECT_TRUE(run.OutBytes == ReadAll(png));

  // Refused before anything is made (status 2): an unknown suffix, names the command can
  // write listed; several photos or a folder into a file name or onto standard output.
  const QString before = QDir(FPhotos.path()).entryList(QDir::AllEntries | QDir::Hidden).join('|');
  struct TBad {
    QStringList Args;
    const char* Says;
  };
  const TBad bad[] = {
      {{a, QStringLiteral("-o"), FPhotos.filePath(QStringLiteral("x.tif"))}, ".png"},
      {{a, QStringLiteral("-o"), FPhotos.filePath(QStringLiteral("x.2024"))}, ".pdf"},
      // One photo file: only the formats it can be written in.
      {{QStringLiteral("--single"), a, QStringLiteral("-o"),
        FPhotos.filePath(QStringLiteral("x.tif"))},
       "사진 파일은 .jpg(.jpeg), .png 로 저장합니다"},
      {{a, in + QStringLiteral("/b.jpg"), QStringLiteral("-o"),
        FPhotos.filePath(QStringLiteral("out.jpg"))},
       "폴더"},
      {{in, QStringLiteral("-o"), FPhotos.filePath(QStringLiteral("out.png"))}, "폴더"},
      {{a, QStringLiteral("-o"), keep + QStringLiteral("/")}, "폴더"},
      {{a, in + QStringLiteral("/b.jpg"), QStringLiteral("-o"), QStringLiteral("-")}, "표준 출력"},
      // "--report" taken for a switch: the photo after it would have become the report.
      {{QStringLiteral("--report"), a, in + QStringLiteral("/b.jpg"), QStringLiteral("-o"),
        FPhotos.filePath(QStringLiteral("reported/"))},
       "점검 결과"},
      {{a, QStringLiteral("--report"), FPhotos.filePath(QStringLiteral("a1.png")),
        QStringLiteral("-o"), FPhotos.filePath(QStringLiteral("x.jpg"))},
       "점검 결과"},
      // "--" where the output's name should be: no sheet called "--.jpg".
      {{a, QStringLiteral("-o"), QStringLiteral("--")}, "저장할 파일이나 폴더가 없습니다"},
  };
  const QByteArray photoBefore = ReadAll(a);
  for (const TBad& c : bad) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    // In the photos' folder, so that a file made under a relative name ("--.jpg") is seen.
    run = RunSheet(t0 + c.Args, QProcessEnvironment::systemEnvironment(), FPhotos.path());
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Err.contains(QString::fromUtf8(c.Says))) << run.Err.toStdString();
    EXPECT_TRUE(run.OutBytes.isEmpty());
  }
  EXPECT_EQ(QDir(FPhotos.path()).entryList(QDir::AllEntries | QDir::Hidden).join('|'), before);
  EXPECT_EQ(ReadAll(a), photoBefore);

  // The same sheet name from three photos: -2 and -3, each said.
  WriteJpeg(MakePatternImage(800, 1000, 3), in + QStringLiteral("/more/a.jpg"));
  ASSERT_TRUE(MakePatternImage(800, 1000, 6).save(in + QStringLiteral("/a.png")));
  const QString out = FPhotos.filePath(QStringLiteral("out"));
  run = RunSheet(t0 + QStringList{a, in + QStringLiteral("/more/a.jpg"),
                                  in + QStringLiteral("/a.png"), QStringLiteral("-o"), out});
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_EQ(QDir(out).entryList(QDir::Files),
            QStringList({"a-sheet-2.jpg", "a-sheet-3.jpg", "a-sheet.jpg"}));
  EXPECT_TRUE(run.Err.contains(QStringLiteral("more/a.jpg")) &&
              run.Err.contains(QStringLiteral("a-sheet-2.jpg")) &&
              run.Err.contains(QStringLiteral("a.png")) &&
              run.Err.contains(QStringLiteral("a-sheet-3.jpg")))
      << run.Err.toStdString();
  EXPECT_EQ(run.Err.count('\n'), 2) << run.Err.toStdString();
  // Names that differ only in letter case are one file on a USB stick or a Windows share:
  // the second sheet takes the next name rather than the place of the first.
  ASSERT_TRUE(QDir().mkpath(in + QStringLiteral("/x")) && QDir().mkpath(in + QStringLiteral("/y")));
  WriteJpeg(MakePatternImage(800, 1000, 7), in + QStringLiteral("/x/Kim.jpg"));
  WriteJpeg(MakePatternImage(800, 1000, 8), in + QStringLiteral("/y/kim.JPG"));
  const QString usb = FPhotos.filePath(QStringLiteral("usb"));
  run = RunSheet(t0 + QStringList{in + QStringLiteral("/x/Kim.jpg"),
                                  in + QStringLiteral("/y/kim.JPG"), QStringLiteral("-o"), usb});
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  const QStringList onUsb = QDir(usb).entryList(QDir::Files);
  EXPECT_EQ(QSet<QString>(onUsb.begin(), onUsb.end()),
            QSet<QString>({"Kim-sheet.jpg", "kim-sheet-2.jpg"}));
  EXPECT_TRUE(run.Err.contains(QStringLiteral("kim-sheet-2.jpg"))) << run.Err.toStdString();

  // A sheet name that is another photo of the run: that photo stays, the sheet takes the
  // next free name and says so.
  const QString here = FPhotos.filePath(QStringLiteral("here"));
  ASSERT_TRUE(QDir().mkpath(here));
  WriteJpeg(MakePatternImage(800, 1000, 4), here + QStringLiteral("/a.jpg"));
  WriteJpeg(MakePatternImage(800, 1000, 5), here + QStringLiteral("/a-sheet.jpg"));
  const QByteArray photo = ReadAll(here + QStringLiteral("/a-sheet.jpg"));
  run = RunSheet(t0 + QStringList{QStringLiteral("a.jpg"), QStringLiteral("a-sheet.jpg"),
                                  QStringLiteral("-o"), QStringLiteral(".")},
                 QProcessEnvironment::systemEnvironment(), here);
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_EQ(ReadAll(here + QStringLiteral("/a-sheet.jpg")), photo);
  EXPECT_EQ(QDir(here).entryList(QDir::Files),
            QStringList({"a-sheet-2.jpg", "a-sheet-sheet.jpg", "a-sheet.jpg", "a.jpg"}));
  EXPECT_TRUE(run.Err.contains(QStringLiteral("a-sheet.jpg 은(는) 이번에 처리하는 사진입니다")))
      << run.Err.toStdString();
  // The reason given is the first name's own, also where a photo of the run stood in the way
  // of a later name: a.png's first name is a.jpg's sheet, its second the photo a-sheet-2.jpg.
  const QString both = FPhotos.filePath(QStringLiteral("both"));
  ASSERT_TRUE(QDir().mkpath(both));
  WriteJpeg(MakePatternImage(800, 1000, 4), both + QStringLiteral("/a.jpg"));
  ASSERT_TRUE(MakePatternImage(800, 1000, 6).save(both + QStringLiteral("/a.png")));
  WriteJpeg(MakePatternImage(800, 1000, 5), both + QStringLiteral("/a-sheet-2.jpg"));
  run = RunSheet(
      t0 + QStringList{QStringLiteral("a.jpg"), QStringLiteral("a.png"),
                       QStringLiteral("a-sheet-2.jpg"), QStringLiteral("-o"), QStringLiteral(".")},
      QProcessEnvironment::systemEnvironment(), both);
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(QStringLiteral(
      "a.png 의 시트를 a-sheet-3.jpg (으)로 저장합니다. a-sheet.jpg 은(는) 다른 사진의 시트 "
      "이름입니다")))
      << run.Err.toStdString();

  // Standard output on a terminal gets no picture bytes.
  if (!QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) {
    QProcess p;
    p.start(QStringLiteral("script"),
            {QStringLiteral("-qec"),
             QStringLiteral("'%1' -t 0 '%2' -o -").arg(QStringLiteral(KESTRIN_SHEET_EXE), a),
             QStringLiteral("/dev/null")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray shown = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(shown).contains(QStringLiteral("터미널"))) << shown.data();
    EXPECT_FALSE(shown.contains("JFIF"));
  }
}

// No display: the command loads no window-system plugin, so a platform that cannot start
// (xcb without an X server) does not matter. On a terminal it shows its progress line.
TEST_F(SheetCommandTest, NeedsNoDisplayAndShowsProgressOnATerminal) {
  const QString in = FPhotos.filePath(QStringLiteral("in"));
  ASSERT_TRUE(QDir().mkpath(in));
  for (int i = 1; i <= 3; ++i)
    WriteJpeg(MakePatternImage(700, 900, i), in + QStringLiteral("/p%1.jpg").arg(i));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
  TRun run = RunSheet({QStringLiteral("-t"), QStringLiteral("3"), in, QStringLiteral("-o"),
                       FPhotos.filePath(QStringLiteral("out"))},
                      env);
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_FALSE(run.Err.contains(QStringLiteral("platforms"))) << run.Err.toStdString();
  EXPECT_EQ(QDir(FPhotos.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 3);

  // script(1) gives the command a terminal.
  if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
    GTEST_SKIP() << "script(1) is not installed";
  const QString command =
      QStringLiteral("'%1' -t 3 '%2' -o '%3'")
          .arg(QStringLiteral(KESTRIN_SHEET_EXE), in, FPhotos.filePath(QStringLiteral("tty")));
  QProcess p;
  p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString shown = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 0) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("시트 3/3"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("남은 시간")));
  EXPECT_TRUE(shown.contains(QStringLiteral("시트 3장 만듦, 0장 실패")));

  // With --single the run makes photo files, and says so.
  p.start(QStringLiteral("script"), {QStringLiteral("-qec"),
                                     QStringLiteral("'%1' -t 3 --single '%2' -o '%3'")
                                         .arg(QStringLiteral(KESTRIN_SHEET_EXE), in,
                                              FPhotos.filePath(QStringLiteral("single"))),
                                     QStringLiteral("/dev/null")});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString single = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 0) << single.toStdString();
  EXPECT_TRUE(single.contains(QStringLiteral("사진 파일 3/3"))) << single.toStdString();
  EXPECT_TRUE(single.contains(QStringLiteral("사진 파일 3장 만듦, 0장 실패")));
  const TRun oneFile =
      RunSheet({QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("--single"),
                in + QStringLiteral("/p1.jpg"), in + QStringLiteral("/p2.jpg"),
                QStringLiteral("-o"), FPhotos.filePath(QStringLiteral("one.jpg"))});
  EXPECT_EQ(oneFile.Exit, 2);
  EXPECT_TRUE(oneFile.Err.contains(QStringLiteral("여러 사진의 사진 파일은 폴더에 저장합니다")))
      << oneFile.Err.toStdString();
}

// The PDF copy: one page of the print's true size (5 x 7 inch = 360 x 504 points) showing the
// sheet, its cross-reference table pointing at each object; the PNG copy says 300 ppi.
// The disk fills (or a quota is reached) as a file is saved over an older one: the save fails
// and the older file stays whole, for a file small enough to sit in the write buffer until the
// end as for a large one; no temporary file is left.
TEST(SheetFilesTest, AFileThatDoesNotFitOnTheDiskLeavesTheOldOneAsItWas) {
  for (const int size : {100, 100000}) {
    SCOPED_TRACE(size);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("report.json"));
    const QByteArray old("an older report\n");
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(old);
    }
    const int result = KestrinTest::RunWithFileSizeLimit(40, [&] {
      try {
        WriteFileAtomically(file, QByteArray(size, 'r'));
      } catch (const EKestrinError&) {
        return 1;
      }
      return 0;
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"report.json"});
  }
}

TEST(SheetFilesTest, PdfAndPngCopiesHaveThePrintsTrueSize) {
  TBitmap32 sheet;
  sheet.SetImage(MakePatternImage(1500, 2100, 3));
  const QByteArray pdf = EncodeSheetCopy(sheet, TSheetFormat::Pdf);
  ASSERT_TRUE(pdf.startsWith("%PDF-1.4\n"));
  EXPECT_TRUE(pdf.contains("/MediaBox [0 0 360 504]"));
  EXPECT_TRUE(pdf.contains("/Width 1500 /Height 2100"));
  EXPECT_TRUE(pdf.contains("q 360 0 0 504 0 0 cm /Im0 Do Q"));
  const qsizetype startxref = pdf.lastIndexOf("startxref\n");
  ASSERT_GT(startxref, 0);
  const qsizetype xref = pdf.mid(startxref + 10).split('\n').value(0).toLongLong();
  ASSERT_TRUE(pdf.mid(xref).startsWith("xref\n0 7\n"));
  const QList<QByteArray> rows = pdf.mid(xref).split('\n');
  for (int obj = 1; obj <= 6; ++obj) {
    const qsizetype at = rows.value(2 + obj).left(10).toLongLong();
    EXPECT_TRUE(pdf.mid(at).startsWith(QByteArray::number(obj) + " 0 obj\n")) << obj;
  }
  // The image stream is the order JPEG of the sheet.
  QBuffer order;
  BitmapToJpegStream(sheet, order);
  EXPECT_TRUE(pdf.contains("/Length " + QByteArray::number(order.data().size()) + " >>\nstream\n" +
                           order.data() + "\nendstream"));

  const QByteArray png = EncodeSheetCopy(sheet, TSheetFormat::Png);
  QImage decoded = QImage::fromData(png, "png");
  EXPECT_EQ(decoded.dotsPerMeterX(), 11811);
  EXPECT_EQ(decoded.dotsPerMeterY(), 11811);
  EXPECT_TRUE(SamePixels(decoded, sheet.Image()));

  EXPECT_THROW(EncodeSheetCopy(TBitmap32(), TSheetFormat::Jpeg), EKestrinError);
}

// "시트 저장": the dialog starts in Pictures with the photo's sheet name; the file is the
// window's order image at true size; no order is made and the sheet keeps its photo.
TEST_F(SheetCommandTest, SaveSheetInTheWindowKeepsACopyAndTheSheet) {
  const QString pictures = FHome.filePath(QStringLiteral("Pictures"));
  ASSERT_TRUE(QDir().mkpath(pictures));
  StartWindow();
  QTest::mouseClick(W->btnSaveSheet, Qt::LeftButton);        // nothing to save yet
  QTest::keyClick(W.get(), Qt::Key_S, Qt::ControlModifier);  // the same by the keyboard
  ASSERT_EQ(FBoxes.Seen.size(), 2u);
  EXPECT_EQ(FBoxes.Seen[1].Text, FBoxes.Seen[0].Text);
  // No type yet: both are asked for, in the order the window needs them.
  EXPECT_TRUE(
      FBoxes.Seen[0].Text.contains(QStringLiteral("증명사진 종류와 사진을 먼저 선택하세요")))
      << FBoxes.Seen[0].Text.toStdString();
  FBoxes.Seen.clear();

  const QString in = FPhotos.filePath(QStringLiteral("in"));
  ASSERT_TRUE(QDir().mkpath(in));
  WriteJpeg(MakePatternImage(900, 1200, 9), in + QStringLiteral("/민수.jpg"));
  const QImage window = WindowSheet(in, 1, std::nullopt);

  struct TCase {
    QString Name;  // typed into the dialog
    int Filter;    // name filter chosen: 0 JPEG, 1 PNG, 2 PDF
    QString File;  // what arrives in Pictures
  };
  const TCase cases[] = {
      {QString(), 0, QStringLiteral("민수-sheet.jpg")},  // the proposed name
      {QString(), 1, QStringLiteral("민수-sheet.png")},  // another type changes the suffix
      {QStringLiteral("copy.png"), 0, QStringLiteral("copy.png")},
      {QStringLiteral("print"), 2, QStringLiteral("print.pdf")},
      {QStringLiteral("<b>시트.jpg"), 0, QStringLiteral("<b>시트.jpg")},  // tags as text
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    QString seenDir, seenName;
    QTimer poll;
    bool handled = false;
    QString typed;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QFileDialog* dlg = ShownFileDialog();
      if (!dlg) return;
      if (clock.elapsed() > 15000) {  // never leave the test waiting on a dialog
        ADD_FAILURE() << "the save dialog did not close";
        QMetaObject::invokeMethod(dlg, "reject");
        return;
      }
      if (!handled) {
        handled = true;
        seenDir = dlg->directory().absolutePath();
        seenName = QFileInfo(dlg->selectedFiles().value(0)).fileName();
        // As a user does it: the type from the list, then the name typed over.
        auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(types && name);
        types->setCurrentIndex(c.Filter);
        // A choice in the list emits both of the box's signals.
        emit types->activated(c.Filter);
        emit types->textActivated(types->itemText(c.Filter));
        if (!c.Name.isEmpty()) name->setText(c.Name);
        typed = QFileInfo(dlg->selectedFiles().value(0)).fileName();
      }
      QMetaObject::invokeMethod(dlg, "accept");
    });
    poll.start(10);
    QTest::mouseClick(W->btnSaveSheet, Qt::LeftButton);
    EXPECT_EQ(seenDir, pictures);
    EXPECT_EQ(seenName, QStringLiteral("민수-sheet.jpg"));
    EXPECT_TRUE(FBoxes.Seen.empty()) << FBoxes.Seen[0].Text.toStdString();
    const QString saved = pictures + QLatin1Char('/') + c.File;
    ASSERT_TRUE(QFile::exists(saved)) << typed.toStdString();
    // A bar says where the file went and opens its folder.
    EXPECT_TRUE(W->OrderNotice->isVisible());
    EXPECT_TRUE(W->OrderNotice->lblText->text().endsWith(saved))
        << W->OrderNotice->lblText->text().toStdString();
    EXPECT_EQ(W->OrderNotice->btnAction->text(), QStringLiteral("폴더 열기"));
    EXPECT_EQ(KestrinTest::ShownToolTip(W->OrderNotice->toolTip()), saved);
    const QByteArray bytes = ReadAll(saved);
    if (c.File.endsWith(QStringLiteral(".pdf"))) {
      EXPECT_TRUE(bytes.startsWith("%PDF-1.4"));
    } else {
      QImage image = QImage::fromData(bytes);
      EXPECT_EQ(image.dotsPerMeterX(), 11811);
      if (c.File.endsWith(QStringLiteral(".png"))) {
        EXPECT_TRUE(SamePixels(image, window));
      } else {
        EXPECT_EQ(ReadMarkers(bytes).App2Icc, 1);
      }
    }
  }
  // A name typed without a suffix that names an existing file once the suffix is added: the
  // dialog asks before replacing it; "No" keeps the file.
  {
    const QString existing = pictures + QStringLiteral("/민수-sheet.jpg");
    const QByteArray before = ReadAll(existing);
    ASSERT_FALSE(before.isEmpty());
    QString question;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    bool typed = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        question = box->text();
        box->reject();
        return;
      }
      QFileDialog* dlg = ShownFileDialog();
      if (!dlg) return;
      if (!question.isEmpty() || clock.elapsed() > 15000) {
        QMetaObject::invokeMethod(dlg, "reject");
        return;
      }
      if (!typed) {
        typed = true;
        dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("민수-sheet"));
        QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
      }
    });
    poll.start(10);
    QTest::mouseClick(W->btnSaveSheet, Qt::LeftButton);
    EXPECT_TRUE(question.contains(QStringLiteral("민수-sheet.jpg"))) << question.toStdString();
    EXPECT_EQ(ReadAll(existing), before);
  }
  // A name with a dot but none of the sheet's suffixes comes back from the dialog as typed and
  // gets ".jpg" here: the file of that final name is replaced only after the question, which
  // "No" answers by keeping it and "Yes" by replacing it.
  {
    const QString existing = pictures + QStringLiteral("/passport.2024.jpg");
    {
      QFile f(existing);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("kept");
    }
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
      SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
      FBoxes.Seen.clear();
      FBoxes.Answers = {answer};
      bool typed = false;
      QString dialogAsked;  // a question of the dialog itself (none: no such file)
      QElapsedTimer clock;
      clock.start();
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          dialogAsked = box->text();
          box->reject();
          return;
        }
        QFileDialog* dlg = ShownFileDialog();
        if (!dlg) return;
        if (typed || clock.elapsed() > 15000) {  // never leave the test waiting on a dialog
          QMetaObject::invokeMethod(dlg, "reject");
          return;
        }
        typed = true;
        // Typed as a user types: into the name field with the keyboard focus, which takes the
        // proposed name's selection in the list away.
        auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        dlg->activateWindow();
        name->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("passport.2024"));
        QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
      });
      poll.start(10);
      QTest::mouseClick(W->btnSaveSheet, Qt::LeftButton);
      EXPECT_EQ(dialogAsked, QString());
      ASSERT_EQ(FBoxes.Seen.size(), 1u);
      EXPECT_TRUE(FBoxes.Seen[0].Text.contains(QStringLiteral("passport.2024.jpg")))
          << FBoxes.Seen[0].Text.toStdString();
      EXPECT_EQ(FBoxes.Seen[0].Icon, TMsgIcon::Warning);
      EXPECT_EQ(FBoxes.Seen[0].DefaultButton, QMessageBox::No);
      if (answer == QMessageBox::No) {
        EXPECT_EQ(ReadAll(existing), QByteArray("kept"));
      } else {
        EXPECT_EQ(ReadMarkers(ReadAll(existing)).App2Icc, 1);
      }
      EXPECT_FALSE(QFile::exists(pictures + QStringLiteral("/passport.2024")));
    }
    FBoxes.Seen.clear();
  }
  // The sheet's own photo chosen as the file to save to, and the dialog's question answered
  // "Yes": refused, the photo as it was. Also under another name of the same file, as a name
  // in other letter case is on a memory card (a hard link shows that here).
  const QString ownPhoto = in + QStringLiteral("/민수.jpg");
  const QString otherName = in + QStringLiteral("/같은-사진.jpg");
  ASSERT_EQ(
      ::link(QFile::encodeName(ownPhoto).constData(), QFile::encodeName(otherName).constData()), 0);
  for (const QString& own : {ownPhoto, otherName}) {
    SCOPED_TRACE(own.toStdString());
    const QByteArray before = ReadAll(own);
    bool typed = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->button(QMessageBox::Yes)->click();
        return;
      }
      QFileDialog* dlg = ShownFileDialog();
      if (!dlg) return;
      if (typed || clock.elapsed() > 15000) {  // never leave the test waiting on a dialog
        if (clock.elapsed() > 15000) QMetaObject::invokeMethod(dlg, "reject");
        return;
      }
      // The folder's list selects the proposed name once it has been read, and that sets the
      // name field: the own photo's path goes in only after that.
      const auto* list = dlg->findChild<QListView*>(QStringLiteral("listView"));
      if (!list || !list->selectionModel() || !list->selectionModel()->hasSelection()) return;
      dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(own);
      if (dlg->selectedFiles().value(0) != own) return;
      typed = true;
      QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
    });
    poll.start(10);
    QTest::mouseClick(W->btnSaveSheet, Qt::LeftButton);
    ASSERT_EQ(FBoxes.Seen.size(), 1u);
    EXPECT_TRUE(FBoxes.Seen[0].Text.contains(QStringLiteral("사진의 파일이어서")))
        << FBoxes.Seen[0].Text.toStdString();
    EXPECT_EQ(ReadAll(own), before);
    FBoxes.Seen.clear();
  }
  // Not an order: the sheet keeps its photo.
  EXPECT_FALSE(W->CurrentTileLayer()->FPhoto().Empty());
  EXPECT_TRUE(W->OrderImage().Image() == window);
}

}  // namespace

// --face gives the crop of the window's "얼굴에 맞추기": the same sheet, pixel for pixel, from a
// real portrait. A photo without a face is named as failed and the other sheets are made.
TEST_F(SheetCommandTest, FaceOptionMakesTheWindowsFaceFittedSheet) {
  const QString astronaut = KestrinTest::AstronautFile();
  if (astronaut.isEmpty()) GTEST_SKIP() << "python3-skimage is not installed";
  const QImage portrait = QImage(astronaut).convertToFormat(QImage::Format_ARGB32);
  const QString in = FPhotos.filePath(QStringLiteral("faces"));
  ASSERT_TRUE(QDir().mkpath(in));
  const QString face = in + QStringLiteral("/a-face.jpg");
  WriteJpeg(
      KestrinTest::PlacePortrait(portrait, {"big", 2400, 2600, 3.0, 500, 600, 0, false}, nullptr),
      face, 95);
  WriteJpeg(MakePatternImage(900, 1200, 3), in + QStringLiteral("/b-pattern.jpg"));

  StartWindow();
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  SelectFolder(in);
  int entry = -1;
  for (int i = 0; i < W->ImageSelector->Model()->Count(); ++i)
    if (W->ImageSelector->Model()->Entry(i).Caption == QStringLiteral("a-face.jpg")) entry = i;
  ASSERT_GE(entry, 0);
  ChoosePhoto(entry);
  TFaceAssist* assist = W->FFaceAssist;
  assist->WaitForFace();
  ASSERT_TRUE(assist->Face().has_value());
  ASSERT_EQ(assist->Face()->FaceCount, 1);
  const TRect automatic = W->CurrentTileLayer()->FCropRect();
  QTest::mouseClick(assist->btnFaceFit, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !assist->Fitting(); }, 60000));
  ASSERT_NE(W->CurrentTileLayer()->FCropRect(), automatic);
  const QImage window = W->OrderImage().Image().copy();

  const QString out = FPhotos.filePath(QStringLiteral("out"));
  const TRun run =
      RunSheet({QStringLiteral("--type"), QStringLiteral("2"), QStringLiteral("--face"),
                QStringLiteral("--png"), in, QStringLiteral("-o"), out});
  EXPECT_EQ(run.Exit, 1) << run.Err.toStdString();
  EXPECT_TRUE(SamePixels(QImage(out + QStringLiteral("/a-face-sheet.png")), window));
  EXPECT_TRUE(run.Err.contains(QStringLiteral("b-pattern.jpg: 사진에서 얼굴을 찾을 수 없습니다")))
      << run.Err.toStdString();
  EXPECT_FALSE(QFile::exists(out + QStringLiteral("/b-pattern-sheet.png")));
}

// Without the landmark model the face work goes on by the older estimates, and every option
// that measures the face says so once, before the work; with the model, nothing is said.
TEST_F(SheetCommandTest, AMissingLandmarkModelIsSaidOnceAndTheWorkGoesOn) {
  const QString a = FPhotos.filePath(QStringLiteral("a.jpg"));
  const QString b = FPhotos.filePath(QStringLiteral("b.jpg"));
  WriteJpeg(MakePatternImage(900, 1200, 3), a);
  WriteJpeg(MakePatternImage(900, 1200, 4), b);
  const QString out = FPhotos.filePath(QStringLiteral("out"));
  const QString report = FPhotos.filePath(QStringLiteral("report.jsonl"));
  const QString note = QStringLiteral("주의: 얼굴 특징점 모델(libdlib-data 패키지)을 읽을 수 없어");
  QProcessEnvironment without = QProcessEnvironment::systemEnvironment();
  without.insert(QStringLiteral("KESTRIN_LANDMARK_MODEL"),
                 FPhotos.filePath(QStringLiteral("none.dat")));
  const bool modelInstalled = LoadLandmarkModel();
  const std::vector<QStringList> runs = {
      {"-t", "2", "--face", a, b, "-o", out},
      {"-t", "2", "--background", "white", a, b, "-o", out},
      {"-t", "2", "--report", report, a, b, "-o", out},
      {"--cutout", a, "-o", FPhotos.filePath(QStringLiteral("cut.png"))}};
  for (const QStringList& args : runs) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TRun missing = RunSheet(args, without);
    EXPECT_EQ(missing.Err.count(note), 1) << missing.Err.toStdString();
    if (!modelInstalled) continue;
    const TRun usual = RunSheet(args);
    EXPECT_EQ(usual.Err.count(note), 0) << usual.Err.toStdString();
    EXPECT_EQ(missing.Exit, usual.Exit);
  }
}

// --report: one JSON line per photo, in the order of the photos, with the crop on the sheet's
// photo, its corners on the upright photo, the straightening, the marks and the check; a
// photo that failed has its error. The report is written whole or not at all.
TEST_F(SheetCommandTest, ReportDescribesEachPhotosFitAndCheck) {
  const QString astronaut = KestrinTest::AstronautFile();
  if (astronaut.isEmpty()) GTEST_SKIP() << "python3-skimage is not installed";
  const QImage portrait = QImage(astronaut).convertToFormat(QImage::Format_ARGB32);
  const QString in = FPhotos.filePath(QStringLiteral("batch"));
  ASSERT_TRUE(QDir().mkpath(in));
  WriteJpeg(KestrinTest::PlacePortrait(portrait, {"tilted", 2400, 2600, 3.0, 500, 600, 6, false},
                                       nullptr),
            in + QStringLiteral("/a-tilted.jpg"), 95);
  WriteJpeg(MakePatternImage(900, 1200, 3), in + QStringLiteral("/b-pattern.jpg"));
  const QString missing = FPhotos.filePath(QStringLiteral("gone.jpg"));
  const QString report = FPhotos.filePath(QStringLiteral("report.jsonl"));
  const QString out = FPhotos.filePath(QStringLiteral("out"));

  const TRun run =
      RunSheet({QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("--face"),
                QStringLiteral("--report"), report, in, missing, QStringLiteral("-o"), out});
  EXPECT_EQ(run.Exit, 1) << run.Err.toStdString();
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 3);
  const auto object = [](const QByteArray& line) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    return o;
  };
  const QJsonObject tilted = object(lines[0]), pattern = object(lines[1]), gone = object(lines[2]);

  EXPECT_EQ(tilted[QStringLiteral("photo")].toString(), in + QStringLiteral("/a-tilted.jpg"));
  EXPECT_EQ(tilted[QStringLiteral("type")].toInt(), 2);
  EXPECT_FALSE(tilted.contains(QStringLiteral("error")));
  // Straightened: the turn undone is about 6 degrees plus the portrait's own tilt, and the
  // corners on the upright photo are the crop turned back (its sides stay its sides).
  const double degrees = tilted[QStringLiteral("degrees")].toDouble();
  EXPECT_GT(std::abs(degrees), 4.0);
  const QJsonArray crop = tilted[QStringLiteral("crop")].toArray();
  ASSERT_EQ(crop.size(), 4);
  const double cw = crop[2].toDouble() - crop[0].toDouble(),
               ch = crop[3].toDouble() - crop[1].toDouble();
  EXPECT_GT(cw, 0);
  const QJsonArray corners = tilted[QStringLiteral("corners")].toArray();
  ASSERT_EQ(corners.size(), 4);
  const auto corner = [&](int i) {
    const QJsonArray c = corners[i].toArray();
    return QPointF(c[0].toDouble(), c[1].toDouble());
  };
  const QPointF top = corner(1) - corner(0), side = corner(3) - corner(0);
  EXPECT_NEAR(std::hypot(top.x(), top.y()), cw, 1.0);
  EXPECT_NEAR(std::hypot(side.x(), side.y()), ch, 1.0);
  EXPECT_NEAR(std::atan2(top.y(), top.x()) * 180 / M_PI, degrees, 0.1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(QRectF(0, 0, 2400, 2600).contains(corner(i))) << i;
  // The marks on the upright photo: measured, the eyes as tilted as the photo.
  const QJsonObject marks = tilted[QStringLiteral("marks")].toObject();
  for (const char* name : {"crown", "chin", "leftEye", "rightEye"})
    EXPECT_TRUE(marks[QLatin1String(name)].toObject()[QStringLiteral("measured")].toBool()) << name;
  const auto at = [&](const char* name) {
    const QJsonObject m = marks[QLatin1String(name)].toObject();
    return QPointF(m[QStringLiteral("x")].toDouble(), m[QStringLiteral("y")].toDouble());
  };
  const QPointF eyes = at("rightEye") - at("leftEye");
  EXPECT_NEAR(std::atan2(eyes.y(), eyes.x()) * 180 / M_PI, degrees, 1.0);
  EXPECT_LT(at("crown").y(), at("leftEye").y());
  EXPECT_GT(at("chin").y(), at("leftEye").y());
  // The check and its verdict, as the window gives them.
  const QJsonArray check = tilted[QStringLiteral("check")].toArray();
  ASSERT_FALSE(check.isEmpty());
  // The crown mark is the one the check measured: its distance below the crop's top edge,
  // along the crop's side, is the margin the check says (531 pixels are 44.958 mm).
  const QRegularExpression margin(QStringLiteral("머리 위 여백 (\\d+\\.\\d) mm"));
  QRegularExpressionMatch said;
  for (const QJsonValue& line : check)
    if (!said.hasMatch()) said = margin.match(line.toObject()[QStringLiteral("text")].toString());
  ASSERT_TRUE(said.hasMatch());
  const QPointF down = side / std::hypot(side.x(), side.y());
  const QPointF fromTop = at("crown") - corner(0);
  const double crownMm = (fromTop.x() * down.x() + fromTop.y() * down.y()) / ch * 44.958;
  EXPECT_NEAR(crownMm, said.captured(1).toDouble(), 0.15);
  const bool passes = tilted[QStringLiteral("passes")].toBool();
  EXPECT_EQ(passes, check[0].toObject()[QStringLiteral("text")].toString() ==
                        QStringLiteral("규격에 맞는 사진입니다."));
  for (const QJsonValue& line : check)
    EXPECT_FALSE(
        line.toObject()[QStringLiteral("text")].toString().contains(QStringLiteral("기울어져")));

  EXPECT_TRUE(pattern[QStringLiteral("error")].toString().contains(
      QStringLiteral("얼굴을 찾을 수 없습니다")));
  EXPECT_EQ(gone[QStringLiteral("photo")].toString(), missing);
  EXPECT_EQ(gone[QStringLiteral("error")].toString(), QStringLiteral("파일을 찾을 수 없습니다"));

  // Without --face: the automatic crop, nothing turned, the corners are the crop's; the check
  // still looks for the face.
  const TRun plain =
      RunSheet({QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("--report"),
                QStringLiteral("-"), in + QStringLiteral("/a-tilted.jpg"), QStringLiteral("-o"),
                FPhotos.filePath(QStringLiteral("plain.jpg"))});
  EXPECT_EQ(plain.Exit, 0) << plain.Err.toStdString();
  const QJsonObject p = object(plain.OutBytes.trimmed());
  EXPECT_EQ(p[QStringLiteral("degrees")].toDouble(), 0.0);
  const QJsonArray pc = p[QStringLiteral("crop")].toArray();
  const QJsonArray first = p[QStringLiteral("corners")].toArray()[0].toArray();
  EXPECT_EQ(first[0].toDouble(), pc[0].toDouble());
  EXPECT_EQ(first[1].toDouble(), pc[1].toDouble());
  EXPECT_FALSE(p[QStringLiteral("passes")].toBool());  // the automatic crop's head is too small
  EXPECT_TRUE(p.contains(QStringLiteral("marks")));

  // A report that cannot be written fails the run, with the report's name; the sheet is made.
  const TRun unwritable =
      RunSheet({QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("--report"),
                FPhotos.filePath(QStringLiteral("no-such-folder/r.jsonl")),
                in + QStringLiteral("/a-tilted.jpg"), QStringLiteral("-o"),
                FPhotos.filePath(QStringLiteral("made.jpg"))});
  EXPECT_EQ(unwritable.Exit, 1);
  EXPECT_TRUE(unwritable.Err.contains(QStringLiteral("r.jsonl: 점검 결과를 쓸 수 없습니다")) &&
              unwritable.Err.contains(QStringLiteral("저장할 폴더가 없습니다")))
      << unwritable.Err.toStdString();
  EXPECT_TRUE(QFile::exists(FPhotos.filePath(QStringLiteral("made.jpg"))));

  // Nor can a report sent to a standard output that takes nothing.
  QProcess full;
  full.setStandardOutputFile(QStringLiteral("/dev/full"));
  full.start(QStringLiteral(KESTRIN_SHEET_EXE),
             {QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("--report"),
              QStringLiteral("-"), in + QStringLiteral("/a-tilted.jpg"), QStringLiteral("-o"),
              FPhotos.filePath(QStringLiteral("made2.jpg"))});
  ASSERT_TRUE(full.waitForFinished(120000));
  EXPECT_EQ(full.exitCode(), 1);
  EXPECT_TRUE(QString::fromUtf8(full.readAllStandardError())
                  .contains(QStringLiteral("점검 결과를 표준 출력에 쓸 수 없습니다")));
}

// --cutout writes the photo at its full size as an RGBA PNG whose alpha is the person's matte;
// --background makes the sheet of the photo with its background replaced: both the same
// pixels as the matte module gives in this process. Refusals name the reason and write
// nothing.
TEST_F(SheetCommandTest, CutoutAndBackgroundUseThePersonsMatte) {
  QString problem;
  if (!QtConcurrent::run([&problem] { return LoadLandmarkModel(&problem); }).result())
    GTEST_SKIP() << "the landmark model (libdlib-data) is not installed";
  const KestrinMatteSet::TCase c =
      KestrinMatteSet::MakeCase(QStringLiteral(KESTRIN_TEST_DATA_DIR), "curly", "grey wall");
  const QString photo = FPhotos.filePath(QStringLiteral("curly.png"));
  ASSERT_TRUE(c.Photo.save(photo));
  const TMatte matte = MattePerson(c.Photo);
  ASSERT_TRUE(matte.Valid) << matte.Problem.toStdString();

  const QString person = FPhotos.filePath(QStringLiteral("person.png"));
  TRun run = RunSheet({QStringLiteral("--cutout"), photo, QStringLiteral("-o"), person});
  ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
  const QImage cut = QImage(person);
  ASSERT_EQ(cut.size(), c.Photo.size());
  ASSERT_TRUE(cut.hasAlphaChannel());
  const QImage argb = cut.convertToFormat(QImage::Format_ARGB32);
  // Colour and alpha of every pixel as the module gives them (the file adds its sRGB tag).
  const QImage own = CutOutPerson(c.Photo, matte);
  int differ = 0;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) differ += argb.pixel(x, y) != own.pixel(x, y);
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(qAlpha(argb.pixel(2, 2)), 0);        // the wall above the head
  EXPECT_EQ(qAlpha(argb.pixel(160, 200)), 255);  // the face

  // The cut-out keeps the photo's density, so that it has the photo's size in a document:
  // the JFIF header's 300 ppi, the EXIF block's 350 ppi, and 72 ppi (what a photo without
  // one is taken for) rather than this machine's screen's.
  {
    QImage dense = c.Photo;
    dense.setDotsPerMeterX(11811);
    dense.setDotsPerMeterY(11811);
    const QString jfif = FPhotos.filePath(QStringLiteral("300ppi.jpg"));
    ASSERT_TRUE(dense.save(jfif, "JPEG", 95));
    QByteArray bare;
    {
      QBuffer buffer(&bare);
      buffer.open(QIODevice::WriteOnly);
      ASSERT_TRUE(c.Photo.save(&buffer, "JPEG", 95));
    }
    // Without its JFIF header (the bytes after the start marker up to the next segment).
    const qsizetype app0 = bare.indexOf("\xFF\xE0");
    ASSERT_EQ(app0, 2);
    const int app0Length = (uchar(bare[4]) << 8) | uchar(bare[5]);
    bare.remove(2, 2 + app0Length);
    const QString none = FPhotos.filePath(QStringLiteral("no-density.jpg"));
    WriteFileAtomically(none, bare);
    const QString exif = FPhotos.filePath(QStringLiteral("350ppi-exif.jpg"));
    WriteFileAtomically(exif,
                        KestrinTest::InsertExifBlock(bare, 0, {}, EXIF_BYTE_ORDER_INTEL, 350));
    for (const auto& [file, dpm] :
         {std::pair{jfif, 11811}, std::pair{exif, 13780}, std::pair{none, 2835}}) {
      const QString out = FPhotos.filePath(QStringLiteral("dense.png"));
      run = RunSheet({QStringLiteral("--cutout"), file, QStringLiteral("-o"), out});
      ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
      const QImage written(out);
      EXPECT_EQ(written.dotsPerMeterX(), dpm) << file.toStdString();
      EXPECT_EQ(written.dotsPerMeterY(), dpm) << file.toStdString();
    }
  }

  // The sheet with a replaced background: the window's order image of the replaced photo.
  const TPhotoTypes types = [] {
    TPhotoTypes t;
    InitPhotoTypes(t);
    return t;
  }();
  for (const auto& [name, colour] : {std::pair{"white", QColor(255, 255, 255)},
                                     std::pair{"#3366CC", QColor(0x33, 0x66, 0xCC)}}) {
    const QString sheet = FPhotos.filePath(QStringLiteral("sheet-%1.png").arg(colour.rgb()));
    run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--background"),
                    QString::fromLatin1(name), photo, QStringLiteral("-o"), sheet});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    TBitmap32 replaced;
    replaced.SetResampler(TResamplerKind::Draft);
    replaced.SetImage(ReplaceBackground(c.Photo, matte, colour));
    const TBitmap32 expected = MakeOrderImage(types[0], replaced, std::nullopt, photo);
    EXPECT_TRUE(SamePixels(QImage(sheet), expected.Image())) << name;
  }

  // Its report notes the replacement, as the window's check does.
  const QString report = FPhotos.filePath(QStringLiteral("background.jsonl"));
  run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--background"),
                  QStringLiteral("white"), QStringLiteral("--report"), report, photo,
                  QStringLiteral("-o"), FPhotos.filePath(QStringLiteral("reported.jpg"))});
  ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_TRUE(
      QString::fromUtf8(ReadAll(report)).contains(QStringLiteral("배경을 바꾼 사진입니다")));

  // Refusals: a photo without a person, a cut-out to a JPEG, an unknown colour, options that
  // do not go with --cutout.
  const QString wall = Photo(QStringLiteral("wall.jpg"), 600, 800);
  const QString none = FPhotos.filePath(QStringLiteral("none.png"));
  run = RunSheet({QStringLiteral("--cutout"), wall, QStringLiteral("-o"), none});
  EXPECT_TRUE(Refused(
      run, 1, QStringLiteral("wall.jpg: 얼굴을 찾지 못해 사람을 잘라 낼 수 없습니다"), none));
  const QString noSheet = FPhotos.filePath(QStringLiteral("no-sheet.jpg"));
  run = RunSheet({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--background"),
                  QStringLiteral("grey"), wall, QStringLiteral("-o"), noSheet});
  EXPECT_TRUE(Refused(run, 1, QStringLiteral("얼굴을 찾지 못해"), noSheet));
  const struct {
    QStringList Args;
    QString Says;
  } wrong[] = {
      {{QStringLiteral("--cutout"), photo, QStringLiteral("-o"), QStringLiteral("p.jpg")},
       QStringLiteral("PNG 파일로 저장합니다")},
      {{QStringLiteral("--cutout"), photo}, QStringLiteral("-o")},
      {{QStringLiteral("--cutout"), photo, QStringLiteral("-t"), QStringLiteral("0"),
        QStringLiteral("-o"), person},
       QStringLiteral("--cutout 은 사진 하나와 -o 만 받습니다")},
      {{QStringLiteral("--cutout"), photo, QStringLiteral("-o"), person, QStringLiteral("--report"),
        report},
       QStringLiteral("--cutout 은 사진 하나와 -o 만 받습니다")},
      {{QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--background"),
        QStringLiteral("purple"), photo, QStringLiteral("-o"), noSheet},
       QStringLiteral("알 수 없는 배경색입니다: purple")},
  };
  for (const auto& w : wrong) {
    run = RunSheet(w.Args);
    EXPECT_EQ(run.Exit, kExitBadArguments) << w.Args.join(' ').toStdString();
    EXPECT_TRUE(run.Err.contains(w.Says)) << run.Err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(noSheet));
}

TEST(SheetArgumentsTest, BackgroundTakesTheOfferedColoursAndHexCodes) {
  const struct {
    const char* Text;
    std::optional<QColor> Colour;
  } cases[] = {
      {"white", BackgroundWhite()},
      {"흰색", BackgroundWhite()},
      {"grey", BackgroundLightGrey()},
      {"GRAY", BackgroundLightGrey()},
      {"blue", BackgroundLightBlue()},
      {"연하늘색", BackgroundLightBlue()},
      {"#a0B1c2", QColor(0xA0, 0xB1, 0xC2)},
      {"#12345", std::nullopt},
      {"red", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseBackgroundColour(QString::fromUtf8(c.Text)), c.Colour) << c.Text;
}

// --single writes one photo of the type: a tile of the sheet at its pixel size, 300 ppi and
// sRGB, the same pixels as the sheet's cells; --max-kb picks the largest JPEG quality that
// fits and says which, or refuses with the smallest size reachable and writes nothing.
TEST_F(SheetCommandTest, SinglePhotoIsOneTileAndKeepsToTheSizeLimit) {
  const QString photo = Photo(QStringLiteral("p.jpg"), 1600, 2000, 7);
  const QString single = FPhotos.filePath(QStringLiteral("single.png"));
  const QString sheet = FPhotos.filePath(QStringLiteral("sheet.png"));
  for (const auto& [args, out] : {std::pair{QStringList{QStringLiteral("--single")}, single},
                                  std::pair{QStringList{}, sheet}}) {
    const TRun run = RunSheet(QStringList{QStringLiteral("-t"), QStringLiteral("2")} + args +
                              QStringList{photo, QStringLiteral("-o"), out});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
  }
  const QImage tile = QImage(single).convertToFormat(QImage::Format_RGB32);
  const QImage page = QImage(sheet).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(tile.size(), QSize(413, 531));
  EXPECT_EQ(tile.dotsPerMeterX(), 11811);
  // The first cell of the sheet: its grey outline's corner is the first grey pixel.
  QPoint corner(-1, -1);
  for (int y = 0; y < page.height() && corner.x() < 0; ++y)
    for (int x = 0; x < page.width(); ++x)
      if (page.pixel(x, y) == 0xFF999999u) {
        corner = {x, y};
        break;
      }
  ASSERT_GE(corner.x(), 0);
  // Inside the outline the cell shows the tile's pixels.
  EXPECT_EQ(page.copy(corner.x() + 1, corner.y() + 1, 411, 529), tile.copy(1, 1, 411, 529));

  // Size limits: the largest quality that fits, said on standard error.
  const QString limited = FPhotos.filePath(QStringLiteral("limited.jpg"));
  const TRun fits = RunSheet({QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("--single"),
                              QStringLiteral("--max-kb"), QStringLiteral("40"), photo,
                              QStringLiteral("-o"), limited});
  ASSERT_EQ(fits.Exit, 0) << fits.Err.toStdString();
  const qint64 size = QFileInfo(limited).size();
  EXPECT_LE(size, 40 * 1024);
  const QRegularExpression said(QStringLiteral("p.jpg: 품질 (\\d+), (\\d+) KB"));
  const QRegularExpressionMatch m = said.match(fits.Err);
  ASSERT_TRUE(m.hasMatch()) << fits.Err.toStdString();
  const int quality = m.captured(1).toInt();
  EXPECT_LT(quality, 100);
  EXPECT_GE(quality, 50);
  EXPECT_EQ(m.captured(2).toLongLong(), (size + 1023) / 1024);
  // No better quality would have fitted: the quality is the largest.
  TBitmap32 decoded;
  decoded.SetImage(QImage(single));
  for (int q = quality + 1; q <= 100; ++q) {
    QBuffer better;
    BitmapToPrintJpegStream(decoded, better, q);
    EXPECT_GT(better.size(), 40 * 1024) << "quality " << q;
  }
  QImageReader reader(limited);
  EXPECT_EQ(reader.size(), QSize(413, 531));

  // A file that cannot be written: the reason, and no quality said as if it were saved.
  const TRun nowhere =
      RunSheet({QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("--single"),
                QStringLiteral("--max-kb"), QStringLiteral("40"), photo, QStringLiteral("-o"),
                FPhotos.filePath(QStringLiteral("missing/limited.jpg"))});
  EXPECT_EQ(nowhere.Exit, 1) << nowhere.Err.toStdString();
  EXPECT_FALSE(nowhere.Err.contains(QStringLiteral("품질"))) << nowhere.Err.toStdString();

  const QString tooSmall = FPhotos.filePath(QStringLiteral("tiny.jpg"));
  const TRun refused = RunSheet({QStringLiteral("-t"), QStringLiteral("2"),
                                 QStringLiteral("--single"), QStringLiteral("--max-kb"),
                                 QStringLiteral("2"), photo, QStringLiteral("-o"), tooSmall});
  EXPECT_TRUE(Refused(refused, 1, QStringLiteral("2 KB 이하로 줄일 수 없습니다. 가장 작은 파일도"),
                      tooSmall));

  // A folder of photos: "이름-photo.jpg" each.
  const QString out = FPhotos.filePath(QStringLiteral("photos"));
  const TRun folder =
      RunSheet({QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--single"),
                FPhotos.path(), QStringLiteral("-o"), out});
  EXPECT_EQ(folder.Exit, 0) << folder.Err.toStdString();
  EXPECT_EQ(QImageReader(out + QStringLiteral("/p-photo.jpg")).size(), QSize(295, 354));

  // Into the folder it reads, twice, then sheets: what an earlier run made there is no photo
  // of the next one. A photo of the user's named like a result ("id-photo", no "id" beside
  // it) is one, and so is one numbered as no run numbers ("a-photo-1": runs count from 2).
  const QString own = FPhotos.filePath(QStringLiteral("own"));
  ASSERT_TRUE(QDir().mkpath(own));
  WriteJpeg(MakePatternImage(800, 1000, 1), own + QStringLiteral("/a.jpg"));
  WriteJpeg(MakePatternImage(800, 1000, 2), own + QStringLiteral("/id-photo.jpg"));
  WriteJpeg(MakePatternImage(800, 1000, 3), own + QStringLiteral("/a-photo-1.jpg"));
  for (const QStringList& args : {QStringList{QStringLiteral("--single")},
                                  QStringList{QStringLiteral("--single")}, QStringList{}}) {
    const TRun again = RunSheet(QStringList{QStringLiteral("-t"), QStringLiteral("0")} + args +
                                QStringList{own, QStringLiteral("-o"), own});
    EXPECT_EQ(again.Exit, 0) << again.Err.toStdString();
  }
  EXPECT_EQ(QDir(own).entryList(QDir::Files, QDir::Name),
            (QStringList{"a-photo-1-photo.jpg", "a-photo-1-sheet.jpg", "a-photo-1.jpg",
                         "a-photo.jpg", "a-sheet.jpg", "a.jpg", "id-photo-photo.jpg",
                         "id-photo-sheet.jpg", "id-photo.jpg"}));
}

// A --single run speaks of photo files in its notes and refusals, never of sheets.
TEST_F(SheetCommandTest, SingleRunsSpeakOfPhotoFiles) {
  const QString a = FPhotos.filePath(QStringLiteral("a.jpg"));
  WriteJpeg(MakePatternImage(800, 1000, 1), a);
  ASSERT_TRUE(MakePatternImage(800, 1000, 2).save(FPhotos.filePath(QStringLiteral("a.png"))));
  const QString out = FPhotos.filePath(QStringLiteral("out"));
  const struct {
    QStringList Args;
    const char* Says;
  } cases[] = {
      {{a, FPhotos.filePath(QStringLiteral("a.png")), "-o", out},
       "a.png 의 사진 파일을 a-photo-2.jpg"},
      {{a, "-o", a}, "사진 위에 사진 파일을 저장할 수 없습니다"},
      {{a, "-o", "-", "--report", "-"}, "사진 파일을 표준 출력으로 보낼 때는"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TRun run = RunSheet(
        QStringList{QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("--single")} +
        c.Args);
    EXPECT_TRUE(run.Err.contains(QString::fromUtf8(c.Says))) << run.Err.toStdString();
    EXPECT_FALSE(run.Err.contains(QStringLiteral("시트"))) << run.Err.toStdString();
  }
}

TEST(SheetArgumentsTest, SingleAndMaxKbAreRefusedWhereTheyCannotApply) {
  const struct {
    QStringList Args;
    const char* Refusal;  // nullptr: accepted
  } cases[] = {
      {{"--single", "a.jpg", "-o", "b.jpg"}, nullptr},
      {{"--single", "--max-kb", "100", "a.jpg", "-o", "b.jpg"}, nullptr},
      {{"--single", "a.jpg", "-o", "b.png"}, nullptr},
      {{"--max-kb", "100", "a.jpg", "-o", "b.jpg"}, "--single 과 함께"},
      {{"--single", "a.jpg", "-o", "b.pdf"}, "JPEG(.jpg) 또는 PNG(.png) 파일로"},
      {{"--single", "--max-kb", "100", "a.jpg", "-o", "b.png"}, "JPEG 파일에만"},
      {{"--single", "--max-kb", "0", "a.jpg", "-o", "b.jpg"}, "잘못된 파일 크기"},
      {{"--single", "--max-kb", "lots", "a.jpg", "-o", "b.jpg"}, "잘못된 파일 크기"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    TSheetJob job;
    const QString error =
        ParseSheetArguments(QStringList{QStringLiteral("-t"), QStringLiteral("2")} + c.Args, job);
    if (c.Refusal)
      EXPECT_TRUE(error.contains(QString::fromUtf8(c.Refusal))) << error.toStdString();
    else
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  }
}

// "사진 파일 저장" in the window (Ctrl+Shift+S, or the menu of "시트 저장"): the question with
// the photo's pixel size and a size limit, then the save dialog; the file is one tile of the
// sheet at the largest quality under the limit, and the bar says where it went and how big it
// is.
TEST_F(SheetCommandTest, SavePhotoFileInTheWindowWritesOneTileUnderTheLimit) {
  const QString pictures = FHome.filePath(QStringLiteral("Pictures"));
  ASSERT_TRUE(QDir().mkpath(pictures));
  StartWindow();
  QTest::keyClick(W.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(FBoxes.Seen.size(), 1u);
  EXPECT_TRUE(
      FBoxes.Seen[0].Text.contains(QStringLiteral("증명사진 종류와 사진을 먼저 선택하세요")));
  FBoxes.Seen.clear();

  const QString in = FPhotos.filePath(QStringLiteral("in"));
  ASSERT_TRUE(QDir().mkpath(in));
  WriteJpeg(MakePatternImage(1600, 2000, 4), in + QStringLiteral("/지원.jpg"));
  WindowSheet(in, 2, std::nullopt);

  QString what, proposed;
  KestrinTest::TOnDialog<TPhotoFileForm> form([&](TPhotoFileForm* f) {
    what = f->lblWhat->text();
    EXPECT_FALSE(f->spnLimit->isEnabled());
    f->chkLimit->setChecked(true);
    f->spnLimit->setValue(40);
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
  });
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QFileDialog* dlg = ShownFileDialog();
    if (!dlg || !proposed.isEmpty()) return;
    proposed = QFileInfo(dlg->selectedFiles().value(0)).fileName();
    if (clock.elapsed() > 15000) {
      QMetaObject::invokeMethod(dlg, "reject");
      return;
    }
    dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("web"));
    QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
  });
  poll.start(10);
  W->actSavePhoto->trigger();
  EXPECT_EQ(form.Seen, 1);
  EXPECT_TRUE(what.contains(QStringLiteral("413 x 531 화소, 300 ppi"))) << what.toStdString();
  EXPECT_EQ(proposed, QStringLiteral("지원-photo.jpg"));
  EXPECT_TRUE(FBoxes.Seen.empty()) << FBoxes.Seen[0].Text.toStdString();
  const QString saved = pictures + QStringLiteral("/web.jpg");
  ASSERT_TRUE(QFile::exists(saved));
  EXPECT_LE(QFileInfo(saved).size(), 40 * 1024);
  const QImage image(saved);
  EXPECT_EQ(image.size(), QSize(413, 531));
  EXPECT_EQ(image.dotsPerMeterX(), 11811);
  EXPECT_EQ(ReadMarkers(ReadAll(saved)).App2Icc, 1);
  const QString notice = W->OrderNotice->lblText->text();
  // Quality and size before the path, which the bar may cut off.
  EXPECT_TRUE(notice.contains(QRegularExpression(
      QStringLiteral("^사진 파일을 저장했습니다 \\(품질 \\d+, \\d+ KB\\): .*web\\.jpg$"))))
      << notice.toStdString();
  EXPECT_EQ(W->OrderNotice->btnAction->text(), QStringLiteral("폴더 열기"));
  // With nothing that opens folders (none on the PATH), the button says where the file is.
  const QByteArray path = qgetenv("PATH");
  QTemporaryDir emptyBin;
  qputenv("PATH", emptyBin.path().toUtf8());
  QTest::mouseClick(W->OrderNotice->btnAction, Qt::LeftButton);
  qputenv("PATH", path);
  ASSERT_EQ(FBoxes.Seen.size(), 1u);
  EXPECT_TRUE(FBoxes.Seen[0].Text.contains(pictures)) << FBoxes.Seen[0].Text.toStdString();
  // The sheet is as it was.
  EXPECT_FALSE(W->CurrentTileLayer()->FPhoto().Empty());
}
