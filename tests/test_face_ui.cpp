// The face help in the windows, with real widgets on the offscreen platform: the main
// window's "얼굴에 맞추기" bar and "사진 점검" list, the question before ordering a photo an
// office would refuse, and the editor's "얼굴 맞춤" button with its guide lines.
#include <gtest/gtest.h>

#include <qpa/qwindowsysteminterface.h>
#include <QApplication>
#include <QFutureWatcher>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <mutex>

#include "FacePortrait.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "app/uBackgroundAssist.h"
#include "app/uFaceAssist.h"
#include "app/uMain.h"
#include "common/uWorkers.h"
#include "editor/uFaceGuides.h"
#include "editor/uTrimmingForm.h"
#include "order/uUploadForm.h"
#include "sheet/uStandards.h"
#include "sheet/uUtils.h"
#include "ui/uMessages.h"

using namespace Kestrin;
using namespace KestrinTest;

namespace {

// The question before ordering a photo without a face names the problem it asks about.
const char* const kQuestion =
    "사진에 문제가 있습니다.\n• 얼굴을 찾을 수 없습니다.\n그래도 주문하시겠습니까?";

QStringList CheckLines(const TFaceAssist* assist) {
  QStringList lines;
  for (int i = 0; i < assist->CheckList->count(); ++i) lines << assist->CheckList->item(i)->text();
  return lines;
}

// Keeps the end of the face search from the window while in scope: the search's result
// reaches the window as an event of its future watcher, and that event is held back here. The
// window is then seen as it is while the search is under way, however fast the machine; the
// result is taken in afterwards by WaitForFace, as before an order or the editor.
class THoldSearchResult : public QObject {
 public:
  THoldSearchResult() { QCoreApplication::instance()->installEventFilter(this); }
  ~THoldSearchResult() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    return event->type() == QEvent::FutureCallOut && qobject_cast<QFutureWatcherBase*>(watched);
  }
};

class FaceUiTest : public TWindowTest {
 protected:
  void SetUp() override {
    const QString file = AstronautFile();
    if (file.isEmpty()) GTEST_SKIP() << "python3-skimage is not installed";
    FPortrait = QImage(file).convertToFormat(QImage::Format_ARGB32);
    TWindowTest::SetUp();
  }

  // The portrait three times enlarged on a wall, as a JPEG in the photo folder.
  QString Portrait(const QString& name) {
    const QString path = FPhotos.filePath(name);
    WriteJpeg(PlacePortrait(FPortrait, {"big", 2400, 2600, 3.0, 500, 600, 0, false}, nullptr), path,
              95);
    return path;
  }

  // The portrait placed as at says, alone in the photo folder under its name, on the sheet
  // as a passport photo once its face is found.
  TFaceAssist* ShowPassportPortrait(const TPortraitPlacement& at) {
    WriteJpeg(PlacePortrait(FPortrait, at, nullptr),
              FPhotos.filePath(QString::fromUtf8(at.Name) + QStringLiteral(".jpg")), 95);
    QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
    SelectFolder(FPhotos.path());
    ChoosePhoto(0);
    W->FFaceAssist->WaitForFace();
    return W->FFaceAssist;
  }

  // photo in the editor as the window hands it over for a tile of tileW x tileH: the frame
  // the automatic crop, at least half the tile.
  static void ShowInEditor(TTrimmingForm& form, const QImage& photo, int tileW, int tileH) {
    form.ImgView->Bitmap().SetImage(photo);
    form.ImgView->BitmapChanged();
    TRect automatic;
    FitRect({0, 0, tileW, tileH}, {0, 0, photo.width(), photo.height()}, automatic);
    form.SetCropFrame(automatic);
    form.SetMinCropSize(tileW / 2, tileH / 2);
  }

  // photo in the editor for a passport, shown, after "기울기 바로잡기" (which says nothing).
  static void StraightenInPassportEditor(TTrimmingForm& form, const QImage& photo,
                                         const TBoxes& boxes) {
    ShowInEditor(form, photo, 413, 531);
    form.SetPhotoStandard(2, 413, 531);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.btnStraighten, Qt::LeftButton);
    EXPECT_TRUE(boxes.Seen.empty()) << boxes.Seen[0].Text.toStdString();
  }

  QImage FPortrait;
};

}  // namespace

// While the workers are busy, the face searches of photos passed over wait in the queue: they
// hold none of those photos' pixels, and only the last photo's search runs.
TEST_F(FaceUiTest, SearchesOfPhotosPassedOverHoldNoPixels) {
  TBoxes boxes;
  StartUserWindow();
  Portrait("a.jpg");
  WriteJpeg(MakePatternImage(900, 1200, 2), FPhotos.filePath("b.jpg"));
  Portrait("c.jpg");
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  SelectFolder(FPhotos.path());
  // Every worker of the job pool held until the photos have been chosen. What the held tasks
  // use is theirs too, and they are let go and awaited whichever way the test ends.
  struct THold {
    std::mutex Gate;
    std::atomic<int> Held{0}, Done{0};
  };
  const auto hold = std::make_shared<THold>();
  std::unique_lock closed(hold->Gate);
  const int workers = JobPool()->maxThreadCount();
  for (int i = 0; i < workers; ++i)
    JobPool()->start([hold] {
      ++hold->Held;
      { const std::lock_guard wait(hold->Gate); }
      ++hold->Done;
    });
  const auto release = qScopeGuard([&] {
    if (closed.owns_lock()) closed.unlock();
    (void)QTest::qWaitFor([&] { return hold->Done.load() == workers; }, 60000);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return hold->Held.load() == workers; }, 60000));
  QImage passedOver[2];
  for (int i = 0; i < 2; ++i) {
    ChoosePhoto(EntryOf(i == 0 ? "a.jpg" : "b.jpg"));
    passedOver[i] = W->CurrentTileLayer()->FPhoto().Image();
    ASSERT_FALSE(passedOver[i].isNull());
  }
  ChoosePhoto(EntryOf("c.jpg"));
  const qint64 last = W->CurrentTileLayer()->FPhoto().CacheKey();
  for (QImage& photo : passedOver) EXPECT_TRUE(photo.isDetached());
  closed.unlock();
  W->FFaceAssist->WaitForFace();
  ASSERT_TRUE(W->FFaceAssist->Face().has_value());
  EXPECT_EQ(W->FFaceAssist->Face()->PhotoKey, last);
  EXPECT_EQ(W->FFaceAssist->Face()->FaceCount, 1);
}

TEST_F(FaceUiTest, BarFitsEveryTileToTheStandardAndGoesOnCropChangeOrNewPhoto) {
  TBoxes boxes;
  StartUserWindow();
  Portrait("a.jpg");
  WriteJpeg(MakePatternImage(900, 1200), FPhotos.filePath("b.jpg"));
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  SelectFolder(FPhotos.path());
  const int a = EntryOf("a.jpg"), b = EntryOf("b.jpg");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The sheet is there at once; the face follows from the worker. Its result is held back
  // until the window has been seen while it searches.
  auto hold = std::make_unique<THoldSearchResult>();
  ChoosePhoto(a);
  TFaceAssist* assist = W->FFaceAssist;
  TTileLayer* layer = W->CurrentTileLayer();
  ASSERT_FALSE(layer->FPhoto().Empty());
  const TRect automatic = layer->FCropRect();
  EXPECT_FALSE(assist->Face().has_value());
  EXPECT_TRUE(CheckLines(assist).contains(QStringLiteral("얼굴을 찾는 중입니다…")))
      << CheckLines(assist).join('\n').toStdString();
  EXPECT_FALSE(assist->FaceBar->isVisible());
  hold.reset();
  assist->WaitForFace();
  ASSERT_TRUE(assist->Face().has_value());
  ASSERT_EQ(assist->Face()->FaceCount, 1);
  EXPECT_TRUE(assist->FaceBar->isVisible());
  // The bar has a row of its own: it covers neither the title nor any part of the sheet.
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const auto onScreen = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint()), w->size()); };
  EXPECT_FALSE(onScreen(assist->FaceBar).intersects(onScreen(W->lblTitle)));
  EXPECT_FALSE(onScreen(assist->FaceBar).intersects(onScreen(W->ImgView)));
  // The automatic crop leaves the head far too small: the list says so, refusals first.
  ASSERT_TRUE(assist->CheckPanel->isVisible());
  EXPECT_TRUE(CheckLines(assist).front().startsWith(QStringLiteral("머리가 너무 작습니다")))
      << CheckLines(assist).join('\n').toStdString();
  EXPECT_TRUE(assist->Check().Refusable());
  // The list sits beside the sheet, never over it.
  const TRect sheet = W->ImgView->GetBitmapRect();
  EXPECT_FALSE(assist->CheckPanel->geometry().intersects(
      QRect(W->ImgView->mapTo(W->Panel1, QPoint(sheet.Left, sheet.Top)),
            QSize(sheet.Width(), sheet.Height()))));

  QTest::mouseClick(assist->btnFaceFit, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !assist->Fitting(); }, 60000));
  const TFaceFit fit = FitCropToFace(assist->Face()->Marks, layer->FPhoto().Width(),
                                     layer->FPhoto().Height(), 413, 531, 2);
  EXPECT_EQ(layer->FCropRect(), fit.Crop);
  EXPECT_NE(layer->FCropRect(), automatic);
  // The offer goes; the bar stays for "배경 바꾸기", the usual next step.
  EXPECT_FALSE(assist->btnFaceFit->isVisible());
  EXPECT_TRUE(assist->FaceBar->isVisible());
  EXPECT_TRUE(W->FBackgroundAssist->btnBackground->isVisible());
  EXPECT_TRUE(boxes.Seen.empty());
  // Every tile now shows a head of the passport's size: the check measures 32-36 mm.
  EXPECT_FALSE(assist->Check().Refusable()) << CheckLines(assist).join('\n').toStdString();
  EXPECT_TRUE(CheckLines(assist).join('\n').contains(QStringLiteral("머리 크기 34.")))
      << CheckLines(assist).join('\n').toStdString();
  // In the narrow panel a number keeps its unit on its line.
  EXPECT_FALSE(CheckLines(assist).join('\n').contains(QStringLiteral(" mm")));
  EXPECT_TRUE(CheckLines(assist).join('\n').contains(QStringLiteral("\u00A0mm")));

  // A crop changed in the editor takes the offer away (the background button stays); the
  // photo again brings it back.
  ChoosePhoto(a);
  assist->WaitForFace();
  ASSERT_TRUE(assist->FaceBar->isVisible());
  {
    TOnDialog<TTrimmingForm> editor([](TTrimmingForm* f) {
      f->SetCropFrame({100, 100, 100 + 826, 100 + 1062});
      QTest::mouseClick(f->BtnOK, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    EXPECT_EQ(editor.Seen, 1);
  }
  EXPECT_FALSE(assist->btnFaceFit->isVisible());
  EXPECT_TRUE(W->FBackgroundAssist->btnBackground->isVisible());
  EXPECT_TRUE(assist->Face().has_value());  // same pixels: the face is still known

  // Another photo, without a face: no bar, and the list says what is missing.
  ChoosePhoto(b);
  EXPECT_FALSE(assist->FaceBar->isVisible());
  assist->WaitForFace();
  EXPECT_FALSE(assist->FaceBar->isVisible());
  EXPECT_TRUE(CheckLines(assist).contains(QStringLiteral("얼굴을 찾을 수 없습니다.")));

  // A new type empties the sheet: no list, no bar.
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  EXPECT_FALSE(assist->CheckPanel->isVisible());
  EXPECT_FALSE(assist->FaceBar->isVisible());
}

TEST_F(FaceUiTest, OrderingARefusablePhotoAsksOnce) {
  TBoxes boxes;
  StartUserWindow();
  WriteJpeg(MakePatternImage(900, 1200), FPhotos.filePath("b.jpg"));
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  SelectFolder(FPhotos.path());
  ChoosePhoto(0);
  TTileLayer* layer = W->CurrentTileLayer();

  // No: back to the sheet, no upload dialog, nothing changed.
  TOnDialog<TUploadForm> upload([](TUploadForm* f) { f->close(); });
  boxes.Answers = {QMessageBox::No};
  QTest::mouseClick(W->btnOrder, Qt::LeftButton);
  QTest::qWait(50);
  ASSERT_EQ(boxes.Seen.size(), 1u);
  EXPECT_EQ(boxes.Seen[0].Text, QString::fromUtf8(kQuestion));
  EXPECT_EQ(boxes.Seen[0].Icon, TMsgIcon::Warning);
  EXPECT_EQ(boxes.Seen[0].DefaultButton, QMessageBox::No);
  EXPECT_EQ(upload.Seen, 0);
  EXPECT_FALSE(layer->FPhoto().Empty());

  // Yes: the order goes on to the upload dialog as before.
  boxes.Seen.clear();
  boxes.Answers = {QMessageBox::Yes};
  QTest::mouseClick(W->btnOrder, Qt::LeftButton);
  EXPECT_EQ(boxes.Seen.size(), 1u);
  EXPECT_EQ(upload.Seen, 1);
}

TEST_F(FaceUiTest, OrderingAFittedPortraitAsksNothing) {
  TBoxes boxes;
  StartUserWindow();
  Portrait("a.jpg");
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  SelectFolder(FPhotos.path());
  ChoosePhoto(0);
  W->FFaceAssist->WaitForFace();
  QTest::mouseClick(W->FFaceAssist->btnFaceFit, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W->FFaceAssist->Fitting(); }, 60000));
  TOnDialog<TUploadForm> upload([](TUploadForm* f) { f->close(); });
  QTest::mouseClick(W->btnOrder, Qt::LeftButton);
  EXPECT_TRUE(boxes.Seen.empty()) << boxes.Seen[0].Text.toStdString();
  EXPECT_EQ(upload.Seen, 1);
}

TEST_F(FaceUiTest, EditorFitsTheFrameToTheFaceAndDrawsTheGuidesInsideIt) {
  TBoxes boxes;
  const QImage photo =
      PlacePortrait(FPortrait, {"big", 2400, 2600, 3.0, 500, 600, 0, false}, nullptr);
  TTrimmingForm form(nullptr);
  ShowInEditor(form, photo, 590, 590);
  EXPECT_FALSE(form.btnFaceFit->isEnabled());  // no standard yet
  form.SetPhotoStandard(3, 590, 590);
  ASSERT_TRUE(form.btnFaceFit->isEnabled());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  QTest::mouseClick(form.btnFaceFit, Qt::LeftButton);
  const TFaceResult face = FindFaces(photo);
  const TFaceFit fit = FitCropToFace(face.Marks, photo.width(), photo.height(), 590, 590, 3);
  EXPECT_EQ(form.GetCropRect(), fit.Crop);
  EXPECT_TRUE(boxes.Seen.empty());

  // Crown, eye and chin bands: six dashed lines inside the frame, on screen.
  const auto checkGuides = [&] {
    form.ImgView->RenderBuffer();
    const TBitmap32& buffer = form.ImgView->Buffer();
    const std::vector<int> rows = form.FFaceGuides->GuideRows();
    EXPECT_EQ(rows.size(), 6u);
    const TFloatRect a = form.FCropFrame->GetAdjustedLocation();
    const int x = static_cast<int>(std::lround(a.Left)) + 2;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_GT(rows[i], a.Top);
      EXPECT_LT(rows[i], a.Bottom);
      const TColor32 expected = i == 2 || i == 3 ? kGuideEyeColor : kGuideHeadColor;
      EXPECT_EQ(buffer.Pixel(x, rows[i]), expected) << "line " << i;
    }
  };
  checkGuides();
  // The guides follow the frame, also through a drag of it with the mouse.
  std::vector<int> before = form.FFaceGuides->GuideRows();
  form.SetCropFrame({200, 300, 900, 1000});
  EXPECT_NE(form.FFaceGuides->GuideRows(), before);
  checkGuides();
  before = form.FFaceGuides->GuideRows();
  const TFloatRect a = form.FCropFrame->GetAdjustedLocation();
  const QPoint inside(static_cast<int>(a.Left) + 20, static_cast<int>(a.Top) + 20);
  QWidget* view = form.ImgView;
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, inside);
  QTest::mouseMove(view, inside + QPoint(6, 9));
  QTest::mouseMove(view, inside + QPoint(12, 18));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, inside + QPoint(12, 18));
  ASSERT_EQ(form.FFaceGuides->GuideRows().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_NEAR(form.FFaceGuides->GuideRows()[i], before[i] + 18, 1) << "line " << i;
  checkGuides();
  const TRect dragged = form.GetCropRect();

  // A photo without a face: the frame stays and the customer is told.
  form.ImgView->Bitmap().SetImage(MakePatternImage(1200, 1400));
  form.ImgView->BitmapChanged();
  QTest::mouseClick(form.btnFaceFit, Qt::LeftButton);
  ASSERT_EQ(boxes.Seen.size(), 1u);
  EXPECT_EQ(boxes.Seen[0].Text, QStringLiteral("사진에서 얼굴을 찾을 수 없습니다."));
  EXPECT_EQ(form.GetCropRect(), dragged);
  form.reject();
}

TEST_F(FaceUiTest, BarSaysWhichSideIsShortAndFitsInsideThePhoto) {
  TBoxes boxes;
  StartUserWindow();
  // The portrait at the very top of the photo, the hair 16 px under the edge: no room above
  // it for the passport's crown band.
  TFaceAssist* assist = ShowPassportPortrait({"top", 2400, 2600, 3.0, 500, -30, 0, false});
  ASSERT_TRUE(assist->FaceBar->isVisible());
  QTest::mouseClick(assist->btnFaceFit, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !assist->Fitting(); }, 60000));
  ASSERT_EQ(boxes.Seen.size(), 1u);
  EXPECT_EQ(boxes.Seen[0].Caption, QStringLiteral("안내"));
  EXPECT_TRUE(boxes.Seen[0].Text.contains(QStringLiteral("위쪽")))
      << boxes.Seen[0].Text.toStdString();
  // As high as the photo allows: the portrait's own slight tilt is straightened, and the crop
  // keeps clear of the corners the turn uncovers, a few pixels below the top edge.
  const TRect crop = W->CurrentTileLayer()->FCropRect();
  EXPECT_LE(crop.Top, 30);
  EXPECT_TRUE(TRect({0, 0, 2400, 2600}).Contains(crop));
}

// A head tilted by 6 degrees: "얼굴에 맞추기" turns the photo level on a worker and the level
// photo becomes the sheet's, its crop clear of the corners the turn uncovers; Esc during the
// turn leaves the sheet as it was.
TEST_F(FaceUiTest, BarStraightensATiltedHeadAndEscLeavesTheSheetAsItWas) {
  TBoxes boxes;
  StartUserWindow();
  TFaceAssist* assist = ShowPassportPortrait({"tilted", 2400, 2600, 3.0, 500, 600, 6, false});
  ASSERT_TRUE(assist->FaceBar->isVisible());
  ASSERT_GT(std::abs(assist->Face()->RollDegrees), 4.0);
  TTileLayer* layer = W->CurrentTileLayer();
  const qint64 before = layer->FPhoto().CacheKey();
  const TRect automatic = layer->FCropRect();

  // Called off: the sheet keeps its photo and crop, also once the worker has ended.
  QTest::mouseClick(assist->btnFaceFit, Qt::LeftButton);
  ASSERT_TRUE(assist->Fitting());
  QTest::keyClick(W->ImgView, Qt::Key_Escape);
  EXPECT_FALSE(assist->Fitting());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !assist->FitRunning(); }, 60000));
  QTest::qWait(20);
  EXPECT_EQ(layer->FPhoto().CacheKey(), before);
  EXPECT_EQ(layer->FCropRect(), automatic);
  EXPECT_FALSE(W->WaitPanel->isVisible());

  QTest::mouseClick(assist->btnFaceFit, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !assist->Fitting(); }, 60000));
  EXPECT_TRUE(boxes.Seen.empty()) << boxes.Seen[0].Text.toStdString();
  ASSERT_NE(layer->FPhoto().CacheKey(), before);
  EXPECT_EQ(layer->FPhoto().Width(), 2400);
  EXPECT_EQ(layer->FPhoto().Height(), 2600);
  // Level by a new search on the sheet's photo, and the face carried along agrees.
  const TFaceResult level = FindFaces(layer->FPhoto().Image());
  ASSERT_EQ(level.FaceCount, 1);
  EXPECT_LT(std::abs(level.RollDegrees), 0.7);
  ASSERT_TRUE(assist->Face().has_value());
  EXPECT_EQ(assist->Face()->PhotoKey, layer->FPhoto().CacheKey());
  EXPECT_LT(std::abs(assist->Face()->RollDegrees), 0.5);
  EXPECT_NEAR(assist->Face()->Marks.EyeY, level.Marks.EyeY, 6);
  // The check has no tilt line.
  const QString lines = CheckLines(assist).join('\n');
  EXPECT_FALSE(lines.contains(QStringLiteral("기울어져"))) << lines.toStdString();
  EXPECT_FALSE(assist->Check().Refusable()) << lines.toStdString();
  EXPECT_FALSE(W->WaitPanel->isVisible());
}

// The editor's "기울기 바로잡기" levels the eyes in one turn about them; "[" and "]" turn by
// half a degree, always from the photo before the first turn, so that going back and forth
// gives the same pixels; another operation keeps the turn. Without a face it says so.
TEST_F(FaceUiTest, EditorStraightensTheEyesAndTurnsByHalfDegrees) {
  TBoxes boxes;
  const QImage photo =
      PlacePortrait(FPortrait, {"tilted", 2400, 2600, 3.0, 500, 600, -7, false}, nullptr);
  TTrimmingForm form(nullptr);
  StraightenInPassportEditor(form, photo, boxes);
  const QImage level = form.ImgView->Bitmap().Image().copy();
  EXPECT_EQ(level.size(), photo.size());
  // 7 degrees less the portrait's own tilt of about 3.
  EXPECT_GT(std::abs(form.TurnedDegrees()), 3.0);
  const TFaceResult again = FindFaces(level);
  ASSERT_EQ(again.FaceCount, 1);
  EXPECT_LT(std::abs(again.RollDegrees), 0.7);
  // The face went along with the photo: it matches the new pixels and a new search.
  ASSERT_TRUE(form.FFace.has_value());
  EXPECT_EQ(form.FFace->PhotoKey, form.ImgView->Bitmap().CacheKey());
  EXPECT_NEAR(form.FFace->Marks.EyeY, again.Marks.EyeY, 6);
  EXPECT_NEAR(form.FFace->Marks.ChinY, again.Marks.ChinY, 12);

  const double straight = form.TurnedDegrees();
  QTest::keyClick(form.ImgView, Qt::Key_BracketRight);
  QTest::keyClick(form.ImgView, Qt::Key_BracketRight);
  EXPECT_NEAR(form.TurnedDegrees(), straight + 1.0, 1e-9);
  EXPECT_NE(form.ImgView->Bitmap().Image(), level);
  QTest::keyClick(form.ImgView, Qt::Key_BracketLeft);
  QTest::keyClick(form.ImgView, Qt::Key_BracketLeft);
  EXPECT_NEAR(form.TurnedDegrees(), straight, 1e-9);
  EXPECT_EQ(form.ImgView->Bitmap().Image(), level);

  // "얼굴 맞춤" on the turned photo fits the frame to the standard with the carried face.
  QTest::mouseClick(form.btnFaceFit, Qt::LeftButton);
  const TRect crop = form.GetCropRect();
  EXPECT_TRUE(MeetsStandard(form.FFace->Marks, crop, 413, 531, 2));

  // Another operation keeps the turn; the photo's own state is what "확인" hands back.
  QTest::mouseClick(form.btnBrightUp, Qt::LeftButton);
  EXPECT_EQ(form.TurnedDegrees(), 0.0);
  QTest::mouseClick(form.BtnOK, Qt::LeftButton);
  EXPECT_EQ(form.FResult.Width(), photo.width());
  EXPECT_LT(std::abs(FindFaces(form.FResult.Image()).RollDegrees), 0.7);

  // A photo without a face: said, nothing turned.
  TTrimmingForm plain(nullptr);
  plain.ImgView->Bitmap().SetImage(MakePatternImage(900, 1200));
  plain.ImgView->BitmapChanged();
  plain.SetCropFrame({0, 0, 826, 1062});
  plain.show();
  const QImage before = plain.ImgView->Bitmap().Image();
  QTest::mouseClick(plain.btnStraighten, Qt::LeftButton);
  ASSERT_EQ(boxes.Seen.size(), 1u);
  EXPECT_EQ(boxes.Seen[0].Text, QStringLiteral("사진에서 얼굴을 찾을 수 없습니다."));
  EXPECT_EQ(plain.ImgView->Bitmap().Image(), before);
  plain.reject();
}

// The corners a turn fills stay out of later fits, after other edits too. The photo's edge
// is drawn magenta, so that the filled corners, made of the edge's pixels, are magenta and
// nothing else is: the editor straightens the tilted head near the top-left corner, fits,
// mirrors and turns by 90 degrees and back (each keeping the frame clear as it is), then
// brightens (which keeps the turn in the pixels), mirrors, turns and fits again; the window
// straightens the same photo, the editor brightens it and frames it elsewhere, and the window fits
// again.
TEST_F(FaceUiTest, FilledCornersStayOutOfLaterFitsAfterOtherEdits) {
  TBoxes boxes;
  QImage photo = PlacePortrait(FPortrait, {"corner", 1500, 1900, 3.0, -80, -40, 9, false}, nullptr);
  {
    QPainter p(&photo);
    p.setPen(QPen(QColor(255, 0, 255), 2));
    p.drawRect(QRectF(1, 1, photo.width() - 2, photo.height() - 2));
  }
  const auto magenta = [](const QImage& image, const TRect& crop) {
    int n = 0;
    for (int y = crop.Top + 4; y < crop.Bottom - 4; ++y)
      for (int x = crop.Left + 4; x < crop.Right - 4; ++x) {
        const QRgb c = image.pixel(x, y);
        n += qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) > 200;
      }
    return n;
  };
  TTrimmingForm form(nullptr);
  StraightenInPassportEditor(form, photo, boxes);
  ASSERT_TRUE(boxes.Seen.empty());
  QTest::mouseClick(form.btnFaceFit, Qt::LeftButton);
  EXPECT_EQ(magenta(form.ImgView->Bitmap().Image(), form.GetCropRect()), 0);
  // Each mirror and quarter turn keeps the frame clear at once, without a new fit.
  for (QToolButton* edit :
       {form.btnFlipHorz, form.FlipVert, form.btnRotateCW, form.btnRotateCCW, form.FlipVert}) {
    SCOPED_TRACE(edit->text().toStdString());
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(magenta(form.ImgView->Bitmap().Image(), form.GetCropRect()), 0);
  }
  QTest::mouseClick(form.btnBrightUp, Qt::LeftButton);
  QTest::mouseClick(form.btnFaceFit, Qt::LeftButton);
  EXPECT_EQ(magenta(form.ImgView->Bitmap().Image(), form.GetCropRect()), 0);
  QTest::mouseClick(form.btnFlipHorz, Qt::LeftButton);
  QTest::mouseClick(form.btnRotateCW, Qt::LeftButton);
  QTest::mouseClick(form.btnRotateCCW, Qt::LeftButton);
  QTest::mouseClick(form.btnFaceFit, Qt::LeftButton);
  EXPECT_EQ(magenta(form.ImgView->Bitmap().Image(), form.GetCropRect()), 0);
  form.reject();

  // The window's own straightening, then a fit for another type on the level photo.
  StartUserWindow();
  WriteJpeg(photo, FPhotos.filePath(QStringLiteral("corner.jpg")), 95);
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  SelectFolder(FPhotos.path());
  ChoosePhoto(0);
  W->FFaceAssist->WaitForFace();
  TTileLayer* layer = W->CurrentTileLayer();
  const qint64 tilted = layer->FPhoto().CacheKey();
  QTest::mouseClick(W->FFaceAssist->btnFaceFit, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W->FFaceAssist->Fitting(); }, 60000));
  ASSERT_NE(layer->FPhoto().CacheKey(), tilted);
  EXPECT_EQ(magenta(layer->FPhoto().Image(), layer->FCropRect()), 0);
  // Brightened in the editor (the turn stays in the pixels), framed elsewhere, and fitted
  // again in the window.
  {
    TOnDialog<TTrimmingForm> editor([](TTrimmingForm* f) {
      QTest::mouseClick(f->btnBrightUp, Qt::LeftButton);
      f->SetCropFrame({400, 600, 400 + 826, 600 + 1062});
      QTest::mouseClick(f->BtnOK, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    ASSERT_EQ(editor.Seen, 1);
  }
  W->FFaceAssist->WaitForFace();
  ASSERT_TRUE(W->FFaceAssist->Face().has_value());
  W->FFaceAssist->btnFaceFitClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W->FFaceAssist->Fitting(); }, 60000));
  EXPECT_NE(layer->FCropRect(), TRect({400, 600, 400 + 826, 600 + 1062}));
  EXPECT_EQ(magenta(layer->FPhoto().Image(), layer->FCropRect()), 0);
}

// The check list takes the room beside the sheet and grows there until every line shows,
// each wrapped at the list's width, at 1280 x 800 and at 800 x 600, the window maximised; at
// 1280 x 800 the left panel shows two columns of thumbnails.
TEST_F(FaceUiTest, CheckListShowsEveryLineWrappedBesideTheSheet) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect was = screen->geometry(), wasFree = screen->availableGeometry();
  for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
    SCOPED_TRACE(size.width());
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(QPoint(), size),
                                                       QRect(QPoint(), size));
    QWindowSystemInterface::flushWindowSystemEvents();
    StartUserWindow();
    W->showMaximized();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return W->isMaximized() && W->width() > size.width() - 50; }, 60000));
    Portrait("a.jpg");
    WriteJpeg(MakePatternImage(900, 1200), FPhotos.filePath("b.jpg"));
    QTest::mouseClick(W->btnTypes[3], Qt::LeftButton);
    SelectFolder(FPhotos.path());
    ChoosePhoto(EntryOf("a.jpg"));
    TFaceAssist* assist = W->FFaceAssist;
    assist->WaitForFace();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_GE(assist->CheckList->count(), 3);
    QListWidget* list = assist->CheckList;
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < list->count(); ++i) {
      const QRect r = list->visualItemRect(list->item(i));
      EXPECT_TRUE(list->viewport()->rect().contains(r)) << i;
      // Tall enough for the text wrapped at the width left beside the icon.
      const QRect text =
          metrics.boundingRect(QRect(0, 0, r.width() - list->iconSize().width() - 8, 10000),
                               Qt::TextWordWrap, list->item(i)->text());
      EXPECT_GE(r.height(), text.height()) << list->item(i)->text().toStdString();
    }
    // Inside the window, clear of the sheet.
    const QRect panel(assist->CheckPanel->mapTo(W.get(), QPoint()), assist->CheckPanel->size());
    EXPECT_TRUE(W->rect().contains(panel));
    const TRect sheet = W->ImgView->GetBitmapRect();
    const QRect shown(W->ImgView->mapTo(W.get(), QPoint(sheet.Left, sheet.Top)),
                      QSize(sheet.Width(), sheet.Height()));
    EXPECT_FALSE(panel.intersects(shown));
    if (size.width() == 1280) {
      // Two thumbnails side by side.
      ASSERT_EQ(W->ImageSelector->Model()->Count(), 2);
      const QRect first = W->ImageSelector->visualRect(W->ImageSelector->Model()->index(0));
      const QRect second = W->ImageSelector->visualRect(W->ImageSelector->Model()->index(1));
      EXPECT_EQ(first.top(), second.top());
      EXPECT_LE(second.right(), W->ImageSelector->viewport()->width());
    }
    W.reset();
  }
  QWindowSystemInterface::handleScreenGeometryChange(screen, was, wasFree);
  QWindowSystemInterface::flushWindowSystemEvents();
}

// The editor opened while the face is still being searched gets the face when the search
// ends, so its "얼굴 맞춤" needs no second search.
TEST_F(FaceUiTest, EditorOpenedDuringTheSearchGetsItsFace) {
  TBoxes boxes;
  StartUserWindow();
  Portrait("a.jpg");
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  SelectFolder(FPhotos.path());
  // The search's result is held back from the window until the editor has been asked for:
  // however fast the machine, the editor is opened before the window has the face.
  THoldSearchResult hold;
  ChoosePhoto(EntryOf("a.jpg"));
  ASSERT_FALSE(W->FFaceAssist->Face().has_value());
  int faces = -1;
  {
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      faces = f->FFace ? f->FFace->FaceCount : -1;
      f->reject();
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    EXPECT_EQ(editor.Seen, 1);
  }
  EXPECT_EQ(faces, 1);
  EXPECT_TRUE(boxes.Seen.empty());
}
