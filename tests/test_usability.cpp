// What a customer meets in the windows, with real widgets on the offscreen platform and the
// program's own look and Korean translations: every command in view at the smallest window,
// Korean standard buttons, dialog frames, the keyboard, the editor's frame and shade, the
// sheet's zoom, the notice after an order, the browser's start and the banner without a shop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <qpa/qwindowsysteminterface.h>
#include <unistd.h>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>
#include <map>

#include "FtpTestServer.h"
#include "ProgramLook.h"
#include "QueuedInput.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "app/uFaceAssist.h"
#include "app/uFolderTree.h"
#include "app/uImageSelector.h"
#include "app/uLook.h"
#include "app/uMain.h"
#include "app/uNoticeBar.h"
#include "app/uPhotoFileForm.h"
#include "editor/uTrimmingForm.h"
#include "face/uStraighten.h"
#include "gfx/uPhotoFiles.h"
#include "order/LoginFrm.h"
#include "order/uUploadForm.h"
#include "ui/uForms.h"
#include "ui/uMessages.h"
#include "view/GR32_Image.h"

using namespace Kestrin;
using KestrinTest::MakePatternImage;
using KestrinTest::QueueKey;
using KestrinTest::TOnDialog;
using KestrinTest::TStuckGate;
using KestrinTest::TWindowTest;
using KestrinTest::WriteJpeg;

namespace {

// The program's look and translations, as main() sets them up.
const auto* const kLook = KestrinTest::UseProgramLook();

// The message-box recorder, which also tells the boxes a test did not expect.
struct TBoxes : KestrinTest::TBoxes {
  // The boxes other than the photo check's question before an order (answered Yes), which
  // comes for these test photos without a face.
  std::vector<QString> Unexpected() const {
    std::vector<QString> texts;
    for (const auto& r : Seen)
      if (!r.Text.contains(QStringLiteral("그래도 주문하시겠습니까"))) texts.push_back(r.Text);
    return texts;
  }
};

// A script standing in for the browser: appends its arguments as one line to log, prints
// say to stderr and exits with code (after sleeping seconds).
QString BrowserScript(const QString& path, const QString& log, int code, const QString& say = {},
                      int seconds = 0) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n%2%3exit %4\n")
              .arg(log, say.isEmpty() ? QString() : "echo '" + say + "' >&2\n",
                   seconds ? QStringLiteral("sleep %1\n").arg(seconds) : QString())
              .arg(code)
              .toUtf8());
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

QStringList Lines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class UsabilityTest : public TWindowTest {
 protected:
  // A type-0 sheet with a photo on it.
  void SheetWithPhoto() {
    WriteJpeg(MakePatternImage(800, 1000), FPhotos.filePath("p.jpg"));
    QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
    SelectFolder(FPhotos.path());
    ChoosePhoto(0);
    ASSERT_FALSE(W->CurrentTileLayer()->FPhoto().Empty());
  }

  QList<QToolButton*> Commands() const {
    QList<QToolButton*> all;
    for (QToolButton* b : W->btnTypes) all << b;
    return all << W->btnTrimming << W->btnOrder << W->btnSaveSheet;
  }

  // Every command lies whole inside the tool bar and the window, none over another, each
  // wide enough for its caption.
  void ExpectEveryCommandInView() {
    const QRect window = W->rect();
    QList<QRect> placed;
    for (QToolButton* b : W->ToolBar->findChildren<QToolButton*>()) {
      SCOPED_TRACE(b->text().toStdString());
      EXPECT_TRUE(b->isVisible());
      const QRect inBar = b->geometry();
      EXPECT_TRUE(W->ToolBar->rect().contains(inBar)) << inBar.x() << "," << inBar.y();
      const QRect inWindow(b->mapTo(W.get(), QPoint(0, 0)), b->size());
      EXPECT_TRUE(window.contains(inWindow))
          << inWindow.x() << "," << inWindow.y() << " " << inWindow.width();
      // A button with a menu part (시트 저장) has its caption beside that part.
      const int menuPart = b->popupMode() == QToolButton::MenuButtonPopup ? 12 : 0;
      EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + menuPart);
      for (const QRect& other : placed) EXPECT_FALSE(other.intersects(inWindow));
      placed << inWindow;
    }
  }
};

TEST_F(UsabilityTest, EveryCommandStaysInViewAtTheSmallestWindow) {
  StartUserWindow();
  // The usual size: one row of full-size buttons.
  EXPECT_EQ(W->ToolBar->height(), 62);
  for (QToolButton* b : Commands())
    EXPECT_EQ(b->size(), QSize(b == W->btnSaveSheet ? 79 : 65, 52)) << b->text().toStdString();
  // The menu part of 시트 저장 shows its arrow on the bar's light background (it was a black
  // bar over the end of the caption): few dark pixels in its strip.
  {
    const QImage grab = W->ToolBar->grab(W->btnSaveSheet->geometry()).toImage();
    const int strip = 14 * grab.width() / W->btnSaveSheet->width();
    int dark = 0;
    for (int y = 0; y < grab.height(); ++y)
      for (int x = grab.width() - strip; x < grab.width(); ++x)
        if (qGray(grab.pixel(x, y)) < 60) ++dark;
    EXPECT_LT(dark, strip * grab.height() / 10);
  }

  // The smallest window with the left panel as wide as the splitter lets it be.
  W->resize(800, 600);
  W->sSplitter1->setSizes({10000, 0});
  QApplication::processEvents();
  ASSERT_EQ(W->size(), QSize(800, 600));
  EXPECT_GT(W->sPanel2->width(), 170);
  ExpectEveryCommandInView();
  EXPECT_EQ(W->ToolBar->height(), 62);

  // Commands added later (the bar has room for more) wrap rather than widen the window.
  for (int i = 0; i < 4; ++i) {
    auto* extra = new QToolButton;
    extra->setText(QStringLiteral("시트 저장"));
    extra->setFixedHeight(52);
    extra->setMinimumWidth(60);
    extra->setMaximumWidth(65);
    W->ToolBar->addWidget(extra);
  }
  W->sSplitter1->setSizes({10000, 0});
  QApplication::processEvents();
  EXPECT_EQ(W->size(), QSize(800, 600));
  ExpectEveryCommandInView();
  EXPECT_GT(W->ToolBar->height(), 62);
}

TEST_F(UsabilityTest, StandardButtonsSpeakKoreanWithoutIcons) {
  // The real message box, answered by pressing its buttons.
  struct TCase {
    QMessageBox::StandardButtons Buttons;
    std::vector<std::pair<QMessageBox::StandardButton, QString>> Texts;
  };
  for (const TCase& c : {TCase{QMessageBox::Ok, {{QMessageBox::Ok, "확인"}}},
                         TCase{QMessageBox::Yes | QMessageBox::No,
                               {{QMessageBox::Yes, "예"}, {QMessageBox::No, "아니요"}}}}) {
    bool checked = false;
    QTimer::singleShot(0, [&] {
      QTimer* poll = new QTimer;
      QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll->deleteLater();
        for (const auto& [button, text] : c.Texts) {
          QAbstractButton* b = box->button(button);
          ASSERT_NE(b, nullptr);
          // Qt's Korean texts, with their keys: "예(&Y)".
          EXPECT_TRUE(b->text() == text || b->text().startsWith(text + "(&"))
              << b->text().toStdString();
          EXPECT_TRUE(b->icon().isNull()) << text.toStdString();
        }
        checked = true;
        box->button(c.Texts.back().first)->click();
      });
      poll->start(10);
    });
    const auto answer = ShowMessageBox(nullptr, {QStringLiteral("안내"), QStringLiteral("글"),
                                                 TMsgIcon::None, c.Buttons, QMessageBox::NoButton});
    EXPECT_TRUE(checked);
    EXPECT_EQ(answer, c.Texts.back().first);
  }
  // A spin box's and an edit field's own texts come from the same translations.
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Select All"), "모두 선택");
}

TEST_F(UsabilityTest, DialogFramesAndPasswordMask) {
  TfrmLogin login(nullptr);
  TUploadForm upload(nullptr);
  TTrimmingForm editor(nullptr);
  for (QDialog* d : std::initializer_list<QDialog*>{&login, &upload, &editor}) {
    SCOPED_TRACE(d->objectName().toStdString());
    const Qt::WindowFlags f = d->windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowMinimizeButtonHint));
    // Only the editor can be maximised: its view follows the dialog's size.
    EXPECT_EQ(f.testFlag(Qt::WindowMaximizeButtonHint), d == &editor);
    // Login and upload close with the title bar's button; the editor has none.
    EXPECT_EQ(f.testFlag(Qt::WindowCloseButtonHint), d != &editor);
  }
  login.show();
  QTest::keyClicks(login.edtPW, QStringLiteral("ab&c"));
  EXPECT_EQ(login.edtPW->text(), "ab&c");
  EXPECT_EQ(login.edtPW->displayText(), "****");
}

// A screen reader's "toggle" on a type button checks it without a click: the window acts as
// for a click (it used to light the button and keep the old type's sheet, title and order).
TEST_F(UsabilityTest, ATypeButtonToggledByAnAssistiveToolActsAsAClick) {
  TBoxes boxes;
  StartUserWindow();
  const auto toggle = [](QAbstractButton* b) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
    ASSERT_TRUE(a && a->actionInterface());
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  };
  toggle(W->btnTypes[2]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->FCurrentType == 2; }, 60000));
  EXPECT_EQ(W->lblTitle->text(), W->PhotoTypes.at(2).Title);
  EXPECT_TRUE(boxes.Seen.empty());

  // With a photo on the sheet: the question first; "no" keeps the type and its button.
  SheetWithPhoto();
  boxes.Answers.push_back(QMessageBox::No);
  toggle(W->btnTypes[3]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Seen.empty(); }, 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->btnTypes[0]->isChecked(); }, 60000));
  EXPECT_EQ(W->FCurrentType, 0);
  EXPECT_FALSE(W->btnTypes[3]->isChecked());
  EXPECT_FALSE(W->CurrentTileLayer()->FPhoto().Empty());
  toggle(W->btnTypes[3]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->FCurrentType == 3; }, 60000));
  EXPECT_EQ(boxes.Seen.size(), 2u);
  EXPECT_EQ(W->lblTitle->text(), W->PhotoTypes.at(3).Title);
}

// What a screen reader says for each control a customer uses: a name for every field,
// list and icon-only button, captions spread out letter by letter closed up, and each check
// line with its level in words (the list shows the level only by its icon).
TEST_F(UsabilityTest, ScreenReadersGetANameForEveryControl) {
  StartUserWindow();
  const auto name = [](QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
  };
  TfrmLogin login(nullptr);
  TUploadForm upload;
  TTrimmingForm editor(nullptr);
  TPhotoFileForm photoFile(nullptr, QStringLiteral("여 권"), 413, 531);
  const std::vector<std::pair<QWidget*, QString>> named = {{W->btnTypes[0], "증명"},
                                                           {W->btnTrimming, "이미지 편집"},
                                                           {W->sShellTreeView, "폴더"},
                                                           {W->ImageSelector, "사진 목록"},
                                                           {W->FFaceAssist->CheckList, "사진 점검"},
                                                           {login.edtID, "아이디"},
                                                           {login.edtPW, "패스워드"},
                                                           {login.btnLogin, "로그인"},
                                                           {upload.txtQty, "수량"},
                                                           {upload.FileGauge, "보낸 양"},
                                                           {upload.btnStart, "시작"},
                                                           {editor.btnRotateCW, "오른쪽으로 회전"},
                                                           {editor.FlipVert, "상하 뒤집기"},
                                                           {photoFile.spnLimit, "파일 크기 제한"}};
  for (const auto& [widget, expected] : named)
    EXPECT_EQ(name(widget), expected) << widget->objectName().toStdString();
  // A notice is an alert, read out with its text as it shows.
  W->OrderNotice->ShowNotice(QStringLiteral("시트를 저장했습니다: a.jpg"));
  QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(W->OrderNotice);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->role(), QAccessible::AlertMessage);
  EXPECT_EQ(notice->text(QAccessible::Name), QStringLiteral("시트를 저장했습니다: a.jpg"));
  W->OrderNotice->HideNotice();

  SheetWithPhoto();
  W->FFaceAssist->WaitForFace();
  QListWidget* list = W->FFaceAssist->CheckList;
  ASSERT_GT(list->count(), 0);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(list);
  ASSERT_TRUE(a);
  // The pattern photo shows no face: a line at the refusal level.
  bool said = false;
  for (int i = 0; i < a->childCount(); ++i)
    said = said || a->child(i)->text(QAccessible::Name).startsWith(QStringLiteral("문제: "));
  EXPECT_TRUE(said);
}

TEST_F(UsabilityTest, TheKeyboardReachesEveryCommand) {
  TBoxes boxes;
  StartUserWindow();
  const QStringList keys = {"Alt+1", "Alt+2", "Alt+3",  "Alt+4",  "Alt+5",
                            "Alt+6", "Alt+7", "Ctrl+E", "Ctrl+O", "Ctrl+S"};
  const QList<QToolButton*> commands = Commands();
  for (int i = 0; i < commands.size(); ++i) {
    EXPECT_TRUE(commands[i]->toolTip().contains(keys[i])) << commands[i]->toolTip().toStdString();
    EXPECT_TRUE(commands[i]->focusPolicy() & Qt::TabFocus);
  }
  // The tips name the commands as their captions do; only captions spread out letter by letter
  // are closed up.
  EXPECT_TRUE(W->btnTypes[0]->toolTip().startsWith("증명 ("))
      << W->btnTypes[0]->toolTip().toStdString();
  EXPECT_TRUE(W->btnTrimming->toolTip().startsWith("이미지 편집 ("));
  EXPECT_TRUE(W->btnSaveSheet->toolTip().startsWith("시트 저장 ("));
  // Tab from the folder tree: the list, the type buttons (one stop, as a group: the pressed
  // one, else the first), edit, order, save.
  W->sShellTreeView->setFocus();
  const QList<QWidget*> expected{W->ImageSelector, W->btnTypes[0], W->btnTrimming, W->btnOrder,
                                 W->btnSaveSheet};
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "none");
  }

  // Alt+3 picks the passport type; Space on a focused type button picks it too.
  QTest::keyClick(W.get(), Qt::Key_3, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return W->FCurrentType == 2; }));
  EXPECT_TRUE(W->btnTypes[2]->isChecked());
  W->btnTypes[4]->setFocus(Qt::TabFocusReason);
  QTest::keyClick(W->btnTypes[4], Qt::Key_Space);
  EXPECT_EQ(W->FCurrentType, 4);
  // Ctrl+O without a photo: the reminder.
  QTest::keyClick(W.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.Seen.empty(); }));
  EXPECT_EQ(boxes.Seen.at(0).Text, "주문전에 편집을 완료하세요");

  // Enter in the thumbnail list chooses its selected photo (here the folder's only one).
  WriteJpeg(MakePatternImage(800, 1000), FPhotos.filePath("p.jpg"));
  SelectFolder(FPhotos.path());
  ASSERT_EQ(W->ImageSelector->Model()->Count(), 1);
  W->ImageSelector->setFocus(Qt::TabFocusReason);
  QTest::keyClick(W->ImageSelector, Qt::Key_Return);
  WaitForPhotoLoad();
  ASSERT_FALSE(W->CurrentTileLayer()->FPhoto().Empty());

  // Ctrl+E opens the editor on the photo; Enter there is "확인", Esc "취소".
  for (const auto& keyAndResult :
       {std::pair{Qt::Key_Return, mrOk}, std::pair{Qt::Key_Escape, mrCancel}}) {
    const auto key = keyAndResult.first;
    const auto result = keyAndResult.second;
    int seen = 0;
    TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
      ++seen;
      QObject::connect(f, &QDialog::finished,
                       [&, result = result](int r) { EXPECT_EQ(r, result); });
      // The key goes where the user's would: to the widget with the focus (the view).
      EXPECT_TRUE(QTest::qWaitFor([f] {
        return QApplication::focusWidget() && f->isAncestorOf(QApplication::focusWidget());
      }));
      EXPECT_EQ(QApplication::focusWidget(), f->ImgView);
      QTest::keyClick(QApplication::focusWidget(), key);
      if (f->isVisible()) f->done(-1);  // not closed by the key: end the test's dialog
    });
    W->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    QTest::keyClick(W.get(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen == 1 && !QApplication::activeModalWidget(); }));
  }
}

// A type's key pressed right after the key that opens the editor or the order dialog does not
// reach the window under the dialog: no question about throwing the sheet away comes up over
// the dialog, and the type stays. (A button's own shortcut clicked it a moment later, inside
// the dialog; answered yes, the dialog went on with a sheet that was gone.)
TEST_F(UsabilityTest, ATypeKeyRightAfterADialogsKeyDoesNotReachTheWindowUnderIt) {
  TBoxes boxes;
  StartUserWindow();
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  WriteJpeg(MakePatternImage(800, 1000), FPhotos.filePath("p.jpg"));
  SelectFolder(FPhotos.path());
  ChoosePhoto(0);
  ASSERT_TRUE(W->CurrentTileLayer() && !W->CurrentTileLayer()->FPhoto().Empty());
  for (const Qt::Key key : {Qt::Key_E, Qt::Key_O}) {
    SCOPED_TRACE(key == Qt::Key_E ? "Ctrl+E" : "Ctrl+O");
    TOnDialog<QDialog> dialog([&](QDialog* d) {
      // Once the keys given are handled (and the type's button, pressed by a delayed click,
      // let go), the dialog is closed.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            return QWindowSystemInterface::windowSystemEventsQueued() == 0 &&
                   !W->btnTypes[2]->isDown();
          },
          60000));
      QTest::qWait(200);  // longer than the delay of a button's own shortcut
      d->reject();
    });
    W->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    QueueKey(W.get(), key, Qt::ControlModifier);
    QueueKey(W.get(), Qt::Key_3, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog.Seen == 1 && !QApplication::activeModalWidget(); }, 60000));
    for (const auto& box : boxes.Seen)
      EXPECT_FALSE(box.Text.contains(QStringLiteral("작성중인 증명사진")))
          << box.Text.toStdString();
    EXPECT_EQ(W->FCurrentType, 0);
    ASSERT_TRUE(W->CurrentTileLayer() && !W->CurrentTileLayer()->FPhoto().Empty());
  }
}

// On a large photo shown reduced, an arrow moves the frame by one screen pixel (Shift: ten),
// not by one photo pixel; Tab goes through the tools, "얼굴 맞춤", then "확인" and "취소"; the
// dialog can be made larger, and the view and the photo in it follow.
namespace {

// The relative luminance of a colour and the contrast ratio of two, as accessibility
// guidelines define them.
double Luminance(QRgb c) {
  const auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Every control the keyboard reaches shows where the focus is: a frame around its edge whose
// pixels stand out at least 3 : 1 from what was there without the focus.
// On a screen of 800 x 600 the window opens whole on the screen's free area, and so do the
// dialogs it opens. (The screen is made smaller for this test and given back afterwards.)
TEST_F(UsabilityTest, TheWindowOpensWithinASmallScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect was = screen->geometry(), wasFree = screen->availableGeometry();
  const QRect small(0, 0, 800, 600), free(0, 0, 800, 570);  // a panel of 30 at the bottom
  QWindowSystemInterface::handleScreenGeometryChange(screen, small, free);
  QWindowSystemInterface::flushWindowSystemEvents();
  ASSERT_EQ(screen->availableGeometry(), free);
  StartWindow();
  EXPECT_TRUE(free.contains(W->frameGeometry()))
      << W->frameGeometry().x() << "," << W->frameGeometry().y() << " "
      << W->frameGeometry().width() << "x" << W->frameGeometry().height();
  // Every command still in view at that size.
  for (QToolButton* b : W->findChildren<QToolButton*>()) {
    if (!b->isVisible()) continue;
    EXPECT_TRUE(W->rect().contains(QRect(b->mapTo(W.get(), QPoint()), b->size())));
  }
  W.reset();
  QWindowSystemInterface::handleScreenGeometryChange(screen, was, wasFree);
  QWindowSystemInterface::flushWindowSystemEvents();
}

// A running window that no longer fits its screen's free area (a larger scale set, as 1366 x
// 768 at 125 %, with a panel) shrinks and moves into it.
TEST_F(UsabilityTest, TheWindowFollowsItsScreenGrowingSmaller) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect was = screen->geometry(), wasFree = screen->availableGeometry();
  StartWindow();
  const auto restore = qScopeGuard([&] {
    W.reset();
    QWindowSystemInterface::handleScreenGeometryChange(screen, was, wasFree);
    QWindowSystemInterface::flushWindowSystemEvents();
  });
  const QRect small(0, 0, 1093, 614), free(0, 0, 1093, 584);
  ASSERT_GT(W->frameGeometry().height(), free.height());
  QWindowSystemInterface::handleScreenGeometryChange(screen, small, free);
  QWindowSystemInterface::flushWindowSystemEvents();
  EXPECT_TRUE(QTest::qWaitFor([&] { return free.contains(W->frameGeometry()); }, 30000))
      << W->frameGeometry().x() << "," << W->frameGeometry().y() << " "
      << W->frameGeometry().width() << "x" << W->frameGeometry().height();
}

// The editor on a small screen (1280 x 720 at 150 %, with a panel) fits the screen's free
// area: the bottom of its photo and its buttons are on the screen.
TEST_F(UsabilityTest, TheEditorFitsASmallScreen) {
  StartUserWindow();
  SheetWithPhoto();
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect was = screen->geometry(), wasFree = screen->availableGeometry();
  const auto restore = qScopeGuard([&] {
    W.reset();
    QWindowSystemInterface::handleScreenGeometryChange(screen, was, wasFree);
    QWindowSystemInterface::flushWindowSystemEvents();
  });
  const QRect small(0, 0, 853, 480), free(0, 30, 853, 450);
  QWindowSystemInterface::handleScreenGeometryChange(screen, small, free);
  QWindowSystemInterface::flushWindowSystemEvents();
  TOnDialog<TTrimmingForm> editor([&](TTrimmingForm* f) {
    const QRect frame = f->frameGeometry();
    EXPECT_TRUE(free.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    for (const QWidget* w : {static_cast<QWidget*>(f->BtnOK), static_cast<QWidget*>(f->ImgView)})
      EXPECT_TRUE(f->rect().contains(QRect(w->mapTo(f, QPoint()), w->size())))
          << w->objectName().toStdString();
    f->reject();
  });
  W->btnTrimmingClick();
  EXPECT_EQ(editor.Seen, 1);
}

// A type button the pointer was over when the editor opened does not stay lit after it closes.
TEST_F(UsabilityTest, NoButtonKeepsItsHoverLightAfterADialog) {
  StartUserWindow();
  SheetWithPhoto();
  QToolButton* hovered = W->btnTypes[2];
  hovered->setAttribute(Qt::WA_UnderMouse, true);  // as when the pointer rested on it
  QCursor::setPos(W->mapToGlobal(QPoint(W->width() / 2, W->height() - 5)));
  TOnDialog<TTrimmingForm> editor([](TTrimmingForm* f) { f->reject(); });
  W->btnTrimmingClick();
  EXPECT_FALSE(hovered->testAttribute(Qt::WA_UnderMouse));
}

TEST_F(UsabilityTest, EveryFocusStopShowsAVisibleFrame) {
  StartUserWindow();
  WriteJpeg(MakePatternImage(800, 1000), FPhotos.filePath("p.jpg"));
  SelectFolder(FPhotos.path());
  QTest::mouseClick(W->btnTypes[0], Qt::LeftButton);
  ChoosePhoto(0);
  QList<QWidget*> stops = W->TabChain();
  stops.removeAll(W->OrderNotice->btnAction);  // shown only after an order
  stops << W->FFaceAssist->CheckList;
  for (QWidget* w : stops) {
    SCOPED_TRACE(w->objectName().toStdString());
    ASSERT_TRUE(w->isVisible());
    W->setFocus(Qt::OtherFocusReason);
    w->clearFocus();
    QTest::qWait(1);
    // As the window shows it: the control over what lies behind it.
    const QRect area(w->mapTo(W.get(), QPoint(0, 0)), w->size());
    const QImage before = W->grab(area).toImage();
    w->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(w->hasFocus());
    const QImage after = W->grab(area).toImage();
    ASSERT_EQ(before.size(), after.size());
    // The frame: pixels within 3 of the edge that changed, with enough contrast.
    int framed = 0, perimeter = 0;
    for (int y = 0; y < after.height(); ++y)
      for (int x = 0; x < after.width(); ++x) {
        const int edge = std::min({x, y, after.width() - 1 - x, after.height() - 1 - y});
        if (edge > 2) continue;
        ++perimeter;
        if (Contrast(before.pixel(x, y), after.pixel(x, y)) >= 3.0) ++framed;
      }
    EXPECT_GE(framed, perimeter / 3) << framed << " of " << perimeter;
  }
}

TEST_F(UsabilityTest, EditorStepsInScreenPixelsTabsInOrderAndGrows) {
  TTrimmingForm form(nullptr);
  form.ImgView->Bitmap().SetSize(4000, 3000);
  form.ImgView->Bitmap().Clear(0xFF808080);
  form.ImgView->BitmapChanged();
  form.SetPhotoStandard(0, 295, 354);
  form.SetCropFrame({2500, 1000, 3090, 1708});
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const float scale = form.ImgView->LayerScale();
  // Every tool fits the bar at the dialog's first size: none is put away behind its "»".
  for (QAbstractButton* b : form.sToolBar1->findChildren<QAbstractButton*>()) {
    if (b->objectName() == QStringLiteral("qt_toolbar_ext_button")) {
      EXPECT_FALSE(b->isVisible());
      continue;
    }
    EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
    EXPECT_LE(b->geometry().right(), form.sToolBar1->width()) << b->objectName().toStdString();
  }
  ASSERT_LT(scale, 0.2f);
  QTest::keyClick(form.ImgView, Qt::Key_Right);
  EXPECT_NEAR((form.FCropFrame->Location().Left - 2500) * scale, 1.0, 0.01);
  for (int i = 0; i < 20; ++i) QTest::keyClick(form.ImgView, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_NEAR((2500 - form.FCropFrame->Location().Left) * scale, 199.0, 0.05);

  QList<QWidget*> chain;
  for (QWidget* w = form.btnRotateCW; w && (chain.isEmpty() || w != form.btnRotateCW);
       w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(&form)) chain << w;
  const QList<QWidget*> tools = {form.btnRotateCW,   form.btnRotateCCW,  form.btnFlipHorz,
                                 form.FlipVert,      form.btnBrightUp,   form.btnBrightDown,
                                 form.btnRevert,     form.btnStraighten, form.btnFaceFit,
                                 form.btnBackground, form.BtnOK,         form.btnCancel};
  ASSERT_GE(chain.size(), tools.size());
  EXPECT_EQ(chain.mid(0, tools.size()), tools);

  const QSize view = form.ImgView->size();
  const TRect shown = form.ImgView->GetBitmapRect();
  form.resize(form.width() + 300, form.height() + 200);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.ImgView->width() == view.width() + 300; }));
  EXPECT_EQ(form.ImgView->size(), view + QSize(300, 200));
  EXPECT_GT(form.ImgView->GetBitmapRect().Width(), shown.Width());
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  form.reject();
}

TEST_F(UsabilityTest, EditorKeysMoveAndResizeTheFrameByTheDragRules) {
  struct TCase {
    TFloatRect Start;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    TFloatRect Expected;
  };
  // Photo 400 x 300, minimum crop 60 x 30.
  const TCase cases[] = {
      {{50, 50, 150, 100}, Qt::Key_Right, {}, {51, 50, 151, 100}},
      {{50, 50, 150, 100}, Qt::Key_Left, Qt::ShiftModifier, {40, 50, 140, 100}},
      {{50, 50, 150, 100}, Qt::Key_Down, Qt::ShiftModifier, {50, 60, 150, 110}},
      // Pushed back at the photo's edges with the size kept.
      {{50, 0, 150, 50}, Qt::Key_Up, {}, {50, 0, 150, 50}},
      {{295, 50, 395, 100}, Qt::Key_Right, Qt::ShiftModifier, {300, 50, 400, 100}},
      // Resizing from the bottom-right corner, the shape kept.
      {{50, 50, 150, 100}, Qt::Key_Right, Qt::ControlModifier, {50, 50, 151, 100.5f}},
      {{50, 50, 150, 100},
       Qt::Key_Down,
       Qt::ControlModifier | Qt::ShiftModifier,
       {50, 50, 170, 110}},
      {{50, 50, 150, 100}, Qt::Key_Up, Qt::ControlModifier, {50, 50, 148, 99}},
      // The minimum width stops a shrink, and the photo's right edge a growth.
      {{50, 50, 110, 80}, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier, {50, 50, 110, 80}},
      {{300, 50, 400, 100}, Qt::Key_Right, Qt::ControlModifier, {300, 50, 400, 100}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Start.Left << "," << c.Start.Top << " key " << c.Key
                                    << " mods " << c.Modifiers.toInt());
    TTrimmingForm form(nullptr);
    form.ImgView->Bitmap().SetSize(400, 300);
    form.ImgView->Bitmap().Clear(0xFF808080);
    form.ImgView->BitmapChanged();
    form.SetMinCropSize(60, 30);
    form.SetCropFrame({0, 0, 1, 1});
    form.FCropFrame->SetLocation(c.Start);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // From the view, which has the focus, and from a button: the keys reach the frame.
    QTest::keyClick(QApplication::focusWidget(), c.Key, c.Modifiers);
    const TFloatRect got = form.FCropFrame->Location();
    EXPECT_FLOAT_EQ(got.Left, c.Expected.Left);
    EXPECT_FLOAT_EQ(got.Top, c.Expected.Top);
    EXPECT_FLOAT_EQ(got.Right, c.Expected.Right);
    EXPECT_FLOAT_EQ(got.Bottom, c.Expected.Bottom);
    form.FCropFrame->SetLocation(c.Start);
    QTest::keyClick(form.btnBrightUp, c.Key, c.Modifiers);
    EXPECT_FLOAT_EQ(form.FCropFrame->Location().Right, c.Expected.Right);
    form.reject();
  }
}

// The background button's menu, open over the dialog, takes the arrows itself: they choose
// its entries and leave the frame where it is.
TEST_F(UsabilityTest, EditorBackgroundMenuTakesItsOwnArrowKeys) {
  TTrimmingForm form(nullptr);
  form.ImgView->Bitmap().SetSize(400, 300);
  form.ImgView->Bitmap().Clear(0xFF808080);
  form.ImgView->BitmapChanged();
  form.SetMinCropSize(60, 30);
  form.SetCropFrame({50, 50, 150, 100});
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QMenu* menu = form.btnBackground->menu();
  ASSERT_NE(menu, nullptr);
  menu->popup(form.btnBackground->mapToGlobal(QPoint(0, form.btnBackground->height())));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  const TFloatRect before = form.FCropFrame->Location();
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_NE(menu->activeAction(), nullptr);
  const TFloatRect after = form.FCropFrame->Location();
  EXPECT_FLOAT_EQ(after.Left, before.Left);
  EXPECT_FLOAT_EQ(after.Top, before.Top);
  EXPECT_FLOAT_EQ(after.Bottom, before.Bottom);
  menu->close();
  form.reject();
}

// "[" and "]" keep the frame where the user put it (the photo keeps its size); a frame that
// would take in a corner the turn filled moves the shortest way to show the photo alone.
TEST_F(UsabilityTest, EditorFineTurnKeepsTheFrameClearOfTheFilledCorners) {
  const struct {
    TRect Frame;
    bool Moves;
  } cases[] = {
      {{800, 700, 1626, 1762}, false},  // in the middle of the photo
      {{0, 0, 826, 1062}, true},        // in its top-left corner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frame.Left);
    TTrimmingForm form(nullptr);
    form.ImgView->Bitmap().SetImage(MakePatternImage(2400, 2600));
    form.ImgView->BitmapChanged();
    form.SetMinCropSize(206, 265);
    form.SetCropFrame(c.Frame);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (int i = 0; i < 4; ++i) QTest::keyClick(form.ImgView, Qt::Key_BracketRight);
    ASSERT_NEAR(form.TurnedDegrees(), 2.0, 1e-9);
    const TRect now = form.GetCropRect();
    TStraightened turn;
    turn.Map = form.TurnMap();
    EXPECT_TRUE(CropInsideOriginal(now, turn, 2400, 2600));
    if (c.Moves) {
      EXPECT_NE(now, c.Frame);
      EXPECT_LT(std::hypot(now.Left - c.Frame.Left, now.Top - c.Frame.Top), 100);
      EXPECT_GE(now.Right - now.Left, 206);
    } else {
      EXPECT_EQ(now, c.Frame);
    }
    form.reject();
  }
}

TEST_F(UsabilityTest, EditorHandleStaysWholeAndThePhotoIsDimmedOutsideTheFrame) {
  TTrimmingForm form(nullptr);
  // A photo of the view's own size fills it at scale 1; the frame sits in its bottom-right
  // corner, where a centred handle would reach past the view.
  const QSize view = form.ImgView->size();
  form.ImgView->Bitmap().SetSize(view.width(), view.height());
  form.ImgView->Bitmap().Clear(0xFF808080);
  form.ImgView->BitmapChanged();
  form.SetCropFrame({view.width() - 100, view.height() - 60, view.width(), view.height()});
  form.ImgView->RenderBuffer();
  const QImage buf = form.ImgView->Buffer().Image();
  int yellow = 0;
  for (int y = 0; y < buf.height(); ++y)
    for (int x = 0; x < buf.width(); ++x) yellow += buf.pixel(x, y) == 0xFFFFFF00u;
  EXPECT_EQ(yellow, 8 * 8);  // the 10 x 10 handle inside its red edge, whole
  // And it is grabbed where it is drawn, also beyond the corner zone.
  EXPECT_EQ(form.FCropFrame->GetDragState(view.width() - 9, view.height() - 8), dsSizeBR);

  // Outside the frame the photo is darker; inside it is as it is.
  EXPECT_EQ(buf.pixel(10, 10), 0xFF464646u);
  EXPECT_EQ(buf.pixel(view.width() - 50, view.height() - 30), 0xFF808080u);

  // A photo smaller than the view: the checkerboard around it is not shaded.
  form.ImgView->Bitmap().SetSize(100, 100);
  form.ImgView->Bitmap().Clear(0xFF808080);
  form.ImgView->BitmapChanged();
  form.SetCropFrame({40, 40, 60, 60});
  form.ImgView->RenderBuffer();
  const QImage small = form.ImgView->Buffer().Image();
  const TRect r = form.ImgView->GetBitmapRect();
  EXPECT_EQ(small.pixel(r.Left + 5, r.Top + 5), 0xFF464646u);
  EXPECT_EQ(small.pixel(r.Left + 50, r.Top + 50), 0xFF808080u);
  const QRgb corner = small.pixel(2, 2);
  EXPECT_TRUE(corner == 0xFFEEEEEEu || corner == 0xFFAAAAAAu) << std::hex << corner;
}

TEST_F(UsabilityTest, ZoomChangesTheScreenNeverTheOrderImage) {
  TBoxes boxes;
  StartUserWindow();
  SheetWithPhoto();
  TImgView32* view = W->ImgView;
  const QImage before = RenderSheet();
  const double fit = view->LayerScale();
  ASSERT_LT(fit, 0.5);

  // Ctrl+wheel zooms in around the pointer: the sheet point under it stays under it.
  const QPointF at(200, 150);
  const auto sheetPoint = [&] {
    return QPointF((at.x() - view->LayerOffsetX()) / view->LayerScale(),
                   (at.y() - view->LayerOffsetY()) / view->LayerScale());
  };
  const auto notch = [&] {
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
  };
  // (While the zoomed sheet is narrower than the view it stays centred across.)
  for (int i = 0; i < 4; ++i) notch();
  EXPECT_TRUE(view->Zoomed());
  const QPointF under = sheetPoint();
  notch();
  EXPECT_NEAR(view->LayerScale(), fit * std::pow(1.25, 5), 1e-4);
  EXPECT_NEAR(sheetPoint().x(), under.x(), 2 / view->LayerScale());
  EXPECT_NEAR(sheetPoint().y(), under.y(), 2 / view->LayerScale());

  // A double-click shows 100 %; a drag moves the picture; the order image is the same.
  QTest::mouseDClick(view, Qt::LeftButton, {}, at.toPoint());
  EXPECT_FLOAT_EQ(view->LayerScale(), 1.0f);
  const float x0 = view->LayerOffsetX();
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(300, 200));
  QMouseEvent move(QEvent::MouseMove, QPointF(260, 180), view->mapToGlobal(QPointF(260, 180)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(260, 180));
  EXPECT_FLOAT_EQ(view->LayerOffsetX(), x0 - 40);
  EXPECT_EQ(RenderSheet(), before);
  QImage ordered;
  {
    TOnDialog<TUploadForm> upload([&](TUploadForm* f) {
      ordered = f->FSheet->Image().copy();
      f->close();
    });
    QTest::mouseClick(W->btnOrder, Qt::LeftButton);
  }
  EXPECT_EQ(ordered, before);

  // Ctrl+minus steps back out, Ctrl+0 fits again.
  W->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
  QTest::keyClick(W.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_NEAR(view->LayerScale(), 0.8, 1e-4);
  QTest::keyClick(W.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_FALSE(view->Zoomed());
  EXPECT_FLOAT_EQ(view->LayerScale(), static_cast<float>(fit));
  EXPECT_TRUE(boxes.Unexpected().empty());
}

namespace {

// A zoomable 400 x 300 view of a 2000 x 1500 picture, fitted, as the sheet's view.
class ImageViewZoom : public ::testing::Test {
 protected:
  void SetUp() override {
    FView.SetZoomable(true);
    FView.SetScaleMode(TImgView32::smOptimal);
    FView.resize(400, 300);
    FView.Bitmap().SetSize(2000, 1500);
    FView.BitmapChanged();
    FView.show();
  }
  // The wheel turned by angle over the view's middle.
  void Turn(QPoint angle, Qt::KeyboardModifiers modifiers) {
    const QPointF at(200, 150);
    QWheelEvent wheel(at, FView.mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&FView, &wheel);
  }
  TImgView32 FView;
};

}  // namespace

// Zoomed in a step, then the view made larger than that zoom needs: the picture fits the view
// again, and a step out does not make it larger.
TEST_F(ImageViewZoom, AZoomBelowTheFitOfALargerViewIsTheFit) {
  Turn(QPoint(0, 120), Qt::ControlModifier);
  ASSERT_TRUE(FView.Zoomed());
  FView.resize(800, 600);
  EXPECT_FALSE(FView.Zoomed());
  EXPECT_FLOAT_EQ(FView.LayerScale(), static_cast<float>(FView.FitScale()));
  const float fitted = FView.LayerScale();
  Turn(QPoint(0, -120), Qt::ControlModifier);
  EXPECT_LE(FView.LayerScale(), fitted);
}

// Zoomed, a touchpad's diagonal stroke moves the picture both ways; a wheel with Shift, sideways.
TEST_F(ImageViewZoom, TheWheelMovesAZoomedPictureBothWays) {
  FView.ZoomAt(1.0, QPointF(200, 150));
  struct {
    QPoint Angle;
    Qt::KeyboardModifiers Modifiers;
    double Dx, Dy;  // expected moves: a notch is a fifth of the view
  } cases[] = {
      {QPoint(-60, 8), Qt::NoModifier, -40, 8.0 / 120 * 60},
      {QPoint(0, -120), Qt::NoModifier, 0, -60},
      {QPoint(0, -120), Qt::ShiftModifier, -80, 0},
  };
  for (const auto& c : cases) {
    const float x = FView.LayerOffsetX(), y = FView.LayerOffsetY();
    Turn(c.Angle, c.Modifiers);
    EXPECT_NEAR(FView.LayerOffsetX() - x, c.Dx, 1) << c.Angle.x() << "," << c.Angle.y();
    EXPECT_NEAR(FView.LayerOffsetY() - y, c.Dy, 1) << c.Angle.x() << "," << c.Angle.y();
  }
}

TEST_F(UsabilityTest, AfterAnOrderTheWindowSaysWhatWasSent) {
  TBoxes boxes;
  KestrinTest::TFtpTestServer ftp;
  KestrinTest::TServerProcess web;
  ASSERT_TRUE(KestrinTest::StartOrderServers(ftp, web));
  const QString log = FHome.filePath("urls.txt");
  qputenv("KESTRIN_BROWSER", BrowserScript(FHome.filePath("browser.sh"), log, 0).toUtf8());
  StartUserWindow(QStringLiteral("guest"));
  EXPECT_EQ(W->lblUser->text(), "비회원");
  EXPECT_TRUE(W->lblUser->isVisible());
  SheetWithPhoto();
  EXPECT_FALSE(W->OrderNotice->isVisible());

  QString sheetName, cartUrl;
  {
    TOnDialog<TUploadForm> upload([&](TUploadForm* f) {
      QObject::connect(f, &QDialog::finished, [&, f] {
        sheetName = f->SheetFileName();
        cartUrl = f->CartUrl();
      });
      f->txtQty->SetText(QStringLiteral("002"));
      QTest::mouseClick(f->btnStart, Qt::LeftButton);
    });
    QTest::mouseClick(W->btnOrder, Qt::LeftButton);
  }
  ASSERT_FALSE(sheetName.isEmpty());
  ASSERT_TRUE(boxes.Unexpected().empty()) << boxes.Unexpected()[0].toStdString();
  EXPECT_TRUE(W->OrderNotice->isVisible());
  // In the customer's words: "<type> 시트 <n>장 주문을 보냈습니다 (HH:mm)", the quantity typed
  // as "002" said as a number; the file sent in the tool tip.
  const QString notice = W->OrderNotice->lblText->text();
  EXPECT_TRUE(notice.contains(
      QRegularExpression(QStringLiteral("^%1 시트 2장 주문을 보냈습니다 \\(\\d\\d:\\d\\d\\)$")
                             .arg(PhotoTypeCaption(W->FCurrentType).remove(' ')))))
      << notice.toStdString();
  EXPECT_EQ(W->OrderNotice->toolTip(), sheetName);
  // The browser notes its start as it runs, which on a loaded machine may be after the order.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Lines(log).size() == 1; }, 30000)) << Lines(log).size();

  // The cart page opens again from the bar.
  QTest::mouseClick(W->OrderNotice->btnAction, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(log).size() == 2; }));
  EXPECT_TRUE(Lines(log)[1].endsWith(cartUrl)) << Lines(log)[1].toStdString();

  // The next action ends the notice.
  QTest::mouseClick(W->btnTypes[1], Qt::LeftButton);
  EXPECT_FALSE(W->OrderNotice->isVisible());
}

TEST_F(UsabilityTest, ABrowserThatEndsAtOnceIsReportedWithTheAddress) {
  const QString url = QStringLiteral("http://127.0.0.1:1/mymenu/cart.html?cartinfo=a%5B1%5D");
  const QString log = FHome.filePath("args.txt");
  // The watch's files go into a temporary folder of this test's own, to be looked at.
  const QString temp = FHome.filePath("tmp");
  ASSERT_TRUE(QDir().mkpath(temp));
  const QByteArray tempBefore = qgetenv("TMPDIR");
  qputenv("TMPDIR", temp.toUtf8());
  const auto inTemp = [&] {
    return QDir(temp).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  };
  // Ends with an error: the code, its complaint and the address.
  qputenv("KESTRIN_BROWSER",
          BrowserScript(FHome.filePath("b1"), log, 3, "cannot open display").toUtf8());
  QString said = TUploadForm::StartBrowser(url);
  EXPECT_TRUE(said.contains("바로 종료되었습니다")) << said.toStdString();
  EXPECT_TRUE(said.contains("종료 코드 3"));
  EXPECT_TRUE(said.contains("cannot open display"));
  EXPECT_TRUE(said.contains(url));
  // Ends at once without an error (the page went to a browser already open), or keeps
  // running: nothing to say.
  qputenv("KESTRIN_BROWSER", BrowserScript(FHome.filePath("b2"), log, 0).toUtf8());
  EXPECT_EQ(TUploadForm::StartBrowser(url), "");
  // (Its end comes long after the program has stopped watching, however slow the machine.)
  // A browser that ended leaves nothing behind, also where it ended after the watch (its shell
  // removes the folder then).
  EXPECT_TRUE(QTest::qWaitFor([&] { return inTemp().isEmpty(); }, 30000)) << inTemp().size();
  qputenv("KESTRIN_BROWSER", BrowserScript(FHome.filePath("b3"), log, 1, {}, 20).toUtf8());
  EXPECT_EQ(TUploadForm::StartBrowser(url), "");
  // One still running keeps its output in a folder only this user can enter, none loose in
  // the shared temporary folder (its shell removes the folder when the browser ends).
  const QFileInfoList running = inTemp();
  ASSERT_EQ(running.size(), 1);
  EXPECT_TRUE(running[0].isDir());
  EXPECT_EQ(running[0].permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
            QFileDevice::Permissions());
  if (tempBefore.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", tempBefore);
  // Without room for the watch's files (a temporary folder that is missing, or a file), the
  // browser still gets the page, unwatched.
  {
    QFile plain(FHome.filePath("plainfile"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  }
  for (const QString& nowhere : {FHome.filePath("gone"), FHome.filePath("plainfile")}) {
    SCOPED_TRACE(nowhere.toStdString());
    qputenv("TMPDIR", nowhere.toUtf8());
    const QString given = FHome.filePath("unwatched.txt");
    qputenv("KESTRIN_BROWSER", BrowserScript(FHome.filePath("b4"), given, 0).toUtf8());
    const qsizetype before = Lines(given).size();
    EXPECT_EQ(TUploadForm::StartBrowser(url), "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Lines(given).size() > before; }, 30000));
    EXPECT_EQ(Lines(given).value(before), url);
  }
  if (tempBefore.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", tempBefore);
  // Not there at all.
  qputenv("KESTRIN_BROWSER", FHome.filePath("none").toUtf8());
  said = TUploadForm::StartBrowser(url);
  EXPECT_TRUE(said.contains("웹 브라우저를 열 수 없습니다"));
  EXPECT_TRUE(said.contains(url));

  // Chromium run by root gets the options it needs to start.
  qputenv("KESTRIN_BROWSER", BrowserScript(FHome.filePath("chromium"), log, 0).toUtf8());
  EXPECT_EQ(TUploadForm::StartBrowser(url), "");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(log).size() == 4; }));
  const QString last = Lines(log).last();
  EXPECT_TRUE(last.endsWith(url));
  EXPECT_EQ(last.contains("--no-sandbox"), geteuid() == 0) << last.toStdString();
  EXPECT_FALSE(Lines(log)[1].contains("--no-sandbox"));

  // None named and neither Chrome nor Chromium found: the desktop's opener goes through the
  // same watch, and one that finds nothing to open the page with is said, with the address.
  qunsetenv("KESTRIN_BROWSER");
  const QString bin = FHome.filePath("bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  BrowserScript(bin + "/xdg-open", log, 3, "no method available for opening");
  // The watch's shell needs these two; no browser lies beside them.
  for (const char* tool : {"mv", "rm"})
    ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(QString::fromLatin1(tool)),
                            bin + "/" + QString::fromLatin1(tool)));
  const QByteArray pathBefore = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8());
  said = TUploadForm::StartBrowser(url);
  qputenv("PATH", pathBefore);
  EXPECT_TRUE(said.contains("xdg-open") && said.contains("종료 코드 3")) << said.toStdString();
  EXPECT_TRUE(said.contains(url));
  EXPECT_TRUE(Lines(log).last().endsWith(url));
}

TEST_F(UsabilityTest, BannerShowsItsOwnPageWhenTheShopIsUnreachable) {
  // A port nobody listens on.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 port = probe.serverPort();
  probe.close();
  qputenv("KESTRIN_WEB_SERVER", QStringLiteral("127.0.0.1:%1").arg(port).toUtf8());
  qunsetenv("KESTRIN_NO_BANNER");
  StartUserWindow();
  qputenv("KESTRIN_NO_BANNER", "1");
  ASSERT_NE(W->FBannerView, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->FBannerOffline; }, 30000));
  QString text;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        W->FBannerView->page()->toPlainText([&](const QString& t) { text = t; });
        QTest::qWait(50);
        return text.contains("불러올 수 없습니다");
      },
      20000))
      << text.toStdString();
}

TEST_F(UsabilityTest, FoldersWithoutSubfoldersShowNoExpandArrow) {
  QDir root(FPhotos.path());
  ASSERT_TRUE(root.mkpath("empty"));
  ASSERT_TRUE(root.mkpath("full/inner"));
  ASSERT_TRUE(root.mkpath("onlyfiles"));
  ASSERT_TRUE(root.mkpath("onlyhidden/.cache"));
  QFile(root.filePath("onlyfiles/a.jpg")).open(QIODevice::WriteOnly);
  ASSERT_TRUE(root.mkpath("stuck/inner"));
  TFolderTreeModel model;
  // One folder does not answer (a network share gone away): its look is held until released.
  auto gate = std::make_shared<TStuckGate>();
  model.SetSubfolderLook([gate, stuck = root.filePath("stuck")](const QString& path) {
    if (path == stuck) gate->Hold(std::chrono::seconds(30));
    return HasSubfolder(path);
  });
  const QModelIndex parent = model.index(root.path());
  ASSERT_TRUE(parent.isValid());
  if (model.canFetchMore(parent)) model.fetchMore(parent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.PendingReads() == 0; }, 30000));
  // A tree that shows them: the arrow is drawn left of the name.
  QTreeView view;
  view.setModel(&model);
  view.resize(400, 600);
  view.setRootIndex(parent);
  view.show();
  const auto inked = [&](const QString& name) {
    const QModelIndexList found =
        model.match(model.index(0, 0, parent), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    if (found.isEmpty()) return false;
    const QRect row = view.visualRect(found.front());
    const QImage shot =
        view.viewport()->grab(QRect(0, row.top(), row.left(), row.height())).toImage();
    const QRgb back = shot.pixel(0, 0);
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixel(x, y) != back) return true;
    return false;
  };
  const auto arrows = [&] {
    std::map<QString, bool> shown;
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const QModelIndex child = model.index(row, 0, parent);
      EXPECT_TRUE(model.canFetchMore(child));  // not read yet
      shown[child.data().toString()] = model.hasChildren(child);
    }
    return shown;
  };
  // At once, without waiting for any look: every folder offers to open.
  const std::map<QString, bool> first = arrows();
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](const auto& f) { return f.second; }));
  gate->Open();
  // Once the looks have answered, only the folders with a visible subfolder do.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.PendingProbes() == 0; }, 30000));
  const std::map<QString, bool> expected{{"empty", false},
                                         {"full", true},
                                         {"onlyfiles", false},
                                         {"onlyhidden", false},
                                         {"stuck", true}};
  EXPECT_EQ(arrows(), expected);
  // The view takes the answers too: an arrow beside "full" and "stuck", none beside "empty".
  EXPECT_TRUE(QTest::qWaitFor([&] { return !inked("empty"); }, 5000));
  EXPECT_TRUE(inked("full"));
  EXPECT_TRUE(inked("stuck"));
}

// A folder read without subfolders shows no arrow and counts as open: chosen again once a
// subfolder was made in it (a memory stick put in under /media), it is read again and the
// subfolder shows.
TEST_F(UsabilityTest, AFolderChosenAgainShowsSubfoldersMadeSince) {
  QDir root(FPhotos.path());
  ASSERT_TRUE(root.mkpath("media"));
  ASSERT_TRUE(root.mkpath("other"));
  StartUserWindow();
  TFolderTreeModel* model = W->FFolderModel;
  SelectFolder(root.filePath("media"));
  const QModelIndex media = model->index(root.filePath("media"));
  ASSERT_TRUE(media.isValid());
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->PendingReads() == 0; }, 30000));
  EXPECT_EQ(model->rowCount(media), 0);
  ASSERT_TRUE(root.mkpath("media/stick"));
  SelectFolder(root.filePath("other"));
  SelectFolder(root.filePath("media"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(media) == 1; }, 30000));
}

// Thumbnail workers stuck in the reads of a folder that stopped answering (a network share)
// hold nothing up: the next folder's thumbnails come all the same.
TEST_F(UsabilityTest, ThumbnailsComeWhileAnotherFoldersReadsAreStuck) {
  QDir root(FPhotos.path());
  ASSERT_TRUE(root.mkpath("share"));
  ASSERT_TRUE(root.mkpath("local"));
  for (int i = 0; i < 8; ++i)
    WriteJpeg(MakePatternImage(200, 150, i), root.filePath(QStringLiteral("share/%1.jpg").arg(i)));
  for (int i = 0; i < 3; ++i)
    WriteJpeg(MakePatternImage(200, 150, i), root.filePath(QStringLiteral("local/%1.jpg").arg(i)));
  auto gate = std::make_shared<TStuckGate>();
  const QString share = root.filePath("share") + u'/';
  TImageSelector::SetThumbnailDecoder(
      [gate, share](const QString& path, int w, int h, const std::atomic<bool>* cancel) {
        if (path.startsWith(share)) gate->Hold(std::chrono::seconds(60));
        return DecodeThumbnail(path, w, h, cancel);
      });
  const auto restore = qScopeGuard([] { TImageSelector::SetThumbnailDecoder({}); });
  TImageSelector list;
  list.resize(300, 600);
  list.show();
  list.ListFolder(root.filePath("share"));
  // The listing comes in through the event loop; then the workers go into the reads.
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Entered() >= 1; }, 30000));
  list.ListFolder(root.filePath("local"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return !list.Listing() && list.Model()->Count() == 3 && list.PendingThumbnails() == 0;
      },
      30000))
      << list.PendingThumbnails() << " thumbnails still pending";
  // The share answers again: the held workers end before the test does.
  gate->Open();
  EXPECT_TRUE(gate->WaitEnded(gate->Entered()));
}

// A folder read before that cannot be opened when it is read again (a share or a stick away
// for a moment) keeps the subfolders it showed: taken for an empty folder, they all went, and
// the selection jumped from one to the next.
TEST_F(UsabilityTest, AFolderThatCannotBeOpenedAgainKeepsItsSubfolders) {
  QDir root(FPhotos.path());
  for (const char* d : {"share/a", "share/b", "share/c"}) ASSERT_TRUE(root.mkpath(d));
  TFolderTreeModel model;
  auto away = std::make_shared<std::atomic<bool>>(false);
  const QString share = root.filePath("share");
  model.SetSubfolderReader([away, share](const QString& path) {
    // Away: read as a folder that is not there.
    return SubfolderNamesOf(*away && path == share ? path + "/away" : path);
  });
  const QModelIndex parent = model.index(share);
  ASSERT_TRUE(parent.isValid());
  model.fetchMore(parent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount(parent) == 3; }, 30000));
  *away = true;
  model.Refresh(parent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.PendingReads() == 0; }, 30000));
  EXPECT_EQ(model.rowCount(parent), 3);
  // Back again, with a folder more: read as before.
  *away = false;
  ASSERT_TRUE(root.mkpath("share/d"));
  model.Refresh(parent);
  EXPECT_TRUE(QTest::qWaitFor([&] { return model.rowCount(parent) == 4; }, 30000));
}

// Opening a folder that does not answer (a network share gone away) in the tree holds neither
// the window nor the other folders; its subfolders come in once it answers, and a folder that
// turns out empty loses its arrow.
TEST_F(UsabilityTest, OpeningAFolderThatDoesNotAnswerHoldsNothing) {
  QDir root(FPhotos.path());
  for (const char* d : {"stuck/b", "stuck/a", "fine/inner", "empty"}) ASSERT_TRUE(root.mkpath(d));
  TFolderTreeModel model;
  auto gate = std::make_shared<TStuckGate>();
  model.SetSubfolderReader([gate, stuck = root.filePath("stuck")](const QString& path) {
    if (path == stuck) gate->Hold(std::chrono::seconds(30));
    return SubfolderNamesOf(path);
  });
  // Every folder shows its arrow here, so that the view's arrows show what the reading says.
  model.SetSubfolderLook([](const QString&) { return true; });
  const QModelIndex parent = model.index(root.path());
  ASSERT_TRUE(parent.isValid());
  QTreeView view;
  view.setModel(&model);
  view.resize(400, 600);
  view.setRootIndex(parent);
  // As the window does: a folder opened again is read again.
  QObject::connect(&view, &QTreeView::expanded, &model, &TFolderTreeModel::Refresh);
  view.show();
  view.expand(parent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount(parent) == 3; }, 30000));
  const auto child = [&](const QModelIndex& of, const QString& name) {
    for (int r = 0; r < model.rowCount(of); ++r)
      if (model.index(r, 0, of).data().toString() == name) return model.index(r, 0, of);
    return QModelIndex();
  };
  const QModelIndex stuck = child(parent, "stuck"), fine = child(parent, "fine"),
                    empty = child(parent, "empty");
  ASSERT_TRUE(stuck.isValid() && fine.isValid() && empty.isValid());

  // Opening the stuck folder returns at once; the window goes on, other folders open.
  view.expand(stuck);
  ASSERT_TRUE(gate->WaitEntered(1));
  EXPECT_TRUE(view.isExpanded(stuck));
  EXPECT_EQ(model.rowCount(stuck), 0);
  EXPECT_FALSE(model.canFetchMore(stuck));  // one reading at a time
  view.expand(fine);
  view.expand(empty);
  EXPECT_TRUE(QTest::qWaitFor([&] { return model.rowCount(fine) == 1; }, 30000));
  EXPECT_EQ(model.index(0, 0, fine).data().toString(), "inner");
  // The empty folder loses its arrow, in the model and in the view.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !model.hasChildren(empty); }, 30000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QRect row = view.visualRect(empty);
        const QImage shot =
            view.viewport()->grab(QRect(0, row.top(), row.left(), row.height())).toImage();
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != shot.pixel(0, 0)) return false;
        return true;
      },
      5000));
  EXPECT_EQ(model.rowCount(stuck), 0);
  EXPECT_EQ(model.PendingReads(), 1);

  // Once the folder answers, its subfolders come in, in order.
  gate->Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.PendingReads() == 0; }, 30000));
  ASSERT_EQ(model.rowCount(stuck), 2);
  EXPECT_EQ(model.index(0, 0, stuck).data().toString(), "a");
  EXPECT_EQ(model.index(1, 0, stuck).data().toString(), "b");

  // Opening it again reads it again, also on the reading thread: a removed folder goes.
  ASSERT_TRUE(QDir(root.filePath("stuck/a")).removeRecursively());
  view.collapse(stuck);
  view.expand(stuck);
  EXPECT_TRUE(QTest::qWaitFor([&] { return model.rowCount(stuck) == 1; }, 30000));
  EXPECT_EQ(gate->Entered(), 2);
}

// Names the customer controls (a user ID, a file name in a notice) show as they are: "<b>"
// in them is text, not formatting that hides it.
TEST_F(UsabilityTest, NamesWithTagsShowAsTheyAre) {
  StartUserWindow(QStringLiteral("<b>kim"));  // (a "/" is no ID to order under)
  const auto showsAll = [](const QLabel* label) {
    return label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(label->text()) - 2;
  };
  EXPECT_EQ(W->lblUser->text(), "<b>kim 님");
  EXPECT_TRUE(showsAll(W->lblUser));
  TNoticeBar bar;
  bar.ShowNotice(QStringLiteral("<b>증명</b>.jpg 에 저장했습니다"), QString(), {});
  EXPECT_TRUE(showsAll(bar.lblText));
  EXPECT_TRUE(bar.lblText->toolTip().contains(QStringLiteral("&lt;b&gt;증명&lt;/b&gt;.jpg")))
      << bar.lblText->toolTip().toStdString();

  // A folder and a photo named with tags: their tooltips in the tree and the list.
  const QString folder = FPhotos.filePath(QStringLiteral("<b>굵게"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString photo = folder + QStringLiteral("/<i>사진.jpg");
  WriteJpeg(MakePatternImage(600, 800, 1), photo);
  TFolderTreeModel tree;
  EXPECT_EQ(KestrinTest::ShownToolTip(tree.index(folder).data(Qt::ToolTipRole).toString()), folder);
  SelectFolder(folder);
  ASSERT_TRUE(QTest::qWaitFor([&] { return W->ImageSelector->Model()->Count() == 1; }, 60000));
  EXPECT_EQ(KestrinTest::ShownToolTip(
                W->ImageSelector->Model()->index(0).data(Qt::ToolTipRole).toString()),
            photo);
}

TEST_F(UsabilityTest, TitleIsReadableAndTheUserIsNamed) {
  StartUserWindow(QStringLiteral("demo"));
  EXPECT_EQ(W->lblUser->text(), "demo 님");
  EXPECT_TRUE(W->lblUser->isVisible());
  // The user's label sits under the sheet view's right corner, inside the sheet area.
  EXPECT_TRUE(W->Panel1->rect().contains(W->lblUser->geometry()));
  EXPECT_GE(W->lblUser->geometry().top(), W->ImgView->geometry().bottom());
  EXPECT_EQ(W->lblUser->geometry().right(), W->ImgView->geometry().right());

  // Small texts against what is behind them, as drawn (WCAG: at least 4.5 : 1): the text's
  // colour is the pixel that stands out most from a point of the background beside it.
  const auto shownContrast = [](const QImage& shot, QPoint background) {
    const QRgb back = shot.pixel(background);
    double most = 1;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        most = std::max(most, Contrast(shot.pixel(x, y), back));
    return most;
  };
  const QImage title = W->lblTitle->grab().toImage();
  EXPECT_GE(shownContrast(title, {title.width() - 3, title.height() / 2}), 4.5);
  // The photo check's title where the list keeps to the strip above the sheet.
  SheetWithPhoto();
  W->FFaceAssist->WaitForFace();
  W->resize(800, 860);
  TFaceAssist* check = W->FFaceAssist;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return W->height() == 860 && !check->CheckTitle->property("beside").toBool(); },
      60000));
  ASSERT_TRUE(check->CheckPanel->isVisible());
  const QRect at(check->CheckTitle->mapTo(W->Panel1, QPoint(0, 0)), check->CheckTitle->size());
  const QImage checkTitle = W->Panel1->grab(at).toImage();
  EXPECT_GE(shownContrast(checkTitle, {1, 1}), 4.5);
  // The hint of an empty photo list.
  ASSERT_TRUE(QDir().mkpath(FPhotos.filePath(QStringLiteral("empty"))));
  SelectFolder(FPhotos.filePath(QStringLiteral("empty")));
  ASSERT_EQ(W->ImageSelector->Model()->Count(), 0);
  const QImage empty = W->ImageSelector->viewport()->grab().toImage();
  EXPECT_GE(shownContrast(empty.copy(0, 0, empty.width(), 80), {2, 2}), 4.5);
  // An upload's percentage once the bar has passed it.
  TGauge gauge;
  gauge.resize(200, 20);
  gauge.SetMaxValue(100);
  gauge.SetProgress(100);
  const QImage full = gauge.grab().toImage();
  EXPECT_GE(shownContrast(full.copy(60, 0, 80, full.height()), {2, full.height() / 2}), 4.5);
}

}  // namespace
