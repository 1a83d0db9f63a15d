// The main window with real widgets on the offscreen platform: start-up, photo type selection,
// the photo browser (listing and choosing) and the wait indicator. The web banner is replaced
// by a placeholder (KESTRIN_NO_BANNER=1); message boxes are answered through the hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FtpTestServer.h"
#include "PhotoFixtures.h"
#include "QueuedInput.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "app/uBackgroundAssist.h"
#include "app/uImageSelector.h"
#include "app/uMain.h"
#include "editor/uTrimmingForm.h"
#include "export/uJpegEncoder.h"
#include "gfx/uPhotoFiles.h"
#include "gfx/uPhotoLoader.h"
#include "order/LoginFrm.h"
#include "order/uUploadForm.h"
#include "ui/uBusyInput.h"
#include "ui/uMessages.h"

using namespace Kestrin;
using KestrinTest::MakePatternImage;
using KestrinTest::TBoxes;
using KestrinTest::TOnDialog;
using KestrinTest::TStuckGate;
using KestrinTest::TWindowTest;
using KestrinTest::WriteJpeg;

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Counts the grey cells of a rendered sheet: runs of cell grey along the row through the
// first row of cells and along the column through the first column.
int CountGreyCells(const QImage& sheet, int probeX, int probeY) {
  auto runs = [](auto pixelAt, int n) {
    int count = 0;
    bool inside = false;
    for (int i = 0; i < n; ++i) {
      const bool grey = pixelAt(i) == kCellColor;
      if (grey && !inside) ++count;
      inside = grey;
    }
    return count;
  };
  const int cols = runs([&](int x) { return sheet.pixel(x, probeY); }, sheet.width());
  const int rows = runs([&](int y) { return sheet.pixel(probeX, y); }, sheet.height());
  return cols * rows;
}

class MainWindowTest : public TWindowTest {
 protected:
  void WaitForUserId() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !W->FUserID.isEmpty() || W->FTerminateRequested; }));
  }

  QString Photo(const QString& name, int w, int h, unsigned seed = 1) {
    const QString path = FPhotos.filePath(name);
    WriteJpeg(MakePatternImage(w, h, seed), path);
    return path;
  }

  // Chooses entry idx the way a user does: a left click on its cell; then waits until the
  // photo load that it may start has ended.
  void ClickEntry(int idx) {
    ClickEntryOnly(idx);
    WaitForPhotoLoad();
  }
  // The click alone: a load it starts may still be under way.
  void ClickEntryOnly(int idx) {
    TImageSelector* list = W->ImageSelector;
    const QModelIndex mi = list->Model()->index(idx);
    list->scrollTo(mi);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(mi).center());
  }
};

// A double-click on a folder in the tree chooses it and leaves it open (its first click opens
// it; the second must not close it again).
TEST_F(MainWindowTest, ADoubleClickedFolderStaysOpen) {
  ASSERT_TRUE(QDir().mkpath(FHome.filePath("albums/2026")));
  StartWindow();
  WaitForUserId();
  auto* folders = qobject_cast<TFolderTreeModel*>(W->sShellTreeView->model());
  ASSERT_NE(folders, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return folders->PendingReads() == 0; }, 60000));
  const QModelIndex albums = folders->index(FHome.filePath("albums"));
  ASSERT_TRUE(albums.isValid());
  W->sShellTreeView->scrollTo(albums);
  ASSERT_FALSE(W->sShellTreeView->isExpanded(albums));
  // The first click, and the folder read meanwhile (as a local one is, between the clicks);
  // then the double-click.
  const QPoint at = W->sShellTreeView->visualRect(albums).center();
  QTest::mouseClick(W->sShellTreeView->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(QTest::qWaitFor([&] { return folders->PendingReads() == 0; }, 60000));
  ASSERT_EQ(folders->rowCount(albums), 1);
  QTest::mouseDClick(W->sShellTreeView->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(QTest::qWaitFor([&] { return folders->PendingReads() == 0; }, 60000));
  EXPECT_EQ(W->sShellTreeView->currentIndex(), albums);
  EXPECT_TRUE(W->sShellTreeView->isExpanded(albums));
}

TEST_F(MainWindowTest, StartsWithTheCommandLineUserIdAndAnEmptySheet) {
  TBoxes boxes;
  StartWindow();
  WaitForUserId();
  EXPECT_EQ(W->FUserID, "X");
  EXPECT_FALSE(W->FTerminateRequested);
  EXPECT_TRUE(boxes.Seen.empty());
  EXPECT_EQ(QApplication::focusWidget(), W->sShellTreeView);
  // The start folder (the home folder here) is selected and, once the tree has read the
  // folders above it, scrolled into view.
  auto* folders = qobject_cast<TFolderTreeModel*>(W->sShellTreeView->model());
  ASSERT_NE(folders, nullptr);
  const QModelIndex start = W->sShellTreeView->currentIndex();
  EXPECT_EQ(folders->filePath(start), QDir(FHome.path()).canonicalPath());
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return W->sShellTreeView->viewport()->rect().contains(
        W->sShellTreeView->visualRect(start).center());
  }));
  // No dialog came up in place of the command line.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  EXPECT_EQ(W->FCurrentType, -1);
  EXPECT_EQ(W->CurrentTileLayer(), nullptr);
  for (QToolButton* b : W->btnTypes) EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
  EXPECT_EQ(W->lblTitle->text(), "메뉴에서 증명사진 종류를 선택해주세요");
  EXPECT_EQ(W->windowTitle(), "Kestrin 증명사진 1.2.1");
  EXPECT_EQ(W->size(), QSize(900, 700));
  EXPECT_EQ(W->minimumSize(), QSize(800, 600));
  EXPECT_EQ(W->ImgView->geometry(), QRect(9, 48, 694, 449));
  EXPECT_EQ(W->WebBanner->height(), 97);
  EXPECT_EQ(W->ToolBar->height(), 62);
  EXPECT_EQ(W->sShellTreeView->height(), 153);
  EXPECT_FALSE(W->WaitPanel->isVisible());
  // The empty view shows only its grey background.
  W->ImgView->RenderBuffer();
  const QImage view = W->ImgView->Buffer().Image();
  EXPECT_EQ(view.pixel(view.width() / 2, view.height() / 2), 0xFF808080u);

  // Tool bar order: the type buttons first, by tag, with their captions.
  const QStringList captions = {"증 명",  "반명함", "여 권", "미국여권",
                                "공무원", "명 함",  "지갑형"};
  for (int i = 0; i < kPhotoTypeCount; ++i) {
    EXPECT_EQ(W->btnTypes[i]->text(), captions[i]);
    EXPECT_EQ(W->btnTypes[i]->property("Tag").toInt(), i);
    EXPECT_EQ(W->btnTypes[i]->size(), QSize(65, 52));
  }
}

TEST_F(MainWindowTest, LoginDialogSettlesTheUserIdWithoutACommandLineArgument) {
  // An empty first argument counts as none. Cancel ends the program; the guest button gives
  // "guest". Either way the dialog is shown exactly once.
  struct TCase {
    const char* Button;  // nullptr: close with Esc
    QString Expected;
  };
  for (const TCase& c : {TCase{nullptr, QString()}, TCase{"btnGuest", QStringLiteral("guest")}}) {
    SCOPED_TRACE(c.Button ? c.Button : "Esc");
    int dialogs = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* login = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget());
      if (!login) return;
      ++dialogs;
      if (c.Button)
        login->findChild<QPushButton*>(c.Button)->click();
      else
        QTest::keyClick(login, Qt::Key_Escape);
    });
    poll.start(20);
    StartWindow({QStringLiteral("KestrinIndex"), QString()});
    WaitForUserId();
    QTest::qWait(50);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(W->FUserID, c.Expected);
    EXPECT_EQ(W->FTerminateRequested, c.Expected.isEmpty());
    W.reset();
  }
}

// A command-line ID that no order could be filed under is said at the start, and the login
// dialog comes up in its place.
TEST_F(MainWindowTest, ACommandLineIdNoOrderCanTakeAsksForTheLogin) {
  for (const QString& id : {QStringLiteral("shop:1"), QStringLiteral("a/b"), QString(200, 'x'),
                            QString::fromUtf8("\xc8\xab\xb1\xe6\xb5\xbf")}) {  // CP949
    SCOPED_TRACE(id.toStdString());
    TBoxes boxes;
    TOnDialog<TfrmLogin> login(
        [](TfrmLogin* f) { f->findChild<QPushButton*>("btnGuest")->click(); });
    StartWindow({QStringLiteral("KestrinIndex"), id});
    WaitForUserId();
    EXPECT_EQ(login.Seen, 1);
    EXPECT_EQ(W->FUserID, "guest");
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_TRUE(boxes.Seen[0].Text.contains(QStringLiteral("주문할 수 없습니다")))
        << boxes.Seen[0].Text.toStdString();
    EXPECT_TRUE(boxes.Seen[0].Text.contains(QStringLiteral("비회원")));
    W.reset();
  }
}

TEST_F(MainWindowTest, TypeSelectionAsksBeforeDiscardingAPhoto) {
  TBoxes boxes;
  StartWindow();
  WaitForUserId();
  const QString photo = Photo("p.jpg", 800, 1000);
  SelectFolder(FPhotos.path());

  // Type 2 on an empty sheet: no question; nine grey 413 x 531 cells.
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  EXPECT_TRUE(boxes.Seen.empty());
  EXPECT_EQ(W->FCurrentType, 2);
  EXPECT_EQ(W->lblTitle->text(), "여 권 ( 3.5cm x 4.5cm )");
  ASSERT_NE(W->CurrentTileLayer(), nullptr);
  EXPECT_EQ(W->CurrentTileLayer()->TileWidth(), 413);
  EXPECT_EQ(W->CurrentTileLayer()->TileHeight(), 531);
  QImage sheet = RenderSheet();
  EXPECT_EQ(sheet.size(), QSize(1500, 2100));
  EXPECT_EQ(CountGreyCells(sheet, 93 + 200, 216 + 200), 9);

  // Type 0 with a photo.
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  EXPECT_TRUE(boxes.Seen.empty());
  // The only entry, selected by the listing: a click on it chooses it.
  ASSERT_EQ(W->ImageSelector->SelectedIndex(), 0);
  ClickEntry(0);
  ASSERT_EQ(W->CurrentTileLayer()->FPhoto().Width(), 800);
  TTileLayer* const layer = W->CurrentTileLayer();
  // Chosen again while its photo is on the sheet (click, double click, Enter): nothing is
  // reloaded, so the crop set meanwhile stays.
  const TRect crop{10, 20, 305, 374};
  layer->SetCropRect(crop);
  ClickEntry(0);
  QTest::mouseDClick(W->ImageSelector->viewport(), Qt::LeftButton, {},
                     W->ImageSelector->visualRect(W->ImageSelector->Model()->index(0)).center());
  QTest::keyClick(W->ImageSelector, Qt::Key_Return);
  WaitForPhotoLoad();
  EXPECT_EQ(layer->FCropRect(), crop);
  EXPECT_TRUE(boxes.Seen.empty());

  // Type 1 clicked, answer No: type 0's button is pressed again, the sheet is untouched.
  boxes.Answers = {QMessageBox::No};
  QTest::mouseClick(W->btnTypes[1], Qt::LeftButton);
  ASSERT_EQ(boxes.Seen.size(), 1u);
  const TMessageBoxRequest& q = boxes.Seen[0];
  EXPECT_EQ(q.Caption, "Warning");
  EXPECT_EQ(q.Text, "작성중인 증명사진이 취소됩니다.\r\n취소하시겠습니까?");
  EXPECT_EQ(q.Icon, TMsgIcon::Warning);
  EXPECT_EQ(q.Buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(q.DefaultButton, QMessageBox::Yes);
  EXPECT_TRUE(W->btnTypes[0]->isChecked());
  EXPECT_FALSE(W->btnTypes[1]->isChecked());
  EXPECT_EQ(W->FCurrentType, 0);
  EXPECT_EQ(W->CurrentTileLayer(), layer);
  EXPECT_EQ(W->CurrentTileLayer()->FPhoto().Width(), 800);
  EXPECT_EQ(W->FPhotoFile, photo);
  EXPECT_EQ(W->lblTitle->text(), "증 명 ( 2.5cm x 3cm )");

  // The selected type's own button while a photo is on it: asked, Yes empties the same type.
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  EXPECT_EQ(boxes.Seen.size(), 2u);
  EXPECT_TRUE(W->btnTypes[0]->isChecked());
  EXPECT_EQ(W->FCurrentType, 0);
  EXPECT_TRUE(W->CurrentTileLayer()->FPhoto().Empty());
  EXPECT_EQ(CountGreyCells(RenderSheet(), 103 + 100, 89 + 100), 20);

  // Enter on the selected entry chooses it again for the emptied sheet.
  QTest::keyClick(W->ImageSelector, Qt::Key_Enter);
  WaitForPhotoLoad();
  ASSERT_EQ(W->CurrentTileLayer()->FPhoto().Width(), 800);
  ChoosePhoto(0);
  // Type 1 with a photo, answer Yes: twelve grey cells, the new title, the photo gone.
  ASSERT_FALSE(W->CurrentTileLayer()->FPhoto().Empty());
  QTest::mouseClick(W->btnTypes[1], Qt::LeftButton);
  EXPECT_EQ(boxes.Seen.size(), 3u);
  EXPECT_EQ(W->FCurrentType, 1);
  EXPECT_TRUE(W->btnTypes[1]->isChecked());
  EXPECT_FALSE(W->btnTypes[0]->isChecked());
  EXPECT_EQ(W->lblTitle->text(), "반명함 ( 3cm x 4cm )");
  EXPECT_EQ(W->ImgView->Layers()->Count(), 1);
  EXPECT_TRUE(W->CurrentTileLayer()->FPhoto().Empty());
  EXPECT_TRUE(W->FPhotoFile.isEmpty());
  EXPECT_EQ(CountGreyCells(RenderSheet(), 181 + 100, 49 + 100), 12);
}

TEST_F(MainWindowTest, ListingShowsTheFoldersJpegFilesOnly) {
  TBoxes boxes;
  StartWindow();
  WaitForUserId();
  Photo("a.jpg", 300, 200, 1);
  Photo("B.JPG", 120, 240, 2);
  Photo(".e.jpg", 300, 200, 3);                      // hidden
  Photo("c.jpeg", 300, 200, 4);                      // another suffix
  ASSERT_TRUE(QDir(FPhotos.path()).mkdir("d.jpg"));  // a folder
  Photo("d.jpg/inner.jpg", 300, 200, 5);
  WriteBytes(FPhotos.filePath("empty.jpg"), {});
  WriteBytes(FPhotos.filePath("text.jpg"), "not a picture at all");
  const QByteArray header = [&] {
    QFile f(Photo("whole.jpeg", 640, 480, 6));
    f.open(QIODevice::ReadOnly);
    return f.read(200);
  }();
  WriteBytes(FPhotos.filePath("cut.jpg"), header);
  {
    QFile whole(Photo("half.jpeg", 640, 480, 7));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    WriteBytes(FPhotos.filePath("half.jpg"), whole.read(whole.size() / 2));
  }

  // Links to a pipe, a device and nothing: no photos, and reading the pipe would never end.
  ASSERT_EQ(::mkfifo(QFile::encodeName(FHome.filePath("pipe")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(FHome.filePath("pipe"), FPhotos.filePath("pipe.jpg")));
  ASSERT_TRUE(QFile::link("/dev/zero", FPhotos.filePath("zero.jpg")));
  ASSERT_TRUE(QFile::link(FHome.filePath("gone"), FPhotos.filePath("dangling.jpg")));
  Photo("IMG_10.jpg", 300, 200, 8);
  Photo("IMG_2.jpg", 300, 200, 9);
  const QStringList expectedOrder = {"a.jpg",      "B.JPG",     "c.jpeg",    "cut.jpg",
                                     "empty.jpg",  "half.jpeg", "half.jpg",  "IMG_2.jpg",
                                     "IMG_10.jpg", "text.jpg",  "whole.jpeg"};

  QSignalSpy selects(W->ImageSelector, &TImageSelector::ImageSelect);
  SelectFolder(FPhotos.path());
  TThumbnailModel* m = W->ImageSelector->Model();
  // Every entry at once, sorted as file managers sort, each with a placeholder until its
  // thumbnail arrives; the last one selected, and no selection event for any of it.
  QStringList captions;
  for (int i = 0; i < m->Count(); ++i) captions << m->Entry(i).Caption;
  EXPECT_EQ(captions, expectedOrder);
  EXPECT_EQ(W->ImageSelector->SelectedIndex(), m->Count() - 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->ImageSelector->PendingThumbnails() == 0; }, 20000));
  const std::vector<TPhotoFile> order = PhotoFilesOf(FPhotos.path());
  ASSERT_EQ(static_cast<int>(order.size()), m->Count());
  for (int i = 0; i < m->Count(); ++i) {
    SCOPED_TRACE(captions[i].toStdString());
    EXPECT_EQ(order[i].Name, captions[i]);
    EXPECT_EQ(m->Entry(i).FileName, FPhotos.filePath(captions[i]));
    EXPECT_FALSE(m->Entry(i).Pending);
    const QImage expected = DecodeThumbnail(order[i].Path, kThumbWidth, kThumbHeight).Image;
    EXPECT_EQ(m->Entry(i).Thumb,
              expected.isNull() ? expected : expected.convertToFormat(QImage::Format_RGB888));
  }
  EXPECT_EQ(m->Entry(EntryOf("a.jpg")).Thumb.size(), QSize(130, 87));
  EXPECT_EQ(m->Entry(EntryOf("B.JPG")).Thumb.size(), QSize(65, 130));
  for (const char* broken : {"empty.jpg", "text.jpg", "cut.jpg", "half.jpg"})
    EXPECT_TRUE(m->Entry(EntryOf(broken)).Thumb.isNull()) << broken;
  EXPECT_EQ(W->ImageSelector->SelectedIndex(), m->Count() - 1);
  EXPECT_EQ(selects.count(), 0);
  EXPECT_FALSE(W->WaitPanel->isVisible());

  // A caption wider than the cell keeps its end behind "...", as much of it as fits.
  const QString longName = QStringLiteral("a-very-long-name-straight-from-the-camera-0001.jpg");
  const QFontMetrics fm(TThumbnailDelegate::CaptionFont(W->ImageSelector->font()));
  const QString fitted = TThumbnailDelegate::FittedCaption(longName, fm, 126);
  EXPECT_TRUE(fitted.startsWith("...") && longName.endsWith(fitted.mid(3))) << fitted.toStdString();
  EXPECT_LE(fm.horizontalAdvance(fitted), 126);
  EXPECT_GT(fm.horizontalAdvance("..." + longName.right(fitted.size() - 2)), 126);
  EXPECT_EQ(TThumbnailDelegate::FittedCaption("a.jpg", fm, 126), "a.jpg");

  // The wheel scrolls by one row of cells per notch.
  TImageSelector* list = W->ImageSelector;
  list->scrollToTop();
  const int firstTop = list->visualRect(m->index(0)).top();
  const QPointF at(20, 20);
  const auto turn = [&](int angle) {
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
  };
  turn(-120);
  EXPECT_EQ(list->visualRect(m->index(1)).top(), firstTop);
  // What a touchpad's small steps left one way does not swallow a notch the other way.
  turn(-100);
  turn(120);
  EXPECT_EQ(list->visualRect(m->index(0)).top(), firstTop);

  // Neither a Ctrl+click on the selected entry nor a click beside the entries drops the
  // selection (a later plain click on that entry would otherwise reload its photo).
  list->scrollToTop();
  list->SetSelectedIndex(0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    list->visualRect(m->index(0)).center());
  EXPECT_EQ(list->SelectedIndex(), 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(list->viewport()->width() - 3, 3));
  EXPECT_EQ(list->SelectedIndex(), 0);
  EXPECT_EQ(selects.count(), 0);

  // Another folder replaces the list; a folder that is gone lists nothing and breaks nothing.
  SelectFolder(FPhotos.filePath("d.jpg"));
  EXPECT_EQ(m->Count(), 1);
  EXPECT_EQ(m->Entry(0).Caption, "inner.jpg");
  W->ImageSelector->ListFolder(FPhotos.filePath("gone"));
  WaitForListing();
  EXPECT_EQ(m->Count(), 0);
  EXPECT_EQ(W->ImageSelector->SelectedIndex(), -1);
  EXPECT_TRUE(boxes.Seen.empty());
}

// A folder that does not answer (a network share gone away) holds neither the window nor the
// next listing: the list says it is reading, another folder is listed meanwhile and the stuck
// reading is called off; what it brings when it ends at last is never shown.
TEST_F(MainWindowTest, AFolderThatDoesNotAnswerHoldsNeitherTheWindowNorTheNextListing) {
  TBoxes boxes;
  StartWindow();
  Photo("p.jpg", 300, 200, 1);
  QTemporaryDir stuck;
  std::mutex lock;
  std::condition_variable wake;
  bool release = false, ended = false, sawCancel = false;
  W->ImageSelector->SetFolderReader(
      [&, stuckPath = stuck.path()](const QString& folder, const std::function<bool()>& cancelled,
                                    int* readError) {
        if (folder != stuckPath) return PhotoFilesOf(folder, cancelled, readError);
        std::unique_lock held(lock);
        // Bounded, so that a listing on the window's own thread fails the test, not hangs it.
        wake.wait_for(held, std::chrono::seconds(20), [&] { return release; });
        sawCancel = cancelled();
        std::vector<TPhotoFile> late{{stuck.filePath("late.jpg"), QStringLiteral("late.jpg")}};
        ended = true;
        wake.notify_all();
        return late;
      });

  W->SelectFolder(stuck.path());
  EXPECT_TRUE(W->ImageSelector->Listing());
  EXPECT_EQ(W->ImageSelector->Model()->Count(), 0);
  // The window takes input meanwhile.
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  EXPECT_EQ(W->FCurrentType, 2);

  SelectFolder(FPhotos.path());
  TThumbnailModel* m = W->ImageSelector->Model();
  ASSERT_EQ(m->Count(), 1);
  EXPECT_EQ(m->Entry(0).Caption, "p.jpg");

  {
    const std::lock_guard held(lock);
    release = true;
  }
  wake.notify_all();
  {
    std::unique_lock held(lock);
    ASSERT_TRUE(wake.wait_for(held, std::chrono::seconds(20), [&] { return ended; }));
  }
  EXPECT_TRUE(sawCancel);
  QTest::qWait(100);  // a late result would have been delivered by now
  ASSERT_EQ(m->Count(), 1);
  EXPECT_EQ(m->Entry(0).Caption, "p.jpg");
  EXPECT_FALSE(W->ImageSelector->Listing());
  EXPECT_TRUE(boxes.Seen.empty());
}

// Photos whose reads never return (their share went away): Esc calls each load off, another
// photo still loads once they are plainly stuck (they hold the load workers), and the window
// closes without waiting for the reads.
TEST_F(MainWindowTest, PhotosThatDoNotAnswerHoldNeitherTheNextLoadNorTheEnd) {
  TBoxes boxes;
  StartWindow();
  WaitForUserId();
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Photo(name, 800, 1000, 1);
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  SelectFolder(FPhotos.path());
  auto gate = std::make_shared<TStuckGate>();
  W->SetPhotoReader(
      [gate, c = FPhotos.filePath("c.jpg")](const QString& file, const std::atomic<bool>* cancel) {
        if (file == c) return LoadPhoto(file, cancel);
        gate->Hold();
        return TPhotoResult{};
      });
  for (const char* name : {"a.jpg", "b.jpg"}) {
    const int before = gate->Entered();
    W->ImageSelectorImageSelect(EntryOf(name));
    ASSERT_TRUE(gate->WaitEntered(before + 1)) << name;
    QTest::keyClick(W->ImageSelector, Qt::Key_Escape);
    EXPECT_FALSE(W->PhotoLoading()) << name;
  }
  QTest::qWait(3500);  // long enough for the two loads to count as stuck
  ChoosePhoto(EntryOf("c.jpg"));
  EXPECT_EQ(W->FPhotoFile, FPhotos.filePath("c.jpg"));
  EXPECT_TRUE(boxes.Seen.empty());

  W.reset();  // returns although both reads still hang
  EXPECT_EQ(gate->Ended(), 0);
  gate->Open();
  ASSERT_TRUE(gate->WaitEnded(2));
}

// A message box that comes up while a photo loads (the browser that did not start) takes its
// keys: Enter answers it, and the load goes on.
TEST_F(MainWindowTest, AMessageBoxShownWhileAPhotoLoadsTakesItsKeys) {
  StartWindow();
  WaitForUserId();
  Photo("a.jpg", 800, 1000, 1);
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  SelectFolder(FPhotos.path());
  auto gate = std::make_shared<TStuckGate>();
  W->SetPhotoReader([gate](const QString& file, const std::atomic<bool>* cancel) {
    gate->Hold();
    return LoadPhoto(file, cancel);
  });
  W->ImageSelectorImageSelect(EntryOf("a.jpg"));
  ASSERT_TRUE(gate->WaitEntered(1));
  ASSERT_TRUE(W->PhotoLoading());

  QMessageBox box(QMessageBox::Warning, QStringLiteral("안내"), QStringLiteral("알림"),
                  QMessageBox::Ok, W.get());
  bool pressed = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!box.isVisible() || QApplication::activeModalWidget() != &box) return;
    if (!pressed) {
      pressed = true;
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &box,
                      Qt::Key_Return);
      return;
    }
    box.done(-1);  // the key did not answer it: end the test's box
  });
  poll.start(50);
  EXPECT_EQ(box.exec(), QMessageBox::Ok);
  EXPECT_TRUE(W->PhotoLoading());  // the load was not called off

  gate->Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W->PhotoLoading(); }, 60000));
  EXPECT_EQ(W->FPhotoFile, FPhotos.filePath("a.jpg"));
}

TEST_F(MainWindowTest, ChoosingAPhotoChecksTypeSizeAndFile) {
  TBoxes boxes;
  StartWindow();
  WaitForUserId();
  const QString ok = Photo("1-ok.jpg", 295, 354, 1);
  Photo("2-narrow.jpg", 294, 2000, 2);
  Photo("3-big.jpg", 900, 1200, 3);
  WriteBytes(FPhotos.filePath("4-broken.jpg"), "not a picture at all");
  {
    QFile whole(Photo("whole.jpeg", 900, 1200, 5));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    WriteBytes(FPhotos.filePath("5-half.jpg"), whole.read(whole.size() / 2));
  }
  SelectFolder(FPhotos.path());
  QSignalSpy selects(W->ImageSelector, &TImageSelector::ImageSelect);

  // Before a type: the notice, nothing loaded, the thumbnail stays selected.
  ClickEntry(EntryOf("1-ok.jpg"));
  ASSERT_EQ(selects.count(), 1);
  ASSERT_EQ(boxes.Seen.size(), 1u);
  EXPECT_EQ(boxes.Seen[0].Caption, "안내");
  EXPECT_EQ(boxes.Seen[0].Text, "증명사진 종류를 먼저 선택해 주세요");
  EXPECT_EQ(boxes.Seen[0].Icon, TMsgIcon::None);
  EXPECT_EQ(W->CurrentTileLayer(), nullptr);
  EXPECT_EQ(W->ImageSelector->SelectedIndex(), EntryOf("1-ok.jpg"));
  EXPECT_FALSE(W->WaitPanel->isVisible());

  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  TTileLayer* layer = W->CurrentTileLayer();
  ASSERT_EQ(layer->TileWidth(), 295);
  ASSERT_EQ(layer->TileHeight(), 354);

  struct TCase {
    const char* File;
    QSize Photo;          // the sheet's photo afterwards
    const char* Caption;  // the message shown, or nullptr
  };
  const TCase cases[] = {
      {"1-ok.jpg", QSize(295, 354), nullptr},     // exactly one tile: accepted
      {"2-narrow.jpg", QSize(295, 354), "안내"},  // one pixel too narrow: refused
      {"3-big.jpg", QSize(900, 1200), nullptr},
      {"4-broken.jpg", QSize(900, 1200), "Kestrin 증명사진"},  // standard error message
      {"5-half.jpg", QSize(900, 1200), "Kestrin 증명사진"},    // cut short: refused, not grey
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    boxes.Seen.clear();
    const int idx = EntryOf(c.File);
    if (W->ImageSelector->SelectedIndex() == idx) W->ImageSelector->SetSelectedIndex(-1);
    ClickEntry(idx);
    // A refused photo leaves the list's selection on the photo on the sheet.
    EXPECT_EQ(W->ImageSelector->SelectedIndex(),
              c.Caption ? EntryOf(QFileInfo(W->FPhotoFile).fileName()) : idx);
    EXPECT_EQ(QSize(layer->FPhoto().Width(), layer->FPhoto().Height()), c.Photo);
    EXPECT_EQ(W->CurrentTileLayer(), layer);
    if (c.Caption) {
      ASSERT_EQ(boxes.Seen.size(), 1u);
      EXPECT_EQ(boxes.Seen[0].Caption, c.Caption);
    } else {
      EXPECT_TRUE(boxes.Seen.empty());
    }
    EXPECT_FALSE(W->WaitPanel->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  EXPECT_EQ(boxes.Seen[0].Icon, TMsgIcon::Error);
  EXPECT_TRUE(boxes.Seen[0].Text.contains("5-half.jpg"));
  EXPECT_TRUE(boxes.Seen[0].Text.endsWith('.'));
  // The narrow photo's notice, and the accepted photos travel with the draft resampler.
  EXPECT_EQ(layer->FPhoto().Resampler(), TResamplerKind::Draft);
  EXPECT_EQ(W->FPhotoFile, FPhotos.filePath("3-big.jpg"));

  // The photo loads on a worker with the wait indicator up. Another photo chosen meanwhile
  // calls that load off and is loaded instead; Esc calls a load off and leaves the sheet, and
  // the list's selection, on the sheet's photo. (Both given before the window turns again,
  // so the first load cannot have been taken yet.)
  boxes.Seen.clear();
  ClickEntryOnly(EntryOf("1-ok.jpg"));
  EXPECT_TRUE(W->PhotoLoading());
  EXPECT_TRUE(W->WaitPanel->isVisible());
  ClickEntry(EntryOf("whole.jpeg"));
  EXPECT_EQ(W->FPhotoFile, FPhotos.filePath("whole.jpeg"));
  EXPECT_EQ(W->ImageSelector->SelectedIndex(), EntryOf("whole.jpeg"));
  ClickEntryOnly(EntryOf("3-big.jpg"));
  QTest::keyClick(W->ImageSelector, Qt::Key_Escape);
  EXPECT_FALSE(W->PhotoLoading());
  EXPECT_FALSE(W->WaitPanel->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  WaitForPhotoLoad();
  // Every load has handed its result over; those results are taken or dropped now.
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->PhotoLoadsIdle(); }, 60000));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(W->FPhotoFile, FPhotos.filePath("whole.jpeg"));
  EXPECT_EQ(W->ImageSelector->SelectedIndex(), EntryOf("whole.jpeg"));
  EXPECT_TRUE(boxes.Seen.empty());
  // Other commands are not taken while a photo loads.
  ClickEntryOnly(EntryOf("3-big.jpg"));
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  EXPECT_EQ(W->FCurrentType, 0);
  WaitForPhotoLoad();
  EXPECT_EQ(W->FPhotoFile, FPhotos.filePath("3-big.jpg"));

  // Keyboard moves choose too; after a new listing the sheet keeps its photo.
  boxes.Seen.clear();
  const int okIdx = EntryOf("1-ok.jpg");
  const bool fromBelow = okIdx + 1 < W->ImageSelector->Model()->Count();
  W->ImageSelector->SetSelectedIndex(fromBelow ? okIdx + 1 : okIdx - 1);
  QTest::keyClick(W->ImageSelector, fromBelow ? Qt::Key_Up : Qt::Key_Down);
  WaitForPhotoLoad();
  EXPECT_EQ(W->ImageSelector->SelectedIndex(), okIdx);
  EXPECT_EQ(layer->FPhoto().Width(), 295);
  EXPECT_EQ(W->FPhotoFile, ok);
  SelectFolder(FHome.path());
  EXPECT_EQ(W->ImageSelector->Model()->Count(), 0);
  EXPECT_EQ(layer->FPhoto().Width(), 295);
  EXPECT_EQ(W->FPhotoFile, ok);
  EXPECT_TRUE(boxes.Seen.empty());

  // The pointer entering the list gives it the keyboard.
  W->sShellTreeView->setFocus();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), W->ImageSelector->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(W->ImageSelector, &enter);
  EXPECT_EQ(QApplication::focusWidget(), W->ImageSelector);
}

// A phone portrait (stored landscape with an orientation tag and an EXIF thumbnail), a CMYK
// JPEG and an iPhone HEIC come out upright in the list and in every tile of the sheet.
TEST_F(MainWindowTest, PhonePhotosAreUprightInTheListAndOnTheSheet) {
  TBoxes boxes;
  StartWindow();
  WaitForUserId();
  const QImage upright = KestrinTest::MakeQuadrants(600, 800);
  const QImage stored = KestrinTest::StoredForOrientation(upright, 6);
  KestrinTest::WriteBytesTo(
      FPhotos.filePath("IMG_0001.JPG"),
      KestrinTest::WithExif(
          KestrinTest::EncodeJpeg(stored, KestrinTest::TJpegKind::Baseline), 6,
          KestrinTest::EncodeJpeg(stored.scaled(160, 120), KestrinTest::TJpegKind::Baseline)));
  KestrinTest::WriteBytesTo(FPhotos.filePath("IMG_0002.jpeg"),
                            KestrinTest::EncodeJpeg(upright, KestrinTest::TJpegKind::AdobeCmyk));
  QStringList files = {"IMG_0001.JPG", "IMG_0002.jpeg", QStringLiteral("여권사진.jpg")};
  // A name in CP949, as photos from Windows archives and USB sticks come: listed under its
  // Korean name and opened by its bytes.
  const QByteArray cp949Name =
      QFile::encodeName(FPhotos.path()) + '/' + QByteArray::fromHex("bfa9b1c7bbe7c1f82e6a7067");
  {
    const QByteArray& name = cp949Name;
    const QByteArray jpeg = KestrinTest::EncodeJpeg(upright, KestrinTest::TJpegKind::Baseline);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, jpeg.constData(), static_cast<std::size_t>(jpeg.size())), jpeg.size());
    ::close(fd);
  }
  const QString encoder = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
  if (!encoder.isEmpty()) {
    ASSERT_TRUE(upright.save(FHome.filePath("upright.png")));
    QProcess enc;
    enc.start(encoder, {FHome.filePath("upright.png"), QStringLiteral("-o"),
                        FPhotos.filePath("IMG_0003.HEIC")});
    ASSERT_TRUE(enc.waitForFinished(60000));
    ASSERT_EQ(enc.exitCode(), 0);
    files << "IMG_0003.HEIC";
  }
  const QRgb quadrants[4] = {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(30, 40, 220),
                             qRgb(230, 220, 30)};
  auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b)) <
           60;
  };

  SelectFolder(FPhotos.path());
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->ImageSelector->PendingThumbnails() == 0; }, 30000));
  // The CP949 name's tooltip, its whole path, reads as its caption does.
  EXPECT_EQ(W->ImageSelector->Model()
                ->index(EntryOf(QStringLiteral("여권사진.jpg")))
                .data(Qt::ToolTipRole)
                .toString(),
            FPhotos.filePath(QStringLiteral("여권사진.jpg")));
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  const TRect cell{103, 89, 103 + 295, 89 + 354};  // the first tile of type 0
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const int idx = EntryOf(file);
    ASSERT_GE(idx, 0);
    const QImage thumb = W->ImageSelector->Model()->Entry(idx).Thumb;
    ASSERT_EQ(thumb.size(), QSize(98, 130));
    const QPoint inThumb[4] = {{24, 32}, {73, 32}, {24, 97}, {73, 97}};
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(near(thumb.pixel(inThumb[q]), quadrants[q])) << q;

    ChoosePhoto(idx);
    ASSERT_TRUE(boxes.Seen.empty()) << boxes.Seen[0].Text.toStdString();
    ASSERT_EQ(W->CurrentTileLayer()->FPhoto().Width(), 600);
    ASSERT_EQ(W->CurrentTileLayer()->FPhoto().Height(), 800);
    const QImage sheet = RenderSheet();
    const QPoint inCell[4] = {{cell.Left + 74, cell.Top + 88},
                              {cell.Left + 221, cell.Top + 88},
                              {cell.Left + 74, cell.Top + 265},
                              {cell.Left + 221, cell.Top + 265}};
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(near(sheet.pixel(inCell[q]), quadrants[q])) << q;
  }
  // The temporary folder removes files by UTF-8 names: this one goes by its bytes.
  ::unlink(cp949Name.constData());
}

// Entries are there at once and a photo can be chosen while thumbnails are still coming;
// another folder replaces the list, and nothing of the old listing lands in it.
TEST_F(MainWindowTest, ListingNeverWaitsForThumbnails) {
  TBoxes boxes;
  StartWindow();
  WaitForUserId();
  for (int i = 1; i <= 24; ++i) Photo(QStringLiteral("P_%1.jpg").arg(i), 2400, 1800, i);
  QTemporaryDir other;
  for (int i = 1; i <= 3; ++i)
    WriteJpeg(MakePatternImage(300 + 10 * i, 200, 40 + i),
              other.filePath(QStringLiteral("o%1.jpg").arg(i)));
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);

  // Every entry is there when the listing ends, each still waiting for its thumbnail.
  int pendingWhenListed = -1;
  const auto listed = QObject::connect(W->ImageSelector, &TImageSelector::FolderListed, [&] {
    pendingWhenListed = W->ImageSelector->PendingThumbnails();
  });
  SelectFolder(FPhotos.path());
  QObject::disconnect(listed);
  TThumbnailModel* m = W->ImageSelector->Model();
  ASSERT_EQ(m->Count(), 24);
  EXPECT_EQ(m->Entry(0).Caption, "P_1.jpg");
  EXPECT_EQ(m->Entry(23).Caption, "P_24.jpg");
  EXPECT_EQ(pendingWhenListed, 24);
  ChoosePhoto(1);
  EXPECT_EQ(W->CurrentTileLayer()->FPhoto().Width(), 2400);
  EXPECT_TRUE(boxes.Seen.empty());

  SelectFolder(other.path());
  ASSERT_EQ(m->Count(), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->ImageSelector->PendingThumbnails() == 0; }, 20000));
  QTest::qWait(100);  // any late result of the old listing would have arrived by now
  for (int i = 0; i < 3; ++i) {
    const QImage own = DecodeThumbnail(m->Entry(i).FileName, kThumbWidth, kThumbHeight).Image;
    EXPECT_EQ(m->Entry(i).Thumb, own.convertToFormat(QImage::Format_RGB888)) << i;
  }
  EXPECT_EQ(W->CurrentTileLayer()->FPhoto().Width(), 2400);
}

// A folder of thousands of photos: thumbnails are decoded for the entries in view and those
// around them, not for the whole folder in the background; scrolling brings the others, and
// once more than kThumbsKept would be held, those far from the view are dropped (to be
// decoded again when they come back into view).
TEST_F(MainWindowTest, ThumbnailsOfAHugeFolderFollowTheView) {
  StartWindow();
  WaitForUserId();
  const int n = 2 * kThumbsKept;
  const QImage tiny = MakePatternImage(16, 12, 3);
  for (int i = 0; i < n; ++i)
    WriteJpeg(tiny, FPhotos.filePath(QStringLiteral("p%1.jpg").arg(i, 5, 10, QLatin1Char('0'))));
  SelectFolder(FPhotos.path());
  TImageSelector* list = W->ImageSelector;
  TThumbnailModel* m = list->Model();
  ASSERT_EQ(m->Count(), n);
  const auto decoded = [&] { return n - list->PendingThumbnails(); };
  // Index in view, its thumbnail there and no worker busy any more.
  const auto restsAt = [&](int index) {
    list->scrollTo(m->index(index));
    return QTest::qWaitFor([&] { return list->ThumbnailsResting() && !m->Entry(index).Pending; },
                           60000);
  };
  // The selected last entry is in view: it and those around it, not the folder's start.
  ASSERT_TRUE(restsAt(n - 1));
  EXPECT_TRUE(m->Entry(0).Pending);
  EXPECT_LE(decoded(), kThumbsKept);
  // Through the folder: each place comes into view with its thumbnails, and no more than
  // kThumbsKept are held; the ends, far from the view, were dropped on the way.
  for (const int at : {0, n / 4, n / 2}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(restsAt(at));
    EXPECT_LE(decoded(), kThumbsKept);
  }
  EXPECT_TRUE(m->Entry(0).Pending);
  EXPECT_TRUE(m->Entry(n - 1).Pending);
  // Back at the end, its thumbnails come again.
  ASSERT_TRUE(restsAt(n - 1));
  EXPECT_FALSE(m->Entry(n - 2).Pending);
}

// The workers' order: the entries in view first, then the rest in list order, each once;
// the view moving while they work moves them along; a cancelled job hands out nothing.
TEST(ThumbJobTest, EntriesInViewComeFirstAndEachOnce) {
  QStringList paths;
  for (int i = 0; i < 40; ++i) paths << QStringLiteral("/p/%1.jpg").arg(i);
  TThumbJob job(paths);
  job.SetVisible(30, 33);
  std::vector<int> order;
  int index = 0;
  for (int n = 0; n < 6 && job.Take(index); ++n) order.push_back(index);
  EXPECT_EQ(order, (std::vector<int>{30, 31, 32, 33, 0, 1}));
  job.SetVisible(10, 11);  // scrolled
  while (job.Take(index)) order.push_back(index);
  EXPECT_EQ(order[6], 10);
  EXPECT_EQ(order[7], 11);
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> all(40);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all);

  TThumbJob cancelled(paths);
  cancelled.Cancel();
  EXPECT_FALSE(cancelled.Take(index));
  // Finished thumbnails are collected once.
  job.Deliver(3, QImage(4, 4, QImage::Format_RGB888));
  EXPECT_EQ(job.Collect().size(), 1u);
  EXPECT_TRUE(job.Collect().empty());
}

// The tree starts with the user's own folders, then the file system; hidden folders stay out.
TEST_F(MainWindowTest, FolderTreeShowsTheUsersFoldersFirst) {
  for (const char* d : {"Desktop", "Pictures/Trip 10", "Pictures/Trip 9", "Pictures/.cache",
                        "Downloads", ".hidden", "Documents"})
    ASSERT_TRUE(QDir(FHome.path()).mkpath(d));
  StartWindow();
  WaitForUserId();
  auto* tree = qobject_cast<TFolderTreeModel*>(W->sShellTreeView->model());
  ASSERT_NE(tree, nullptr);
  QStringList top;
  for (int r = 0; r < tree->rowCount(); ++r) top << tree->index(r, 0).data().toString();
  EXPECT_EQ(top, QStringList({"바탕 화면", "홈 폴더", "사진", "다운로드", "파일 시스템"}));
  EXPECT_EQ(tree->filePath(tree->index(4, 0)), "/");
  // The start selection is the desktop folder.
  EXPECT_EQ(W->sShellTreeView->currentIndex(), tree->index(0, 0));
  EXPECT_EQ(tree->filePath(W->sShellTreeView->currentIndex()), FHome.filePath("Desktop"));

  // A folder inside Pictures is found under Pictures; folders in natural order, hidden out.
  SelectFolder(FHome.filePath("Pictures/Trip 10"));
  const QModelIndex trip = W->sShellTreeView->currentIndex();
  EXPECT_EQ(tree->filePath(trip), FHome.filePath("Pictures/Trip 10"));
  EXPECT_EQ(trip.parent(), tree->index(2, 0));
  QStringList pictures;
  for (int r = 0; r < tree->rowCount(trip.parent()); ++r)
    pictures << tree->index(r, 0, trip.parent()).data().toString();
  EXPECT_EQ(pictures, QStringList({"Trip 9", "Trip 10"}));
  const QModelIndex home = tree->index(1, 0);
  tree->fetchMore(home);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->PendingReads() == 0; }, 30000));
  // The home folder's first level leaves out what has its own entry on top.
  QStringList inHome;
  for (int r = 0; r < tree->rowCount(home); ++r)
    inHome << tree->index(r, 0, home).data().toString();
  EXPECT_EQ(inHome, QStringList({"Documents"}));
  // A folder made later shows when its parent is opened again, or when it is selected.
  ASSERT_TRUE(QDir(FHome.path()).mkpath("Pictures/Trip 11"));
  tree->Refresh(trip.parent());
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->PendingReads() == 0; }, 30000));
  EXPECT_EQ(tree->rowCount(trip.parent()), 3);
  ASSERT_TRUE(QDir(FHome.path()).mkpath("Pictures/Trip 12"));
  SelectFolder(FHome.filePath("Pictures/Trip 12"));
  EXPECT_EQ(tree->filePath(W->sShellTreeView->currentIndex()), FHome.filePath("Pictures/Trip 12"));
  EXPECT_FALSE(tree->index(QStringLiteral("/proc/.hidden-nowhere")).isValid());

  // A folder named in CP949 (unpacked from a Windows archive) is shown under its Korean name
  // in its place, and selected it lists its photos.
  const QByteArray cp949 =
      QFile::encodeName(FHome.filePath("Pictures")) + '/' + QByteArray::fromHex("c1f8b1e2");
  ASSERT_EQ(::mkdir(cp949.constData(), 0755), 0);
  WriteJpeg(MakePatternImage(400, 500, 1), FHome.filePath("Pictures/tmp.jpg"));
  ASSERT_EQ(::rename(QFile::encodeName(FHome.filePath("Pictures/tmp.jpg")).constData(),
                     (cp949 + "/a.jpg").constData()),
            0);
  tree->Refresh(trip.parent());
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->PendingReads() == 0; }, 30000));
  pictures.clear();
  for (int r = 0; r < tree->rowCount(trip.parent()); ++r)
    pictures << tree->index(r, 0, trip.parent()).data().toString();
  EXPECT_EQ(pictures, QStringList({"Trip 9", "Trip 10", "Trip 11", "Trip 12", "진기"}));
  const QString folder = DecodeFileName(cp949);
  SelectFolder(folder);
  EXPECT_EQ(tree->filePath(W->sShellTreeView->currentIndex()), folder);
  EXPECT_TRUE(QTest::qWaitFor([&] { return W->ImageSelector->Model()->Count() == 1; }, 30000));
  ::unlink((cp949 + "/a.jpg").constData());
  ::rmdir(cp949.constData());
}

// An empty list says where the photos are to be found.
TEST_F(MainWindowTest, AnEmptyListSaysWhereToLook) {
  StartWindow();
  WaitForUserId();
  SelectFolder(FHome.path());
  ASSERT_EQ(W->ImageSelector->Model()->Count(), 0);
  const auto inked = [&] {
    const QImage shown = W->ImageSelector->viewport()->grab().toImage();
    const QRgb base = shown.pixel(2, shown.height() - 3);
    int n = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) n += shown.pixel(x, y) != base;
    return n;
  };
  EXPECT_GT(inked(), 100);
  EXPECT_EQ(TImageSelector::EmptyText(), "왼쪽에서 사진이 있는 폴더를 고르세요");
  // A folder read and found without photos (a PNG is none) says so; one that cannot be
  // opened (gone meanwhile) says that.
  EXPECT_EQ(W->ImageSelector->ShownText(), TImageSelector::NoPhotosText());
  const QString pngOnly = FHome.filePath(QStringLiteral("png-only"));
  ASSERT_TRUE(QDir().mkpath(pngOnly));
  ASSERT_TRUE(MakePatternImage(60, 80).save(pngOnly + QStringLiteral("/a.png")));
  const QString gone = FHome.filePath(QStringLiteral("gone"));
  const struct {
    QString Folder;
    QString Says;
  } cases[] = {{pngOnly, TImageSelector::NoPhotosText()}, {gone, TImageSelector::UnreadableText()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder.toStdString());
    bool listed = false;
    const auto connection =
        QObject::connect(W->ImageSelector, &TImageSelector::FolderListed, [&] { listed = true; });
    W->ImageSelector->ListFolder(c.Folder);
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed; }, 30000));
    QObject::disconnect(connection);
    EXPECT_EQ(W->ImageSelector->ShownText(), c.Says);
  }
}

// A folder whose reading fails part-way (a failing USB stick, a share gone away) says so: in
// the list where nothing was read, in the notice beside the photos read until then. It is
// not taken for a folder without photos.
TEST_F(MainWindowTest, AFolderReadOnlyInPartSaysSo) {
  StartWindow();
  WaitForUserId();
  Photo("a.jpg", 300, 200, 1);
  Photo("b.jpg", 300, 200, 2);
  Photo("c.jpg", 300, 200, 3);
  const QString said =
      QStringLiteral("폴더를 끝까지 읽지 못했습니다: 저장 장치에서 읽는 중 오류가 났습니다");
  for (const std::size_t readBefore : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(readBefore);
    W->ImageSelector->SetFolderReader([readBefore](const QString& folder,
                                                   const std::function<bool()>& cancelled,
                                                   int* readError) {
      std::vector<TPhotoFile> files = PhotoFilesOf(folder, cancelled, readError);
      files.resize(std::min(files.size(), readBefore));
      *readError = EIO;
      return files;
    });
    W->OrderNotice->HideNotice();
    W->ImageSelector->ListFolder(FPhotos.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !W->ImageSelector->Listing(); }, 30000));
    EXPECT_EQ(W->ImageSelector->Model()->Count(), static_cast<int>(readBefore));
    EXPECT_EQ(W->ImageSelector->ReadProblem(), said);
    if (readBefore == 0) {
      EXPECT_EQ(W->ImageSelector->ShownText(), said);
    } else {
      EXPECT_FALSE(W->OrderNotice->isHidden());
      EXPECT_EQ(W->OrderNotice->lblText->text(), said);
    }
  }
}

TEST_F(MainWindowTest, WaitIndicatorHasNoNestingAndRunsNoQueuedInput) {
  StartWindow();
  WaitForUserId();
  // The panel is painted before BeginWait returns, that is before the work starts.
  struct TPaintCounter : QObject {
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++Paints;
      return false;
    }
  } counter;
  W->WaitPanel->installEventFilter(&counter);
  W->BeginWait();
  EXPECT_GE(counter.Paints, 1);
  W->BeginWait();
  EXPECT_TRUE(W->WaitPanel->isVisible());
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  W->EndWait();
  EXPECT_FALSE(W->WaitPanel->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A click waiting in the queue when an operation starts runs neither inside it nor after
  // it: it was given while the program was busy and is dropped.
  QPushButton button(QStringLiteral("other"), W.get());
  button.setGeometry(600, 10, 60, 20);
  button.show();
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
  KestrinTest::QueueClick(&button);
  W->BeginWait();
  EXPECT_EQ(clicks, 0);
  W->EndWait();
  // The event loop goes on and drops the waiting click as it comes out of the queue.
  ASSERT_TRUE(QTest::qWaitFor([] { return !TBusyInput::Dropping(); }, 60000));
  EXPECT_EQ(clicks, 0);
  // After the wait a click is delivered as usual.
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST_F(MainWindowTest, ResizingRefitsTheSheetAndLeavesTheWaitPanel) {
  StartWindow();
  WaitForUserId();
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  const QSize before = W->ImgView->size();
  const float scaleBefore = W->ImgView->LayerScale();
  EXPECT_FLOAT_EQ(scaleBefore, std::min(694.f / 1500, 449.f / 2100));

  W->resize(1200, 1000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return W->ImgView->size() != before; }));
  const QSize after = W->ImgView->size();
  EXPECT_EQ(after, before + QSize(300, 300));
  EXPECT_FLOAT_EQ(W->ImgView->LayerScale(),
                  std::min(float(after.width()) / 1500, float(after.height()) / 2100));
  // Centred horizontally.
  const TRect r = W->ImgView->GetBitmapRect();
  EXPECT_NEAR(r.Left, after.width() - r.Right, 1);
  W->BeginWait();
  EXPECT_EQ(W->WaitPanel->geometry(), QRect(328, 288, 217, 57));
  W->EndWait();
}

// The banner with the real browser engine against the demo shop's web server: the first
// activation navigates it, and a completed load hides the page's scroll bars.
TEST_F(MainWindowTest, BannerLoadsTheShopPageAndHidesItsScrollBars) {
  KestrinTest::TServerProcess web;
  ASSERT_TRUE(web.Start(QStringLiteral(KESTRIN_SOURCE_DIR "/tools/demo-shop/web_server.py"),
                        {"--port", "0", "--ftp-root", FHome.filePath("ftp")}));
  qputenv("KESTRIN_WEB_SERVER", web.HostPort().toUtf8());
  qunsetenv("KESTRIN_NO_BANNER");
  StartWindow();
  qputenv("KESTRIN_NO_BANNER", "1");
  WaitForUserId();
  ASSERT_NE(W->FBannerView, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return W->FBannerView->url().path() == "/clients/index_top.html"; }, 20000));
  EXPECT_EQ(W->FBannerView->url().toString(),
            "http://" + web.HostPort() + "/clients/index_top.html");

  // The page's answer, or "<none>" where it gave none within a minute (the page's process may
  // be slow to start on a loaded machine). The answer is kept where a late one can still land.
  auto overflow = [&] {
    auto result = std::make_shared<QString>("<none>");
    W->FBannerView->page()->runJavaScript(
        "document.body.style.overflowX + '/' + document.body.style.overflowY",
        [result](const QVariant& v) { *result = v.toString(); });
    (void)QTest::qWaitFor([&] { return *result != "<none>"; }, 60000);
    return *result;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return overflow() == "hidden/hidden"; }, 60000));

  // An unfinished load changes nothing; a finished one sets both directions again.
  W->FBannerView->page()->runJavaScript(
      "document.body.style.overflowX = 'scroll'; document.body.style.overflowY = 'auto';");
  W->WebBannerProgressChange(40, 100);
  EXPECT_EQ(overflow(), "scroll/auto");
  W->WebBannerProgressChange(100, 100);
  EXPECT_EQ(overflow(), "hidden/hidden");
}

TEST_F(MainWindowTest, EditCommandHandsTheSheetsPhotoToTheEditor) {
  TBoxes boxes;
  StartWindow();
  WaitForUserId();
  {  // No type, then a type without a photo: nothing opens.
    TOnDialog<TTrimmingForm> editor([](TTrimmingForm* f) { f->reject(); });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    QTest::qWait(30);
    EXPECT_EQ(editor.Seen, 0);
    EXPECT_TRUE(boxes.Seen.empty());
  }
  const QString file = Photo("p.jpg", 1000, 1400);
  SelectFolder(FPhotos.path());
  ChoosePhoto(0);
  TTileLayer* layer = W->CurrentTileLayer();
  ASSERT_FALSE(layer->FPhoto().Empty());
  // Listing another folder moves the list's selection away; the editor still gets the photo's
  // own file for its revert.
  SelectFolder(FHome.path());
  const TBitmap32 before(layer->FPhoto());
  const TRect cropBefore = layer->FCropRect();

  // Cancel after a turn: the sheet is exactly as before. The photo is the file's own, so
  // "원래대로" takes the sheet's pixels back without decoding the file.
  {
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      EXPECT_EQ(f->FSourceFile, file);
      EXPECT_EQ(f->ImgView->Bitmap().Image(), before.Image());
      EXPECT_EQ(f->ImgView->Bitmap().Resampler(), TResamplerKind::Draft);
      EXPECT_EQ(f->GetCropRect(), cropBefore);
      QTest::mouseClick(f->btnRotateCW, Qt::LeftButton);
      QTest::mouseClick(f->btnRevert, Qt::LeftButton);
      f->WaitForRevert();
      EXPECT_EQ(f->ImgView->Bitmap().CacheKey(), before.CacheKey());
      QTest::mouseClick(f->btnRotateCW, Qt::LeftButton);
      QTest::mouseClick(f->btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    EXPECT_EQ(editor.Seen, 1);
  }
  EXPECT_EQ(layer->FPhoto().Image(), before.Image());
  EXPECT_EQ(layer->FCropRect(), cropBefore);

  // OK after a turn: the turned photo, and the editor's frame rather than the automatic crop.
  TRect frame;
  {
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      QTest::mouseClick(f->btnRotateCW, Qt::LeftButton);
      f->SetCropFrame({100, 50, 700, 700});  // not what an automatic crop would give
      frame = f->GetCropRect();
      QTest::mouseClick(f->BtnOK, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    EXPECT_EQ(editor.Seen, 1);
  }
  EXPECT_EQ(W->CurrentTileLayer(), layer);
  EXPECT_EQ(QSize(layer->FPhoto().Width(), layer->FPhoto().Height()), QSize(1400, 1000));
  EXPECT_EQ(layer->FCropRect(), frame);
  EXPECT_EQ(W->FPhotoFile, file);

  // The turned photo is not the file's own any more: "원래대로" decodes the file, upright.
  {
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      EXPECT_FALSE(f->FFilesOwn.Stamp.Valid());
      QTest::mouseClick(f->btnRevert, Qt::LeftButton);
      f->WaitForRevert();
      EXPECT_EQ(f->ImgView->Bitmap().Image(), before.Image());
      EXPECT_NE(f->ImgView->Bitmap().CacheKey(), before.CacheKey());
      QTest::mouseClick(f->btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    EXPECT_EQ(editor.Seen, 1);
  }
  EXPECT_TRUE(boxes.Seen.empty());
}

// Each editor session that moves the frame by a fraction of a pixel (an arrow key on a photo
// shown reduced) rounds the crop outward; the next session starts where the frame was, not
// from the rounded crop, so the crop does not widen by a pixel more each time.
TEST_F(MainWindowTest, EditorSessionsThatMoveTheFrameKeepItsSize) {
  StartWindow();
  WaitForUserId();
  QTest::mouseClick(W->btnTypes[2], Qt::LeftButton);
  Photo("p.jpg", 3000, 4000);
  SelectFolder(FPhotos.path());
  ChoosePhoto(0);
  TTileLayer* layer = W->CurrentTileLayer();
  ASSERT_FALSE(layer->FPhoto().Empty());
  const TRect start = layer->FCropRect();
  for (int session = 0; session < 6; ++session) {
    SCOPED_TRACE(session);
    // Every other session follows the window's "원래대로", which brings the file's photo back
    // under the kept crop: the frame must stay with it as well.
    if (session >= 2 && session % 2 == 0) {
      ASSERT_TRUE(W->FBackgroundAssist->actRevert->isEnabled());
      W->FBackgroundAssist->actRevert->trigger();
      W->FBackgroundAssist->WaitForJob();
      ASSERT_EQ(layer->FCropRect(), W->FEditorFrame.Crop);
    }
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      const float top = f->CropFrame().Top;
      QTest::keyClick(f->ImgView, Qt::Key_Up);
      // The photo is shown reduced: the key moves the frame by a fraction of a pixel.
      const float moved = top - f->CropFrame().Top;
      EXPECT_GT(moved, 1.0f);
      EXPECT_NE(moved, std::round(moved));
      QTest::mouseClick(f->BtnOK, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnTrimming, Qt::LeftButton);
    ASSERT_EQ(editor.Seen, 1);
    const TRect crop = layer->FCropRect();
    EXPECT_LE(crop.Width(), start.Width() + 1);
    EXPECT_LE(crop.Height(), start.Height() + 1);
  }
}

// An order that fails on its way keeps everything: the sheet's photo, its crop, and no notice
// that the order went.
TEST_F(MainWindowTest, FailedOrderKeepsTheSheetsPhoto) {
  TBoxes boxes;
  KestrinTest::TFtpTestServer ftp;
  KestrinTest::TServerProcess web;
  ASSERT_TRUE(KestrinTest::StartOrderServers(ftp, web, {"--drop-stor-after", "200000"}));
  qputenv("KESTRIN_BROWSER", "/bin/true");
  StartWindow();
  WaitForUserId();
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  Photo("p.jpg", 800, 1000);
  SelectFolder(FPhotos.path());
  ChoosePhoto(0);
  TTileLayer* layer = W->CurrentTileLayer();
  const TRect crop = layer->FCropRect();
  const QString file = W->FPhotoFile;
  const QImage before = RenderSheet();
  TOnDialog<TUploadForm> upload([](TUploadForm* f) {
    f->txtQty->SetText(QStringLiteral("1"));
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
  });
  QTest::mouseClick(W->btnOrder, Qt::LeftButton);
  EXPECT_EQ(upload.Seen, 1);
  // The face question, then the transfer's error.
  ASSERT_EQ(boxes.Seen.size(), 2u);
  EXPECT_TRUE(boxes.Seen[1].Text.startsWith("인화 사진을 올리지 못했습니다"))
      << boxes.Seen[1].Text.toStdString();
  EXPECT_EQ(layer->FPhoto().Width(), 800);
  EXPECT_EQ(layer->FCropRect(), crop);
  EXPECT_EQ(W->FPhotoFile, file);
  EXPECT_FALSE(W->OrderNotice->isVisible());
  EXPECT_EQ(RenderSheet(), before);
}

TEST_F(MainWindowTest, OrderCommandSendsTheFullSheetAndEmptiesItAfterwards) {
  TBoxes boxes;
  KestrinTest::TFtpTestServer ftp;
  KestrinTest::TServerProcess web;
  ASSERT_TRUE(KestrinTest::StartOrderServers(ftp, web));
  qputenv("KESTRIN_BROWSER", "/bin/true");
  StartWindow();
  WaitForUserId();

  // Without a type, then without a photo: the reminder only.
  for (int i = 0; i < 2; ++i) {
    if (i == 1) QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
    boxes.Seen.clear();
    QTest::mouseClick(W->btnOrder, Qt::LeftButton);
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].Caption, AppTitle());  // no title of its own
    EXPECT_EQ(boxes.Seen[0].Text, "주문전에 편집을 완료하세요");
    EXPECT_EQ(boxes.Seen[0].Icon, TMsgIcon::None);
  }
  boxes.Seen.clear();
  Photo("p.jpg", 800, 1000);
  SelectFolder(FPhotos.path());
  ChoosePhoto(0);
  TTileLayer* layer = W->CurrentTileLayer();
  const TRect crop = layer->FCropRect();
  const QImage expected = RenderSheet();

  // Closed before starting: the sheet keeps its photo.
  {
    TOnDialog<TUploadForm> upload([&](TUploadForm* f) {
      EXPECT_EQ(f->FUserID, "X");
      ASSERT_NE(f->FSheet, nullptr);
      EXPECT_EQ(f->FSheet->Image(), expected);
      EXPECT_EQ(f->FCartFormat, "7");
      EXPECT_EQ(f->FItemName, "Index");
      EXPECT_EQ(f->FHttpApp, "3");
      f->close();
    });
    QTest::mouseClick(W->btnOrder, Qt::LeftButton);
    EXPECT_EQ(upload.Seen, 1);
  }
  EXPECT_EQ(layer->FPhoto().Width(), 800);

  // A real order: the sheet arrives on the server at full size; then the cells are grey.
  {
    TOnDialog<TUploadForm> upload([](TUploadForm* f) {
      f->txtQty->SetText(QStringLiteral("1"));
      QTest::mouseClick(f->btnStart, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnOrder, Qt::LeftButton);
    EXPECT_EQ(upload.Seen, 1);
  }
  QStringList sheets;
  QDirIterator it(ftp.Root(), {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) sheets << it.next();
  QImage sent;
  QString sentFile;
  for (const QString& f : sheets)
    if (QImage img(f); img.width() == 1500) {
      sent = img;
      sentFile = f;
    }
  ASSERT_EQ(sent.size(), QSize(1500, 2100)) << sheets.join(' ').toStdString();
  // What arrived is the sheet as shown, encoded: the same bytes.
  {
    TBitmap32 shown;
    shown.SetImage(expected);
    QBuffer encoded;
    BitmapToJpegStream(shown, encoded);
    QFile file(sentFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == encoded.data());
  }
  // The pattern photo shows no face: each order asked once whether to go on (answered Yes).
  ASSERT_EQ(boxes.Seen.size(), 2u) << boxes.Seen[0].Text.toStdString();
  for (const auto& box : boxes.Seen)
    EXPECT_EQ(box.Text,
              "사진에 문제가 있습니다.\n• 얼굴을 찾을 수 없습니다.\n그래도 주문하시겠습니까?");
  EXPECT_TRUE(layer->FPhoto().Empty());
  EXPECT_EQ(W->CurrentTileLayer(), layer);
  EXPECT_EQ(layer->FCropRect(), crop);
  EXPECT_EQ(W->FCurrentType, 0);
  EXPECT_TRUE(W->btnTypes[0]->isChecked());
  EXPECT_EQ(W->lblTitle->text(), "증 명 ( 2.5cm x 3cm )");
  EXPECT_EQ(CountGreyCells(RenderSheet(), 103 + 100, 89 + 100), 20);
  // The next photo can be chosen at once.
  ChoosePhoto(0);
  EXPECT_EQ(layer->FPhoto().Width(), 800);
}

}  // namespace

// A list cell that cannot be painted (here: its caption cannot be had, as when memory runs
// out) leaves the cell empty and shows the standard error once; the list and the program go on.
TEST(ThumbnailList, CellPaintFailureIsReportedOnceAndThePaintGoesOn) {
  struct TFailingModel : QStringListModel {
    bool Fail = true;
    QVariant data(const QModelIndex& index, int role) const override {
      if (Fail && role == Qt::DisplayRole) throw std::bad_alloc();
      return QStringListModel::data(index, role);
    }
  };
  std::vector<TMessageBoxRequest> boxes;
  SetMessageHook([&](const TMessageBoxRequest& r) {
    boxes.push_back(r);
    return QMessageBox::Ok;
  });
  QListView list;
  TFailingModel model;
  model.setStringList({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
  list.setModel(&model);
  list.setItemDelegate(new TThumbnailDelegate(&list));
  list.resize(400, 300);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  for (int i = 0; i < 3; ++i) {
    list.viewport()->repaint();
    QCoreApplication::processEvents();
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Icon, TMsgIcon::Error);

  // Cells paint again once they can, and a later failure is reported again.
  model.Fail = false;
  list.viewport()->repaint();
  QCoreApplication::processEvents();
  model.Fail = true;
  list.viewport()->repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.size(), 2u);
  SetMessageHook(nullptr);
}
