// "배경 바꾸기" in the main window, with real widgets on the offscreen platform: the button
// beside "얼굴에 맞추기" replaces the sheet photo's background on a worker behind the wait
// indicator (white for a passport), the crop stays, the photo check notes the replacement,
// "원래대로" brings the file's photo back, and a photo without enough background is refused
// with its reason and left as it was. The editor's "배경 바꾸기" does the same on the editor's
// photo, and the check's line follows a replaced photo through the edits made of it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QtConcurrent>
#include <atomic>
#include <memory>
#include <new>

#include "MatteSet.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "app/uBackgroundAssist.h"
#include "app/uFaceAssist.h"
#include "app/uMain.h"
#include "editor/uTrimmingForm.h"
#include "face/uLandmarks.h"
#include "face/uMatte.h"

using namespace Kestrin;
using namespace KestrinTest;
namespace MS = KestrinMatteSet;

namespace {

QStringList CheckLines(const TFaceAssist* assist) {
  QStringList lines;
  for (int i = 0; i < assist->CheckList->count(); ++i) lines << assist->CheckList->item(i)->text();
  return lines;
}

bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class BackgroundUiTest : public TWindowTest {
 protected:
  void SetUp() override {
    if (!QtConcurrent::run([] { return LoadLandmarkModel(); }).result())
      GTEST_SKIP() << "the landmark model (libdlib-data) is not installed";
    TWindowTest::SetUp();
  }

  // The window reads photo files as usual until hold is set; from then on a read stops at the
  // gate (a file on a network share that no longer answers).
  void ReadPhotosThrough(const std::shared_ptr<TStuckGate>& gate,
                         const std::shared_ptr<std::atomic<bool>>& hold) {
    W->SetPhotoReader([gate, hold](const QString& file, const std::atomic<bool>* cancel) {
      if (!*hold) return LoadPhoto(file, cancel);
      gate->Hold();
      return TPhotoResult{};
    });
  }

  // The person on a grey wall, three times enlarged (a.jpg), and the same person filling the
  // frame (b.jpg), in the photo folder; a.jpg on the sheet as a passport photo (white) once
  // its face is found.
  TFaceAssist* ShowPersonOnGreyWall() {
    const MS::TCase c =
        MS::MakeCase(QStringLiteral(KESTRIN_TEST_DATA_DIR), "curly", "grey wall", 3);
    WriteJpeg(c.Photo, FPhotos.filePath("a.jpg"), 95);
    WriteJpeg(c.Photo.copy(220, 320, 580, 780), FPhotos.filePath("b.jpg"), 95);
    QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);  // 여권: white
    SelectFolder(FPhotos.path());
    ChoosePhoto(EntryOf("a.jpg"));
    W->FFaceAssist->WaitForFace();
    return W->FFaceAssist;
  }
};

}  // namespace

// By the keyboard: Space on "얼굴에 맞추기" does not leave the focus on "배경 바꾸기" (a second
// Space would replace the background), and a replaced background does not leave it in the
// folder tree (the arrow keys would change the folder). It goes to "이미지 편집".
TEST_F(BackgroundUiTest, TheKeyboardFocusStaysWithTheToolsAsTheBarChanges) {
  TBoxes boxes;
  StartUserWindow();
  TFaceAssist* face = ShowPersonOnGreyWall();
  TBackgroundAssist* background = W->FBackgroundAssist;
  ASSERT_TRUE(face->btnFaceFit->isVisible());
  face->btnFaceFit->setFocus(Qt::TabFocusReason);
  QTest::keyClick(face->btnFaceFit, Qt::Key_Space);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !face->Fitting() && !face->btnFaceFit->isVisible(); }, 60000));
  EXPECT_EQ(QApplication::focusWidget(), W->btnTrimming);

  background->btnBackground->setFocus(Qt::TabFocusReason);
  QTest::keyClick(background->btnBackground, Qt::Key_Space);
  background->WaitForJob();
  EXPECT_TRUE(face->BackgroundReplaced());
  EXPECT_EQ(QApplication::focusWidget(), W->btnTrimming);
}

// The colours of "배경 바꾸기" by the keyboard, in the window and in the editor: F4 on the
// focused button opens its menu, and the second entry (연회색) is chosen with the arrows.
TEST_F(BackgroundUiTest, TheBackgroundMenuOpensFromTheKeyboard) {
  TBoxes boxes;
  StartUserWindow();
  ShowPersonOnGreyWall();
  const QPoint wall(8, 8);
  // F4 on button; the menu, once it is up, gets Down, Down and Enter as the user types them.
  const auto chooseGrey = [](QToolButton* button) {
    bool opened = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* popup = QApplication::activePopupWidget();
      if (opened || popup != button->menu()) return;
      opened = true;
      for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return})
        QTest::keyClick(popup, key);
    });
    poll.start(10);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_F4);
    EXPECT_TRUE(opened);
  };

  chooseGrey(W->FBackgroundAssist->btnBackground);
  W->FBackgroundAssist->WaitForJob();
  EXPECT_TRUE(
      Near(W->CurrentTileLayer()->FPhoto().Image().pixel(wall), BackgroundLightGrey().rgb(), 2));

  TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
    f->actWhite->trigger();
    f->WaitForBackground();
    ASSERT_TRUE(Near(f->ImgView->Bitmap().Image().pixel(wall), BackgroundWhite().rgb(), 2));
    chooseGrey(f->btnBackground);
    f->WaitForBackground();
    EXPECT_TRUE(Near(f->ImgView->Bitmap().Image().pixel(wall), BackgroundLightGrey().rgb(), 2));
    f->reject();
  });
  QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return editor.Seen == 1 && !QApplication::activeModalWidget(); }));
}

TEST_F(BackgroundUiTest, ReplacesTheBackgroundKeepsTheCropAndRevertsToTheFile) {
  TBoxes boxes;
  StartUserWindow();
  TFaceAssist* face = ShowPersonOnGreyWall();
  TBackgroundAssist* background = W->FBackgroundAssist;
  ASSERT_TRUE(face->Face().has_value());
  ASSERT_EQ(face->Face()->FaceCount, 1);
  ASSERT_TRUE(face->FaceBar->isVisible());
  ASSERT_TRUE(background->btnBackground->isVisible());
  // Beside "얼굴에 맞추기", in the same bar.
  EXPECT_EQ(background->btnBackground->parentWidget(), face->btnFaceFit->parentWidget());

  TTileLayer* layer = W->CurrentTileLayer();
  const QImage original = layer->FPhoto().Image().copy();
  const TRect crop{100, 200, 100 + 708, 200 + 910};
  layer->SetCropRect(crop);
  const QPoint wall(8, 8), cheek(420, 560);
  ASSERT_TRUE(Near(original.pixel(wall), qRgb(130, 130, 130), 40));

  // The button itself: the type's colour, on a worker with the wait indicator up.
  QTest::mouseClick(background->btnBackground, Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_TRUE(W->WaitPanel->isVisible());
  background->WaitForJob();
  EXPECT_FALSE(W->WaitPanel->isVisible());
  EXPECT_TRUE(boxes.Seen.empty());
  QImage replaced = layer->FPhoto().Image();
  EXPECT_EQ(replaced.size(), original.size());
  EXPECT_EQ(replaced.pixel(wall) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(replaced.pixel(cheek), original.pixel(cheek));  // the person is kept
  EXPECT_EQ(layer->FCropRect(), crop);
  // The check measures the new photo and notes the replacement.
  face->WaitForFace();
  EXPECT_TRUE(CheckLines(face).join('\n').contains(QStringLiteral("배경을 바꾼 사진입니다")))
      << CheckLines(face).join('\n').toStdString();

  // Another colour from the menu, then the file's photo again.
  background->actGrey->trigger();
  background->WaitForJob();
  replaced = layer->FPhoto().Image();
  EXPECT_TRUE(Near(replaced.pixel(wall), BackgroundLightGrey().rgb(), 2));
  background->actRevert->trigger();
  background->WaitForJob();
  EXPECT_EQ(layer->FPhoto().Image().convertToFormat(QImage::Format_RGB32),
            original.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(layer->FCropRect(), crop);
  face->WaitForFace();
  EXPECT_FALSE(CheckLines(face).join('\n').contains(QStringLiteral("배경을 바꾼 사진입니다")));

  // Nothing but the person: refused with the reason, the photo as it was.
  ChoosePhoto(EntryOf("b.jpg"));
  face->WaitForFace();
  ASSERT_TRUE(face->Face().has_value());
  const qint64 before = layer->FPhoto().CacheKey();
  background->actWhite->trigger();
  background->WaitForJob();
  ASSERT_EQ(boxes.Seen.size(), 1u);
  EXPECT_TRUE(boxes.Seen[0].Text.contains(QStringLiteral("배경이 거의 보이지 않아")))
      << boxes.Seen[0].Text.toStdString();
  EXPECT_EQ(layer->FPhoto().CacheKey(), before);
}

// A new background keeps the crop, and with it whether "얼굴에 맞추기" is offered: still on
// the automatic crop, no more once the customer has fitted the face.
TEST_F(BackgroundUiTest, ANewBackgroundKeepsTheFitOfferAsItWas) {
  TBoxes boxes;  // the fit may add a note on the photo
  StartUserWindow();
  TFaceAssist* face = ShowPersonOnGreyWall();
  TBackgroundAssist* background = W->FBackgroundAssist;
  ASSERT_TRUE(face->btnFaceFit->isVisible());
  const auto replace = [&](QAction* action) {
    action->trigger();
    background->WaitForJob();
    face->WaitForFace();
    ASSERT_TRUE(face->Face().has_value());
    EXPECT_EQ(face->Face()->PhotoKey, W->CurrentTileLayer()->FPhoto().CacheKey());
  };
  ASSERT_NO_FATAL_FAILURE(replace(background->actWhite));
  EXPECT_TRUE(face->btnFaceFit->isVisible());
  QTest::mouseClick(face->btnFaceFit, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !face->Fitting(); },
                              60000));  // a tilted head is turned level on a worker
  ASSERT_FALSE(face->btnFaceFit->isVisible());
  const TRect fitted = W->CurrentTileLayer()->FCropRect();
  for (QAction* action : {background->actGrey, background->actBlue}) {
    SCOPED_TRACE(action->text().toStdString());
    ASSERT_NO_FATAL_FAILURE(replace(action));
    EXPECT_EQ(W->CurrentTileLayer()->FCropRect(), fitted);
    EXPECT_FALSE(face->btnFaceFit->isVisible());
    EXPECT_TRUE(face->FaceBar->isVisible());  // still there for "배경 바꾸기"
  }
}

// "원래대로" from the window's menu brings the file's photo back. A crop set on the photo as
// the file has it stays; one set after a mirror or a half turn in the editor would show
// another part of the file's photo, and the automatic crop is taken instead.
TEST_F(BackgroundUiTest, RevertKeepsTheCropOnlyWhereThePhotoLayAsTheFileDoes) {
  StartUserWindow();
  ShowPersonOnGreyWall();
  TBackgroundAssist* background = W->FBackgroundAssist;
  TTileLayer* layer = W->CurrentTileLayer();
  const TRect automatic = layer->FCropRect();
  const TRect framed{100, 200, 100 + 708, 200 + 910};
  ASSERT_NE(automatic, framed);
  // The last case: the file replaced meanwhile by another photo of the same size (the same
  // camera, a name used again), whose person stands elsewhere.
  const struct {
    const char* Name;
    std::vector<QToolButton * TTrimmingForm::*> Edits;
    bool Kept;
    bool FileReplaced;
    bool RevertInEditor = false;
  } cases[] = {
      {"frame only", {}, true, false},
      {"mirrored", {&TTrimmingForm::btnFlipHorz}, false, false},
      {"turned twice", {&TTrimmingForm::btnRotateCW, &TTrimmingForm::btnRotateCW}, false, false},
      {"file replaced", {}, false, true},
      // The editor's own "원래대로" read the replaced file: the frame set after it fits that.
      {"file replaced, reverted in the editor", {}, true, true, true}};
  int replaced = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.FileReplaced) {
      const QString file = FPhotos.filePath("a.jpg");
      WriteJpeg(QImage(file).mirrored(true, false), file, 95);
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(10 * ++replaced),
                                QFileDevice::FileModificationTime));
    }
    {
      TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
        for (QToolButton* TTrimmingForm::*edit : c.Edits)
          QTest::mouseClick(f->*edit, Qt::LeftButton);
        if (c.RevertInEditor) {
          QTest::mouseClick(f->btnRevert, Qt::LeftButton);
          f->WaitForRevert();
          f->WaitForRevert();
        }
        f->SetCropFrame(framed);
        QTest::mouseClick(f->BtnOK, Qt::LeftButton);
      });
      QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
      ASSERT_EQ(editor.Seen, 1);
    }
    ASSERT_EQ(layer->FCropRect(), framed);
    background->actRevert->trigger();
    background->WaitForJob();
    if (c.Kept)
      EXPECT_EQ(layer->FCropRect(), framed);
    else if (c.FileReplaced)
      EXPECT_NE(layer->FCropRect(), framed);
    else
      EXPECT_EQ(layer->FCropRect(), automatic);
  }
}

// While the matte is made the window takes no input: a fit or an edit begun meanwhile would
// be undone by the replaced photo, or would undo it. Esc calls the job off and the sheet stays
// as it was, also once the worker has ended; asked again, the replacement goes through.
TEST_F(BackgroundUiTest, TheWindowWaitsForTheReplacementAndEscCallsItOff) {
  TBoxes boxes;
  StartUserWindow();
  TFaceAssist* face = ShowPersonOnGreyWall();
  TBackgroundAssist* background = W->FBackgroundAssist;
  TTileLayer* layer = W->CurrentTileLayer();
  const TRect crop{100, 200, 100 + 708, 200 + 910};  // not where the face puts it
  layer->SetCropRect(crop);
  const qint64 before = layer->FPhoto().CacheKey();

  QTest::mouseClick(background->btnBackground, Qt::LeftButton, {}, QPoint(8, 8));
  ASSERT_TRUE(background->Running());
  TOnDialog<TTrimmingForm> editor(
      [](TTrimmingForm* f) { QTest::mouseClick(f->btnCancel, Qt::LeftButton); });
  QTest::mouseClick(face->btnFaceFit, Qt::LeftButton);
  QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
  EXPECT_EQ(editor.Seen, 0);
  EXPECT_FALSE(face->Fitting());
  EXPECT_EQ(layer->FCropRect(), crop);
  EXPECT_TRUE(W->WaitPanel->isVisible());

  QTest::keyClick(W->ImgView, Qt::Key_Escape);
  EXPECT_FALSE(background->Running());
  EXPECT_FALSE(W->WaitPanel->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !background->WorkerBusy(); }, 60000));
  QTest::qWait(20);
  EXPECT_EQ(layer->FPhoto().CacheKey(), before);
  EXPECT_EQ(layer->FCropRect(), crop);

  QTest::mouseClick(background->btnBackground, Qt::LeftButton, {}, QPoint(8, 8));
  background->WaitForJob();
  EXPECT_FALSE(W->WaitPanel->isVisible());
  EXPECT_NE(layer->FPhoto().CacheKey(), before);
  EXPECT_EQ(layer->FPhoto().Image().pixel(8, 8) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(layer->FCropRect(), crop);
  EXPECT_TRUE(boxes.Seen.empty());
}

// "원래대로" reads the file again on a thread of its own: a file that does not answer (a
// network share gone away) is called off with Esc, and the window still closes at once.
TEST_F(BackgroundUiTest, ARevertThatDoesNotAnswerHoldsNeitherTheWindowNorItsEnd) {
  TBoxes boxes;
  StartUserWindow();
  auto gate = std::make_shared<TStuckGate>();
  auto hold = std::make_shared<std::atomic<bool>>(false);
  ReadPhotosThrough(gate, hold);
  ShowPersonOnGreyWall();
  TTileLayer* layer = W->CurrentTileLayer();
  ASSERT_NE(layer, nullptr);
  const qint64 before = layer->FPhoto().CacheKey();
  *hold = true;
  W->FBackgroundAssist->actRevert->trigger();
  ASSERT_TRUE(gate->WaitEntered(1));
  EXPECT_TRUE(W->WaitPanel->isVisible());
  QTest::keyClick(W->ImgView, Qt::Key_Escape);
  EXPECT_FALSE(W->FBackgroundAssist->Running());
  EXPECT_FALSE(W->WaitPanel->isVisible());
  EXPECT_EQ(layer->FPhoto().CacheKey(), before);
  EXPECT_TRUE(boxes.Seen.empty());

  W.reset();  // returns although the read still hangs
  EXPECT_EQ(gate->Ended(), 0);
  gate->Open();
  ASSERT_TRUE(gate->WaitEnded(1));
}

// A revert whose read fails outright (out of memory) says that the revert failed, not the
// background, and leaves the sheet and the window as they were; the window then closes.
TEST_F(BackgroundUiTest, ARevertWhoseReadFailsSaysSoAndKeepsThePhoto) {
  TBoxes boxes;
  StartUserWindow();
  auto fail = std::make_shared<std::atomic<bool>>(false);
  W->SetPhotoReader([fail](const QString& file, const std::atomic<bool>* cancel) {
    if (*fail) throw std::bad_alloc();
    return LoadPhoto(file, cancel);
  });
  ShowPersonOnGreyWall();
  TTileLayer* layer = W->CurrentTileLayer();
  ASSERT_NE(layer, nullptr);
  const qint64 before = layer->FPhoto().CacheKey();
  *fail = true;
  W->FBackgroundAssist->actRevert->trigger();
  W->FBackgroundAssist->WaitForJob();
  ASSERT_EQ(boxes.Seen.size(), 1u);
  EXPECT_EQ(boxes.Seen[0].Text, QStringLiteral("사진을 원래대로 되돌리지 못했습니다"));
  EXPECT_EQ(layer->FPhoto().CacheKey(), before);
  EXPECT_FALSE(W->WaitPanel->isVisible());
  W.reset();
}

// The editor's "원래대로" reads the file on a thread of its own as well: while it does not
// answer, the tools wait and the dialog still ends with Esc, leaving the sheet as it was.
TEST_F(BackgroundUiTest, AnEditorRevertThatDoesNotAnswerHoldsNeitherTheDialogNorTheWindow) {
  TBoxes boxes;
  StartUserWindow();
  auto gate = std::make_shared<TStuckGate>();
  auto hold = std::make_shared<std::atomic<bool>>(false);
  ReadPhotosThrough(gate, hold);
  ShowPersonOnGreyWall();
  TTileLayer* layer = W->CurrentTileLayer();
  ASSERT_NE(layer, nullptr);
  {  // A turn first, so that the sheet's photo is not the file's own any more.
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      QTest::mouseClick(f->btnRotateCW, Qt::LeftButton);
      QTest::mouseClick(f->BtnOK, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    ASSERT_EQ(editor.Seen, 1);
  }
  const qint64 before = layer->FPhoto().CacheKey();
  const TRect crop = layer->FCropRect();
  *hold = true;
  {
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      QTest::mouseClick(f->btnRevert, Qt::LeftButton);
      ASSERT_TRUE(gate->WaitEntered(1));
      EXPECT_FALSE(f->btnRotateCW->isEnabled());
      const TFloatRect frame = f->CropFrame();
      QTest::keyClick(f->ImgView, Qt::Key_Right);  // the frame waits too
      EXPECT_EQ(f->CropFrame(), frame);
      QTest::keyClick(f, Qt::Key_Escape);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    EXPECT_EQ(editor.Seen, 1);
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(layer->FPhoto().CacheKey(), before);
  EXPECT_EQ(layer->FCropRect(), crop);
  EXPECT_TRUE(boxes.Seen.empty());
  W.reset();  // returns although the read still hangs
  EXPECT_EQ(gate->Ended(), 0);
  gate->Open();
  ASSERT_TRUE(gate->WaitEnded(1));
}

// The editor's "배경 바꾸기": the type's colour by the button, others from its menu, on a worker
// while the tools wait; "확인" hands the result to the sheet like other edits, "취소" and Esc
// (even while the matte is made) leave the sheet as it was. The check's line follows the
// replaced photo through later edits, wherever it was replaced, and goes with "원래대로".
TEST_F(BackgroundUiTest, TheEditorReplacesTheBackgroundAndTheCheckFollowsTheEditedPhoto) {
  TBoxes boxes;
  StartUserWindow();
  TFaceAssist* face = ShowPersonOnGreyWall();
  ASSERT_TRUE(face->Face().has_value());
  TTileLayer* layer = W->CurrentTileLayer();
  const QImage original = layer->FPhoto().Image().convertToFormat(QImage::Format_RGB32);
  const QPoint wall(8, 8), cheek(420, 560);
  const auto noted = [&] {
    face->WaitForFace();
    return CheckLines(face).join('\n').contains(QStringLiteral("배경을 바꾼 사진입니다"));
  };
  // Opens the editor, runs steps in it and ends it with "확인" or "취소".
  const auto edit = [&](std::function<void(TTrimmingForm*)> steps, bool ok) {
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      steps(f);
      if (!f->isVisible()) return;
      QTest::mouseClick(ok ? f->BtnOK : f->btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return editor.Seen == 1 && !QApplication::activeModalWidget(); }));
  };

  // The editor's button on a passport: white, the person and the frame kept; the tools wait
  // while the worker makes the matte.
  TRect frame;
  edit(
      [&](TTrimmingForm* f) {
        EXPECT_FALSE(f->BackgroundReplaced());
        frame = f->GetCropRect();
        QTest::mouseClick(f->btnBackground, Qt::LeftButton, {}, QPoint(8, 8));
        // The tools wait; "취소" does not, so that a mouse alone can leave.
        for (QWidget* tool : std::initializer_list<QWidget*>{f->btnBackground, f->btnBrightUp,
                                                             f->btnRotateCW, f->BtnOK})
          EXPECT_FALSE(tool->isEnabled()) << tool->objectName().toStdString();
        EXPECT_TRUE(f->btnCancel->isEnabled());
        EXPECT_FALSE(f->ImgView->isEnabled());
        f->WaitForBackground();
        for (QWidget* tool : std::initializer_list<QWidget*>{f->btnBackground, f->btnBrightUp,
                                                             f->btnRotateCW, f->BtnOK})
          EXPECT_TRUE(tool->isEnabled()) << tool->objectName().toStdString();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        const QImage shown = f->ImgView->Bitmap().Image();
        EXPECT_EQ(shown.pixel(wall) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(shown.pixel(cheek), original.pixel(cheek));
        EXPECT_EQ(f->GetCropRect(), frame);
        EXPECT_TRUE(f->BackgroundReplaced());
      },
      true);
  EXPECT_TRUE(boxes.Seen.empty());
  EXPECT_EQ(layer->FPhoto().Image().pixel(wall) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(layer->FCropRect(), frame);
  EXPECT_TRUE(noted());

  // "취소" clicked while the matte is made: the dialog goes and its wait cursor with it; the
  // sheet stays as it was.
  const QImage beforeCancel = layer->FPhoto().Image();
  edit(
      [](TTrimmingForm* f) {
        QTest::mouseClick(f->btnBackground, Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);
        EXPECT_FALSE(f->isVisible());
      },
      false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(layer->FPhoto().Image(), beforeCancel);

  // Brightened afterwards in the editor: other pixels, the line stays.
  edit([](TTrimmingForm* f) { QTest::mouseClick(f->btnBrightDown, Qt::LeftButton); }, true);
  EXPECT_NE(layer->FPhoto().Image().pixel(wall) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_TRUE(noted());

  // "원래대로" from the button's menu: the file's photo, no line.
  edit(
      [](TTrimmingForm* f) {
        f->actBackgroundRevert->trigger();
        f->WaitForRevert();
        EXPECT_FALSE(f->BackgroundReplaced());
      },
      true);
  EXPECT_EQ(layer->FPhoto().Image().convertToFormat(QImage::Format_RGB32), original);
  EXPECT_FALSE(noted());

  // Replaced in the main window, then mirrored twice in the editor: the line stays.
  QTest::mouseClick(W->FBackgroundAssist->btnBackground, Qt::LeftButton, {}, QPoint(8, 8));
  W->FBackgroundAssist->WaitForJob();
  ASSERT_TRUE(noted());
  edit(
      [](TTrimmingForm* f) {
        EXPECT_TRUE(f->BackgroundReplaced());
        QTest::mouseClick(f->btnFlipHorz, Qt::LeftButton);
        QTest::mouseClick(f->btnFlipHorz, Qt::LeftButton);
      },
      true);
  EXPECT_TRUE(noted());
  W->FBackgroundAssist->actRevert->trigger();
  W->FBackgroundAssist->WaitForJob();
  ASSERT_FALSE(noted());
  // The window's revert gave the file's own pixels back: the editor's "원래대로" takes them
  // undecoded, shared with the sheet.
  edit(
      [&](TTrimmingForm* f) {
        QTest::mouseClick(f->btnBrightUp, Qt::LeftButton);
        QTest::mouseClick(f->btnRevert, Qt::LeftButton);
        f->WaitForRevert();
        EXPECT_EQ(f->ImgView->Bitmap().CacheKey(), layer->FPhoto().CacheKey());
      },
      false);

  // Grey from the menu, then "취소": the sheet as it was. Esc while the matte is made ends the
  // dialog at once, changes nothing and leaves no wait cursor behind.
  const qint64 before = layer->FPhoto().CacheKey();
  edit(
      [&](TTrimmingForm* f) {
        f->actGrey->trigger();
        f->WaitForBackground();
        EXPECT_TRUE(Near(f->ImgView->Bitmap().Image().pixel(wall), BackgroundLightGrey().rgb(), 2));
      },
      false);
  edit(
      [&](TTrimmingForm* f) {
        f->actWhite->trigger();
        QTest::keyClick(f, Qt::Key_Escape);
        EXPECT_FALSE(f->isVisible());
      },
      true);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(layer->FPhoto().CacheKey(), before);
  EXPECT_FALSE(noted());
  EXPECT_TRUE(boxes.Seen.empty());

  // Nothing but the person: refused with the reason, the editor's photo as it was.
  ChoosePhoto(EntryOf("b.jpg"));
  face->WaitForFace();
  edit(
      [&](TTrimmingForm* f) {
        const qint64 key = f->ImgView->Bitmap().CacheKey();
        QTest::mouseClick(f->btnBackground, Qt::LeftButton, {}, QPoint(8, 8));
        f->WaitForBackground();
        EXPECT_EQ(f->ImgView->Bitmap().CacheKey(), key);
        EXPECT_FALSE(f->BackgroundReplaced());
      },
      true);
  ASSERT_EQ(boxes.Seen.size(), 1u);
  EXPECT_TRUE(boxes.Seen[0].Text.contains(QStringLiteral("배경이 거의 보이지 않아")))
      << boxes.Seen[0].Text.toStdString();
  EXPECT_FALSE(noted());
}

// An editor opened without the photo's standard keeps "얼굴 맞춤" off after the tools waited
// for a new background: there is no standard to fit to.
TEST(EditorBackground, FaceFitStaysOffWithoutAStandardAfterTheWait) {
  if (!QtConcurrent::run([] { return LoadLandmarkModel(); }).result())
    GTEST_SKIP() << "the landmark model (libdlib-data) is not installed";
  const MS::TCase c = MS::MakeCase(QStringLiteral(KESTRIN_TEST_DATA_DIR), "curly", "grey wall");
  TTrimmingForm form(nullptr);
  form.ImgView->Bitmap().SetImage(c.Photo.convertToFormat(QImage::Format_ARGB32));
  form.ImgView->BitmapChanged();
  form.SetCropFrame({0, 0, c.Photo.width(), c.Photo.height()});
  ASSERT_FALSE(form.btnFaceFit->isEnabled());
  const qint64 before = form.ImgView->Bitmap().CacheKey();
  form.actWhite->trigger();
  form.WaitForBackground();
  ASSERT_TRUE(form.BackgroundReplaced());
  EXPECT_NE(form.ImgView->Bitmap().CacheKey(), before);
  EXPECT_TRUE(form.btnBrightUp->isEnabled());
  EXPECT_FALSE(form.btnFaceFit->isEnabled());
}
